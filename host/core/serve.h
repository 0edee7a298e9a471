// Answering a request for the application origin from an asset table: key resolution with
// the start-page fallback, content type, cross-origin header and, for HTML, the page policy.
// Pure logic shared by the desktop host and the HTTP preview.
#pragma once

#include "asset_table.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// The origins the page policy names. The application origin is what the page runs under
// (velmora://localhost in the desktop host, http://127.0.0.1:PORT in the preview).
struct PolicyOrigins {
  std::string app;
  std::string ipc;
  std::string google_books;
  std::string maker;
};

struct Answer {
  int status = 200;
  std::string key;            // the table key that was served ("" when none)
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type first
  // Value of the named header, or nullptr.
  const std::string* header(std::string_view name) const;
};

// Percent-decodes `s` (malformed escapes stay as they are), then replaces every byte sequence
// that is not valid UTF-8 (including over-long forms and surrogates) with U+FFFD.
std::string percent_decode_utf8(std::string_view s);

// Steps 1-4 of key resolution: the path of `url` (absolute URL or "/path"), without query,
// fragment and one trailing "/", percent-decoded; "index.html" when empty, otherwise without
// one leading "/".
std::string request_key(std::string_view url);

// The page policy for an HTML asset: the fixed directives with the table's script hashes and
// the page's own inline-script hashes added to script-src next to 'self'.
std::string page_policy(const PolicyOrigins& origins, const AssetTable& table,
                        const AssetEntry& page);

// The full answer. Every URL yields the asset it names, or key + ".html", key + "/index.html",
// or the start page. Only a table without a usable "/index.html" gives a 404.
Answer answer_request(const AssetTable& table, const PolicyOrigins& origins, std::string_view url);

// The store's module that names the maker's site, as served: it exports SITE_ORIGIN, the
// configured maker's site origin.
inline constexpr std::string_view kSiteModule = "/screens/store/site.js";
std::string site_module(std::string_view maker);

// Whether a frame of the page may show `url`: the application origin itself, Blob documents
// made by the page (book pages) and about:blank / about:srcdoc. Web sites, dropped files and
// other schemes are refused, so the page is never replaced.
bool navigation_allowed(std::string_view url, std::string_view app_origin);

}  // namespace velmora
