// The sync folder's rules, free of any toolkit: which WebDAV server and folder may be
// configured, which request addresses the page's relative paths become, how a PROPFIND answer
// is read (every address in it checked to stay inside the folder), which redirects are
// followed, how failures are told to the user, and which sync commands the page may send.
// The libsoup transport (host/platform/gtk/webdav_soup.cpp) and host/src/sync.cpp use it.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::webdav {

// The folder on the server the library is kept in, under the server address, unless the user
// names another.
inline constexpr std::string_view kDefaultFolder = "硯舟閣";
// Longest text answer read (PROPFIND answers, JSON documents), and longest book file.
inline constexpr uint64_t kMaxTextBytes = 16u << 20;
inline constexpr uint64_t kMaxFileBytes = 1ull << 30;
// Redirects followed for one request.
inline constexpr int kMaxRedirects = 5;

// A checked server and folder.
struct Target {
  std::string scheme;  // "https", or "http" on a loopback host
  std::string host;    // ASCII lower case; an IPv6 literal without brackets
  int port = 443;
  std::string origin;                        // scheme://host[:port], no default port
  std::vector<std::string> server_segments;  // decoded segments of the server address's path
  std::vector<std::string> folder_segments;  // decoded segments of the folder
  std::string server_path;                   // percent-encoded, "/" first and last
  std::string base_path;                     // server_path + folder, percent-encoded, "/" last
  std::string url;                           // the server address as given (trimmed), for display
  std::string folder;                        // the folder as given (trimmed of slashes)
};

// Checks the server address and folder the user gave. On refusal `field` is "url" or "folder"
// and `error` says why (in Chinese, for the settings form).
std::optional<Target> parse_target(std::string_view url, std::string_view folder, std::string& field,
                                   std::string& error);

// A relative path from the page: "library/abc.json", "books/<sha>.epub", "library/" (a
// collection), or "" (the folder itself, where `allow_root`).
struct RelPath {
  std::vector<std::string> segments;
  bool dir = false;  // written with a trailing "/"
};
std::optional<RelPath> check_path(std::string_view path, bool allow_root, std::string& error);

// Percent-encodes one path segment: everything but A-Z a-z 0-9 - . _ ~.
std::string encode_segment(std::string_view segment);
// The request address of a relative path inside the folder (a collection ends with "/").
std::string request_url(const Target& target, const RelPath& path);
// The address of the folder's n-th ancestor-or-self chain member: the server path with the
// first `count` folder segments, as a collection.
std::string folder_prefix_url(const Target& target, size_t count);
// The server address's own path, as a collection.
inline std::string server_url(const Target& t) { return t.origin + t.server_path; }

// Whether `url` (absolute) addresses the target's origin and lies under the folder (or, with
// `server_scope`, under the server address's path).
bool in_scope(const Target& target, std::string_view url, bool server_scope);

// One member of a collection, as read from a PROPFIND answer.
struct Entry {
  std::string path;           // relative to the folder, no trailing "/"; "" is the folder itself
  std::string etag;           // as the server wrote it, quoted ("" when none)
  int64_t size = -1;          // getcontentlength, -1 when none
  bool dir = false;           // resourcetype holds collection
  int64_t modified_ms = -1;   // getlastmodified as milliseconds since 1970, -1 when none
};

// Reads a PROPFIND (Depth 0 or 1) multistatus answer to `request_url`. Every href (an absolute
// path, a full address of the same origin, or a reference relative to the request) must lie
// under the folder; one that does not (another scheme, host or port, ".." or "." segments,
// encoded "/", "\" or dot segments, user information, a query) refuses the whole answer with
// `error` set. Members whose names the page could not address (not UTF-8, holding "%") are
// left out. Refused too: documents over kMaxTextBytes, not well-formed, with a DOCTYPE, or
// whose root is not DAV:multistatus. Only the five predefined entities are known.
std::optional<std::vector<Entry>> parse_multistatus(const Target& target, std::string_view request_url,
                                                    std::string_view body, std::string& error);

// The address to follow for a redirect from `from` to `location` (resolved against `from`),
// rebuilt from its decoded segments; nullopt when it leaves the origin or the folder (or, with
// `server_scope`, the server path), or carries user information or a query.
std::optional<std::string> redirect_target(const Target& target, std::string_view from, std::string_view location,
                                           bool server_scope);

// An entity tag as sent back in If-Match / If-None-Match: `"…"` or `W/"…"` of visible ASCII
// without inner quotes, or "*". Servers that write a bare tag get it quoted.
bool valid_etag(std::string_view etag);
std::string normalize_etag(std::string_view etag);

// Conditional writes (If-Match, If-None-Match) are checked by the host as well, against the
// member's current entity tag (from a PROPFIND Depth 0 just before): some servers ignore the
// headers altogether, and Apache gives a weak tag for a file changed within the last second
// yet never matches a weak tag in If-Match. Tags compare by their opaque part (weak
// comparison). When the check passes, the headers to send: If-None-Match as given; If-Match
// as the current tag when that is strong (the server then enforces it atomically), none when
// it is weak (it could only fail), the page's tag when the server names none.
struct Precondition {
  bool fails = false;  // answer 412 without sending the write
  std::string if_match, if_none_match;
};
Precondition check_precondition(bool exists, std::string_view current_etag, std::string_view if_match,
                                std::string_view if_none_match);

// An HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") as milliseconds since 1970; -1.
int64_t parse_http_date(std::string_view text);

// Why a request failed, for the page: a stable reason word and a message for the user.
struct Failure {
  std::string reason;
  std::string message;
};
// A failure with no HTTP answer (connection, name lookup, TLS, time-out).
Failure transport_failure(const GError* error);
// An HTTP status that is not success (401, 403, 404, 405, 412, 507, 5xx, …).
Failure status_failure(int status);
// The host's own refusals: "too_large", "redirect", "bad_answer", "hash", "not_dav",
// "not_folder", "not_configured", "local", "cancelled".
Failure failure(std::string_view reason, std::string_view detail = {});

// A sync command from the page with its arguments checked.
struct Command {
  enum Op { Configure, Config, Forget, Test, List, GetText, PutText, UploadSlot, PutFile, GetFile, Mkcol, Remove };
  Op op = Config;
  RelPath path;
  std::string text;
  std::string if_match, if_none_match;
  std::string slot;
  std::string sha256;  // lower-case hex
  // Configure, and Test with settings of its own (`has_settings`).
  bool has_settings = false;
  std::string url, user, folder;
  std::optional<std::string> password;
};
// The command `name` ("sync.list", …) with `args_json` (an object). On refusal `error` names
// the bad argument.
std::optional<Command> read_command(std::string_view name, std::string_view args_json, std::string& error);

// Lower-case hex SHA-256 of 64 characters.
bool valid_sha256(std::string_view hex);

}  // namespace velmora::webdav
