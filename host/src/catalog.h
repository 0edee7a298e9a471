// Book catalogs (OPDS), host side: carries out the page's catalog.* bridge commands (list, add,
// update, remove, fetch, download, cancel) with the kept catalog list (catalog_rules.h), passwords in
// the secret service, and the catalog transport; and answers the cover addresses the bridge
// makes (an unguessable key in each, so only the page's own script can make one).
//
// Answers (JSON): fetch {status, url, type, text}; download {status, name, type, size, url}
// (url: the file's one-time address); a failure {status: 0, reason, message} (401 and 403
// with reason "auth"); a download answered with another error status {status, reason: "http",
// message}. Malformed arguments and refused catalogs reject, the
// message starting with a reason word and a colon ("url: …", "scheme: …").
#pragma once

#include "platform.h"

#include <functional>
#include <memory>
#include <string>

namespace velmora {

class CatalogHost {
 public:
  struct Page {
    // Serves a downloaded file (in the transfer folder) once under a new address.
    std::function<std::string(const std::string& path)> offer_download;
    // Tells the page how a download goes: {transfer, received, total}.
    std::function<void(const std::string& json)> progress;
  };
  // `config_dir` keeps the catalog list; `transfer_dir` receives downloads; `cover_key` is the
  // secret every cover address carries.
  CatalogHost(std::string config_dir, std::string transfer_dir, std::string cover_key, Page page);

  // Carries out one command ("catalog.list", …) with its arguments (a JSON object); `reply` is
  // called once, on the main loop.
  void handle(const std::string& command, const std::string& args_json, platform::Reply reply);

  // Path of the cover addresses on the application origin.
  static constexpr const char* kCoverPath = "/.velmora-catalog/cover";
  // Answers a cover address (<origin>/.velmora-catalog/cover?k=KEY&c=ID&u=ADDRESS): the picture
  // fetched from the catalog, or an empty answer with an error status. False when `url` is not
  // a cover address.
  bool serve_cover(const std::string& url, platform::AsyncAnswer respond);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora
