// Library synchronisation, host side: carries out the page's sync.* bridge commands with the
// settings and password kept for the user (sync_config.h, the secret service), the WebDAV
// transport and the page's transfer slots. The page never receives the password.
//
// Answers (JSON): HTTP statuses pass through as numbers ({"status": 404}); an answer with no
// usable HTTP status is {"status": 0, "reason", "message"}; statuses of 400 and over carry a
// reason and message too. Malformed arguments are refused, naming the argument.
#pragma once

#include "platform.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

class SyncHost {
 public:
  // How files reach the page and come from it (platform::open_upload_slot and its kin, bound
  // to the window).
  struct Files {
    std::function<std::string(std::string& token)> open_upload;
    std::function<std::optional<platform::Upload>(const std::string& token)> take_upload;
    std::function<std::string(const std::string& path)> offer_download;
  };
  // `config_dir` keeps the settings (and the password where no secret service answers);
  // `transfer_dir` receives downloaded files.
  SyncHost(std::string config_dir, std::string transfer_dir, Files files);

  // Carries out one command ("sync.list", …) with its arguments (a JSON object); `reply` is
  // called once, on the main loop.
  void handle(const std::string& command, const std::string& args_json, platform::Reply reply);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora
