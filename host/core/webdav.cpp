/*
 * Checks a WebDAV sync server and folder and keeps them apart from whatever the server answers.
 * parse_target turns the configured address and folder into a Target of decoded segments, an
 * origin and encoded base paths. check_path and request_url map a path inside the folder to a
 * request address. resolve, under, in_scope and redirect_target hold every href or Location to the
 * Target's origin and scope. parse_multistatus reads a PROPFIND answer with GMarkup callbacks that
 * share one Reader. The rest checks entity tags, preconditions and HTTP dates, maps transport and
 * status errors to Failures, and turns JSON command arguments into a Command.
 */
#include "webdav.h"

#include "uri_parts.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velmora::webdav {

namespace {

using Json = nlohmann::json;

using uri::GText;

// Only space, tab, CR and LF are trimmed; the result is a view into the caller's buffer.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// C0 controls and DEL; bytes from 0x80 up pass, so UTF-8 text is not refused here.
bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Accepts both cases of hex digit; -1 marks anything else.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding that refuses a "%" not followed by two hex digits.
std::optional<std::string> decode_strict(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two characters must follow the "%": "%4" (size 2, i 0) gives 0+2 >= 2 and is refused, while
    // "%41" becomes "A".
    if (i + 2 >= s.size()) return std::nullopt;
    const int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
    if (h < 0 || l < 0) return std::nullopt;
    // The decoded byte may be NUL, "/" or "\", so callers still check the decoded text.
    out.push_back(static_cast<char>(h * 16 + l));
    i += 2;
  }
  return out;
}

// Other schemes get -1, which never equals a Target port because parse_target only accepts http
// and https.
int default_port(std::string_view scheme) { return scheme == "https" ? 443 : scheme == "http" ? 80 : -1; }

using UriPieces = uri::Parts;
using uri::split;

using uri::canonical_host;
using uri::escaped_authority;
using uri::is_loopback;

// Only canonical IPv6 literals hold a colon, so "::1" becomes "[::1]" and names pass unchanged.
std::string host_for_url(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Encodes segments [from, to) and joins them with "/"; {"a b", "c"} gives "a%20b/c", and an empty
// range gives "".
std::string join_encoded(const std::vector<std::string>& segments, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '/';
    out += encode_segment(segments[i]);
  }
  return out;
}

// How a reference found in an answer resolved.
enum class Resolved { Ok, Refused };

// Whether the page can name a member by this decoded segment (nothing unsafe otherwise): UTF-8
// without "%".
bool addressable(const std::string& segment) {
  return g_utf8_validate(segment.data(), static_cast<gssize>(segment.size()), nullptr) &&
         segment.find('%') == std::string::npos;
}

// The decoded path segments of `ref` on the target's origin, resolved against `base` (an
// absolute address). Refused: another origin, user information, a query or fragment, empty,
// "." or ".." segments (as written or decoded), malformed escapes, an encoded "/", a "\" or a
// control character.
Resolved resolve(const Target& t, std::string_view ref_in, std::string_view base, std::vector<std::string>& out,
                 bool& dir, std::string& why) {
  // On refusal `why` names the reason, and `out` may hold the segments collected so far.
  const std::string_view ref = trim(ref_in);
  out.clear();
  dir = false;
  if (ref.empty()) {
    why = "an empty address";
    return Resolved::Refused;
  }
  // Controls and backslashes are refused in the raw text, before any parser or decoding can
  // reinterpret them.
  if (std::any_of(ref.begin(), ref.end(), [](char c) { return control(static_cast<unsigned char>(c)) || c == '\\'; })) {
    why = "an address with a control character or a backslash";
    return Resolved::Refused;
  }
  std::string raw;
  const std::string text(ref);
  // Addresses with a scheme and network-path references ("//host/...") go through the URI parser;
  // anything else is treated as a path, absolute or relative.
  if (g_uri_peek_scheme(text.c_str()) || ref.substr(0, 2) == "//") {
    UriPieces p;
    // An escaped authority is refused before splitting, since GLib would decode it and the host
    // compared below would no longer be the one written.
    if (escaped_authority(ref) || !split(ref, p)) {
      why = "a malformed address";
      return Resolved::Refused;
    }
    // A "//host/..." reference has no scheme and takes the target's.
    std::string scheme = t.scheme;
    if (p.scheme) {
      GText lower(g_ascii_strdown(p.scheme.get(), -1));
      scheme = lower.get();
    }
    const auto host = canonical_host(p.host.get());
    const int port = p.port == -1 ? default_port(scheme) : p.port;
    if (scheme != t.scheme || !host || *host != t.host || port != t.port) {
      why = "an address on another server";
      return Resolved::Refused;
    }
    if (p.user || p.password || p.query || p.fragment) {
      why = "an address with user information or a query";
      return Resolved::Refused;
    }
    // An absolute address with an empty path points at the root.
    raw = p.path && *p.path.get() ? p.path.get() : "/";
  } else {
    // A path reference may not carry a query or fragment either.
    if (ref.find_first_of("?#") != std::string_view::npos) {
      why = "an address with a query";
      return Resolved::Refused;
    }
    if (ref.front() == '/') {
      raw = ref;
    } else {
      UriPieces b;
      if (!split(base, b) || !b.path) {
        why = "a relative address without a base";
        return Resolved::Refused;
      }
      // The base's directory is its path up to and including the last "/": base path
      // "/dav/notes/a.txt" with ref "b%20c" gives raw "/dav/notes/b%20c".
      std::string dirpath = b.path.get();
      dirpath = dirpath.substr(0, dirpath.rfind('/') + 1);
      if (dirpath.empty()) dirpath = "/";
      raw = dirpath + std::string(ref);
    }
  }
  if (raw.empty() || raw.front() != '/') {
    why = "an address without an absolute path";
    return Resolved::Refused;
  }
  std::string_view rest = std::string_view(raw).substr(1);
  // One trailing slash marks a collection, and so does the bare root "/".
  if (!rest.empty() && rest.back() == '/') {
    dir = true;
    rest.remove_suffix(1);
  } else if (rest.empty()) {
    dir = true;
  }
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // A doubled slash gives an empty segment: "/a//" leaves "a/" after the trailing slash is
    // stripped, then segment "a" with nothing after its slash, which is refused.
    if (seg.empty() || (slash != std::string_view::npos && rest.empty())) {
      why = "an address with an empty segment";
      return Resolved::Refused;
    }
    if (seg == "." || seg == "..") {
      why = "an address with a dot segment";
      return Resolved::Refused;
    }
    // Dots are checked as written above and again after decoding, so "%2e%2E" (".." decoded) and
    // "a%2Fb" (an encoded "/") are both refused.
    auto decoded = decode_strict(seg);
    if (!decoded) {
      why = "an address with a malformed escape";
      return Resolved::Refused;
    }
    if (*decoded == "." || *decoded == ".." ||
        std::any_of(decoded->begin(), decoded->end(),
                    [](char c) { return c == '/' || c == '\\' || control(static_cast<unsigned char>(c)); })) {
      why = "an address with an encoded slash, backslash, dot segment or control character";
      return Resolved::Refused;
    }
    out.push_back(std::move(*decoded));
  }
  return Resolved::Ok;
}

// The number of leading segments the scope takes, when `segments` lie under it.
std::optional<size_t> under(const Target& t, const std::vector<std::string>& segments, bool server_scope) {
  // The scope is the server's segments plus, unless `server_scope`, the folder's; decoded segments
  // are compared exactly, case included.
  const size_t n = t.server_segments.size() + (server_scope ? 0 : t.folder_segments.size());
  if (segments.size() < n) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    const std::string& want =
        i < t.server_segments.size() ? t.server_segments[i] : t.folder_segments[i - t.server_segments.size()];
    if (segments[i] != want) return std::nullopt;
  }
  return n;
}

// Checks one relative path segment (the folder's or the page's).
bool segment_ok(std::string_view seg, std::string& error) {
  // Checks the segment as written; since "%" is refused, a folder or page path never holds escapes
  // and needs no decoding.
  if (seg.empty()) {
    error = "空的路徑段";
    return false;
  }
  if (seg == "." || seg == "..") {
    error = "路徑不能有「.」或「..」";
    return false;
  }
  // The limit counts bytes, not characters.
  if (seg.size() > 255) {
    error = "路徑段太長";
    return false;
  }
  for (const char c : seg) {
    if (control(static_cast<unsigned char>(c)) || c == '\\' || c == '%') {
      error = "路徑不能有控制字元、反斜線或百分比符號";
      return false;
    }
  }
  if (!g_utf8_validate(seg.data(), static_cast<gssize>(seg.size()), nullptr)) {
    error = "路徑不是 UTF-8";
    return false;
  }
  return true;
}

// `max` counts bytes; a colon is refused unless allowed, as it is for passwords but not user
// names.
bool valid_text(std::string_view s, size_t max, bool allow_colon) {
  if (s.size() > max || !g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return false;
  return std::none_of(s.begin(), s.end(), [&](char c) {
    return control(static_cast<unsigned char>(c)) || (!allow_colon && c == ':');
  });
}

}  // namespace

// Keeps only unreserved ASCII; every other byte, including "/", "%" and each UTF-8 byte, becomes
// an upper-case escape, so "a b" gives "a%20b" and the byte 0xC3 gives "%C3".
std::string encode_segment(std::string_view segment) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// On refusal `field` names the faulty input, "url" or "folder", and `error` holds the message for
// it.
std::optional<Target> parse_target(std::string_view url_in, std::string_view folder_in, std::string& field,
                                   std::string& error) {
  const auto refuse = [&](const char* f, const char* message) -> std::optional<Target> {
    field = f;
    error = message;
    return std::nullopt;
  };
  const std::string_view url = trim(url_in);
  if (url.empty()) return refuse("url", "請填寫伺服器網址");
  if (url.size() > 2048) return refuse("url", "網址太長");
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return control(static_cast<unsigned char>(c)) || c == ' ' || c == '\\'; }))
    return refuse("url", "網址裡有空白、反斜線或控制字元");
  UriPieces p;
  if (!split(url, p) || !p.scheme || !p.host || !*p.host.get())
    return refuse("url", "這不是完整的網址，例如 https://雲端.example/remote.php/dav/files/帳號/");
  GText scheme_lower(g_ascii_strdown(p.scheme.get(), -1));
  Target t;
  t.scheme = scheme_lower.get();
  if (t.scheme != "https" && t.scheme != "http") return refuse("url", "網址必須以 https:// 開頭");
  if (p.user || p.password) return refuse("url", "網址裡不能含帳號或密碼，請填在帳號與密碼欄");
  if (p.query || p.fragment) return refuse("url", "網址不能有「?」或「#」之後的部分");
  // An escaped authority is refused outright, so the canonical host is always the one written.
  const auto host = escaped_authority(url) ? std::nullopt : canonical_host(p.host.get());
  if (!host) return refuse("url", "伺服器名稱不正確");
  t.host = *host;
  // Plain http is accepted only for a loopback host.
  if (t.scheme == "http" && !is_loopback(t.host)) return refuse("url", "只有本機上的伺服器可以用 http://，其他請用 https://");
  t.port = p.port == -1 ? default_port(t.scheme) : p.port;
  if (t.port <= 0 || t.port > 65535) return refuse("url", "連接埠不正確");
  t.origin = t.scheme + "://" + host_for_url(t.host);
  if (t.port != default_port(t.scheme)) t.origin += ":" + std::to_string(t.port);
  // The trimmed address is kept as given, not rebuilt.
  t.url = url;

  // The server address's path: strict escapes, no dot or empty segments inside.
  std::string_view path = p.path ? std::string_view(p.path.get()) : std::string_view{};
  // Only one leading and one trailing slash are dropped; "/dav//x/" then yields an empty segment
  // and is refused below.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    auto decoded = decode_strict(seg);
    // Each segment is checked both as written and decoded, and must decode to non-empty UTF-8
    // without a slash, backslash or control character.
    if (seg.empty() || seg == "." || seg == ".." || !decoded || decoded->empty() || *decoded == "." ||
        *decoded == ".." ||
        std::any_of(decoded->begin(), decoded->end(),
                    [](char c) { return c == '/' || c == '\\' || control(static_cast<unsigned char>(c)); }) ||
        !g_utf8_validate(decoded->data(), static_cast<gssize>(decoded->size()), nullptr))
      return refuse("url", "網址的路徑不正確（空的段、「..」或錯誤的百分比編碼）");
    // Segments are kept decoded and re-encoded by encode_segment for server_path, so server_path
    // may be spelled differently from the configured address.
    t.server_segments.push_back(std::move(*decoded));
  }

  // Every leading and trailing slash of the folder is dropped, unlike the server path.
  std::string_view folder = trim(folder_in);
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  // An empty folder falls back to kDefaultFolder, which is then checked like any other.
  if (folder.empty()) folder = kDefaultFolder;
  if (folder.size() > 1024) return refuse("folder", "資料夾名稱太長");
  t.folder = folder;
  while (!folder.empty()) {
    const size_t slash = folder.find('/');
    const std::string_view seg = folder.substr(0, slash);
    folder = slash == std::string_view::npos ? std::string_view{} : folder.substr(slash + 1);
    std::string why;
    if (!segment_ok(seg, why)) {
      field = "folder";
      error = "資料夾名稱不正確：" + why;
      return std::nullopt;
    }
    // Folder segments are kept as written, since segment_ok allows no escapes in them.
    t.folder_segments.emplace_back(seg);
  }
  // With server segments {"remote.php","dav"} and folder "Notes/Work", server_path is
  // "/remote.php/dav/" and base_path "/remote.php/dav/Notes/Work/"; with no server segments,
  // server_path is just "/".
  t.server_path = "/" + join_encoded(t.server_segments, 0, t.server_segments.size());
  if (t.server_path.back() != '/') t.server_path += '/';
  t.base_path = t.server_path + join_encoded(t.folder_segments, 0, t.folder_segments.size()) + "/";
  return t;
}

// An empty path means the folder itself, and only when `allow_root`; one trailing slash marks a
// collection, and "/a", "a//b" or "a/../b" fail segment_ok or the leading-slash check.
std::optional<RelPath> check_path(std::string_view path, bool allow_root, std::string& error) {
  RelPath r;
  if (path.empty()) {
    if (allow_root) {
      r.dir = true;
      return r;
    }
    error = "the path is empty";
    return std::nullopt;
  }
  if (path.size() > 4096) {
    error = "the path is too long";
    return std::nullopt;
  }
  if (path.front() == '/') {
    error = "the path must be relative to the sync folder";
    return std::nullopt;
  }
  if (path.back() == '/') {
    r.dir = true;
    path.remove_suffix(1);
  }
  while (true) {
    const size_t slash = path.find('/');
    const std::string_view seg = path.substr(0, slash);
    std::string why;
    if (!segment_ok(seg, why)) {
      error = "the path is not allowed (" + why + ")";
      return std::nullopt;
    }
    r.segments.emplace_back(seg);
    if (slash == std::string_view::npos) break;
    path = path.substr(slash + 1);
  }
  return r;
}

// The root gives base_path itself, which already ends with "/"; otherwise {"a b","c.txt"} gives
// origin + base_path + "a%20b/c.txt", with "/" added for a collection.
std::string request_url(const Target& t, const RelPath& path) {
  std::string url = t.origin + t.base_path + join_encoded(path.segments, 0, path.segments.size());
  if (path.dir && !path.segments.empty()) url += '/';
  return url;
}

std::string folder_prefix_url(const Target& t, size_t count) {
  // `count` is clamped to the folder's depth; 0 gives the server path itself.
  count = std::min(count, t.folder_segments.size());
  std::string url = t.origin + t.server_path + join_encoded(t.folder_segments, 0, count);
  if (url.back() != '/') url += '/';
  return url;
}

// Only absolute addresses are considered, and each is resolved against itself, so a relative
// reference is never accepted here.
bool in_scope(const Target& t, std::string_view url, bool server_scope) {
  std::vector<std::string> segments;
  bool dir = false;
  std::string why;
  const std::string text(url);
  if (!g_uri_peek_scheme(text.c_str())) return false;
  return resolve(t, url, url, segments, dir, why) == Resolved::Ok && under(t, segments, server_scope).has_value();
}

// A relative Location resolves against `from`; the address is rebuilt from decoded segments with
// this file's encoding, not the server's spelling.
std::optional<std::string> redirect_target(const Target& t, std::string_view from, std::string_view location,
                                           bool server_scope) {
  std::vector<std::string> segments;
  bool dir = false;
  std::string why;
  if (resolve(t, location, from, segments, dir, why) != Resolved::Ok || !under(t, segments, server_scope))
    return std::nullopt;
  std::string url = t.origin + "/" + join_encoded(segments, 0, segments.size());
  if (dir && !segments.empty()) url += '/';
  return url;
}

// Accepts "*", or an optional "W/" and then a quoted string of printable ASCII without inner
// quotes, at most 512 bytes with the quotes.
bool valid_etag(std::string_view e) {
  if (e == "*") return true;
  if (e.substr(0, 2) == "W/") e.remove_prefix(2);
  if (e.size() < 2 || e.front() != '"' || e.back() != '"' || e.size() > 512) return false;
  const std::string_view inner = e.substr(1, e.size() - 2);
  return std::all_of(inner.begin(), inner.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f && c != '"' && u < 0x80;
  });
}

// A bare tag is quoted, so abc becomes "abc" and a lone * becomes "*" in quotes; W/"x" is kept as
// it is, and anything still invalid gives "".
std::string normalize_etag(std::string_view e) {
  e = trim(e);
  if (e.empty()) return {};
  if (valid_etag(e) && e != "*") return std::string(e);
  const std::string quoted = "\"" + std::string(e) + "\"";
  return valid_etag(quoted) ? quoted : std::string();
}

// Tags compare with any "W/" removed. If-None-Match fails on "*" or a matching tag when the file
// exists; If-Match fails when the file is missing or a known current tag differs. For If-Match "*"
// is passed on as is, the client's tag when the current one is unknown, the current tag when it is
// strong, and nothing when it is weak. Example: current "a" (quoted) with If-Match W/"a" passes
// and sends the strong "a".
Precondition check_precondition(bool exists, std::string_view current, std::string_view if_match,
                                std::string_view if_none_match) {
  const auto opaque = [](std::string_view e) { return e.substr(0, 2) == "W/" ? e.substr(2) : e; };
  const bool known = exists && !current.empty();
  Precondition p;
  if (!if_none_match.empty()) {
    if (exists && (if_none_match == "*" || (known && opaque(if_none_match) == opaque(current)))) p.fails = true;
    p.if_none_match = if_none_match;
  }
  if (!if_match.empty()) {
    if (!exists || (if_match != "*" && known && opaque(if_match) != opaque(current))) p.fails = true;
    if (if_match == "*") p.if_match = "*";
    else if (!known) p.if_match = if_match;
    else if (current.substr(0, 2) != "W/") p.if_match = current;
  }
  // A request that already fails sends neither header.
  if (p.fails) {
    p.if_match.clear();
    p.if_none_match.clear();
  }
  return p;
}

// Returns milliseconds since the Unix epoch, or -1 for anything that is not the "Wkd, DD Mon YYYY
// HH:MM:SS GMT" shape with a GMT or UTC zone; the weekday is read but not checked against the
// date.
int64_t parse_http_date(std::string_view text) {
  const std::string s(trim(text));
  char weekday[4] = {}, month[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(s.c_str(), "%3[A-Za-z], %d %3[A-Za-z] %d %d:%d:%d %3s", weekday, &day, month, &year, &hour, &minute,
                  &second, zone) != 8)
    return -1;
  if (std::strcmp(zone, "GMT") != 0 && std::strcmp(zone, "UTC") != 0) return -1;
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int m = 0;
  // Month names match in any case, so "jan" and "JAN" both give 1.
  for (int i = 0; i < 12; ++i)
    if (g_ascii_strcasecmp(month, kMonths[i]) == 0) m = i + 1;
  if (!m || day < 1 || day > 31 || year < 1970 || year > 9999 || hour > 23 || minute > 59 || second > 60 ||
      hour < 0 || minute < 0 || second < 0)
    return -1;
  // GLib returns null for a date that does not exist, such as 31 Feb, which becomes -1.
  GDateTime* dt = g_date_time_new_utc(year, m, day, hour, minute, second);
  if (!dt) return -1;
  const int64_t ms = g_date_time_to_unix(dt) * 1000;
  g_date_time_unref(dt);
  return ms;
}

// --- the PROPFIND answer -------------------------------------------------------------------

namespace {

constexpr const char* kDav = "DAV:";

// What one <response> holds.
struct Response {
  std::vector<std::string> hrefs;
  int status = 0;  // the response's own status, when it has one instead of propstats
  bool has_props = false;
  Entry entry;
};

// Parser state shared by the GMarkup callbacks below; scopes and stack grow and shrink together,
// one entry per open element.
struct Reader {
  // Namespace scopes: per open element, the prefixes it declared (prefix "" for the default).
  std::vector<std::vector<std::pair<std::string, std::string>>> scopes;
  std::vector<std::string> stack;  // local names of open DAV: elements ("" for others)
  std::string text;                // text of the element being read
  bool root_seen = false;
  // The <response> being read; reset when one starts and after it is stored.
  Response response;
  // The current propstat's values, kept only when its status is 2xx.
  Entry prop;
  // Set when a resourcetype inside the current propstat holds a DAV: collection.
  bool prop_collection = false;
  int propstat_status = 0;
  std::vector<Response> responses;
  std::string error;
};

// The namespace a prefix stands for in the open scopes, or nullptr.
const std::string* namespace_of(const Reader& r, std::string_view prefix) {
  // The innermost scope is searched first, so a prefix redeclared on an inner element hides the
  // outer one.
  for (auto scope = r.scopes.rbegin(); scope != r.scopes.rend(); ++scope)
    for (const auto& [p, uri] : *scope)
      if (p == prefix) return &uri;
  return nullptr;
}

// The local name of a DAV: element, "" for elements of other namespaces.
std::string dav_local(const Reader& r, std::string_view qname, GError** error) {
  // An unprefixed name takes the default namespace; with none declared it is not DAV: and maps to
  // "".
  const size_t colon = qname.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
  const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
  const std::string* ns = namespace_of(r, prefix);
  if (!ns && !prefix.empty()) {
    g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "undeclared namespace prefix %.*s",
                static_cast<int>(prefix.size()), prefix.data());
    return {};
  }
  return ns && *ns == kDav ? std::string(local) : std::string();
}

bool parent_is(const Reader& r, std::initializer_list<const char*> path) {
  // `path` lists the expected ancestors, innermost last, directly above the current element.
  if (r.stack.size() < path.size() + 1) return false;
  // Stack [multistatus, response, propstat, status] with path {response, propstat} starts at index
  // 1 and matches.
  size_t i = r.stack.size() - 1 - path.size();
  for (const char* name : path)
    if (r.stack[i++] != name) return false;
  return true;
}

int status_code(std::string_view line) {
  // "HTTP/1.1 200 OK"
  line = trim(line);
  const size_t space = line.find(' ');
  // Needs three characters after the first space; "HTTP/1.1 207 Multi-Status" gives 207, and
  // anything malformed gives 0.
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

void start_element(GMarkupParseContext*, const gchar* name, const gchar** attr_names, const gchar** attr_values,
                   gpointer data, GError** error) {
  auto& r = *static_cast<Reader*>(data);
  std::vector<std::pair<std::string, std::string>> scope;
  for (size_t i = 0; attr_names[i]; ++i) {
    const std::string_view a = attr_names[i];
    if (a == "xmlns") scope.emplace_back("", attr_values[i]);
    else if (a.substr(0, 6) == "xmlns:") scope.emplace_back(std::string(a.substr(6)), attr_values[i]);
  }
  // The element's own declarations are pushed before its name is resolved, so xmlns:d on the
  // element itself counts.
  r.scopes.push_back(std::move(scope));
  std::string local = dav_local(r, name, error);
  // A GError set by dav_local stops parsing; the caller's pointer may be null.
  if (error && *error) return;
  // The first element must be DAV:multistatus, whatever prefix it uses.
  if (!r.root_seen) {
    r.root_seen = true;
    if (local != "multistatus") {
      g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "the answer is not a DAV:multistatus");
      return;
    }
  }
  r.stack.push_back(std::move(local));
  r.text.clear();
  const std::string& l = r.stack.back();
  // Each element is recognised only at its expected place, so a stray "response" elsewhere resets
  // nothing.
  if (l == "response" && parent_is(r, {"multistatus"})) r.response = Response{};
  else if (l == "propstat" && parent_is(r, {"response"})) {
    r.prop = Entry{};
    r.prop_collection = false;
    r.propstat_status = 0;
  } else if (l == "collection" && parent_is(r, {"propstat", "prop", "resourcetype"})) {
    r.prop_collection = true;
  }
}

void end_element(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
  auto& r = *static_cast<Reader*>(data);
  const std::string l = r.stack.back();
  const std::string text(trim(r.text));
  // Only direct href children of a response count; hrefs deeper inside propstats are ignored.
  if (l == "href" && parent_is(r, {"response"})) r.response.hrefs.push_back(text);
  else if (l == "status" && parent_is(r, {"response"})) r.response.status = status_code(text);
  else if (l == "status" && parent_is(r, {"response", "propstat"})) r.propstat_status = status_code(text);
  else if (l == "getetag" && parent_is(r, {"propstat", "prop"})) r.prop.etag = normalize_etag(text);
  else if (l == "getcontentlength" && parent_is(r, {"propstat", "prop"})) {
    char* end = nullptr;
    const guint64 n = g_ascii_strtoull(text.c_str(), &end, 10);
    // The size is kept only for all-digit text that fits in int64; otherwise it is left unset.
    if (!text.empty() && end && !*end && n <= static_cast<guint64>(INT64_MAX)) r.prop.size = static_cast<int64_t>(n);
  } else if (l == "getlastmodified" && parent_is(r, {"propstat", "prop"})) {
    r.prop.modified_ms = parse_http_date(text);
  } else if (l == "propstat" && parent_is(r, {"response"})) {
    // Only 2xx propstats are merged; a 404 propstat listing missing properties changes nothing,
    // and among several 2xx ones later non-empty values win.
    if (r.propstat_status >= 200 && r.propstat_status < 300) {
      Entry& e = r.response.entry;
      if (!r.prop.etag.empty()) e.etag = r.prop.etag;
      if (r.prop.size >= 0) e.size = r.prop.size;
      if (r.prop.modified_ms >= 0) e.modified_ms = r.prop.modified_ms;
      if (r.prop_collection) e.dir = true;
      r.response.has_props = true;
    }
  } else if (l == "response" && parent_is(r, {"multistatus"})) {
    r.responses.push_back(std::move(r.response));
    r.response = Response{};
  }
  // The element's stack entry and namespace scope are popped together, matching the pushes in
  // start_element.
  r.stack.pop_back();
  r.scopes.pop_back();
  r.text.clear();
}

void text_in(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
  auto& r = *static_cast<Reader*>(data);
  // Text from one element collects across calls, capped near 64 KiB, since an append starts only
  // while below the cap.
  if (r.text.size() < 64 * 1024) r.text.append(text, std::min<gsize>(length, 64 * 1024));
}

// Comments and processing instructions pass; a DOCTYPE (the only way to declare entities) is refused.
void passthrough(GMarkupParseContext*, const gchar* text, gsize length, gpointer, GError** error) {
  const std::string_view t(text, length);
  if (t.substr(0, 2) == "<!" && t.substr(0, 4) != "<!--")
    g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "a document type declaration is not accepted");
}

}  // namespace

std::optional<std::vector<Entry>> parse_multistatus(const Target& target, std::string_view request_url,
                                                    std::string_view body, std::string& error) {
  if (body.size() > kMaxTextBytes) {
    error = "the listing is larger than " + std::to_string(kMaxTextBytes) + " bytes";
    return std::nullopt;
  }
  Reader r;
  GMarkupParser parser{start_element, end_element, text_in, passthrough, nullptr};
  // CDATA is delivered as text, and parse errors carry their position.
  GMarkupParseContext* context = g_markup_parse_context_new(
      &parser, static_cast<GMarkupParseFlags>(G_MARKUP_TREAT_CDATA_AS_TEXT | G_MARKUP_PREFIX_ERROR_POSITION), &r,
      nullptr);
  GError* e = nullptr;
  const bool ok = g_markup_parse_context_parse(context, body.data(), static_cast<gssize>(body.size()), &e) &&
                  g_markup_parse_context_end_parse(context, &e);
  g_markup_parse_context_free(context);
  // An empty body sets no GError, so root_seen tells that case apart.
  if (!ok || !r.root_seen) {
    error = std::string("the listing is not a WebDAV answer: ") + (e ? e->message : "no document");
    if (e) g_error_free(e);
    return std::nullopt;
  }
  std::vector<Entry> entries;
  // Segments from this index on are the member's path inside the sync folder.
  const size_t scope_size = target.server_segments.size() + target.folder_segments.size();
  for (Response& resp : r.responses) {
    if (resp.hrefs.empty()) {
      error = "the listing has a member without an address";
      return std::nullopt;
    }
    bool usable = true;
    std::vector<std::string> segments;
    // Every href of every response must resolve on the target and lie under the sync folder, or
    // the whole listing is refused.
    for (const std::string& href : resp.hrefs) {
      bool dir = false;
      std::string why;
      const Resolved how = resolve(target, href, request_url, segments, dir, why);
      if (how == Resolved::Refused) {
        error = "the listing was refused: it names " + why + " (" + href.substr(0, 200) + ")";
        return std::nullopt;
      }
      if (!under(target, segments, false)) {
        error = "the listing was refused: it names an address outside the sync folder (" + href.substr(0, 200) + ")";
        return std::nullopt;
      }
      // Only segments below the folder must be addressable; the folder itself gives an empty path.
      for (size_t i = scope_size; i < segments.size(); ++i) usable = usable && addressable(segments[i]);
      if (dir) resp.entry.dir = true;
    }
    // A member answered with a status of its own (no properties) or one the page cannot name is
    // left out; the checks above still apply to it.
    if (!usable || !resp.has_props) continue;
    Entry e = std::move(resp.entry);
    std::string path;
    // The path is built from the last href's segments, joined undecoded with "/":
    // {"remote.php","dav","Notes","a b.txt"} under scope size 3 gives "a b.txt".
    for (size_t i = scope_size; i < segments.size(); ++i) {
      if (i > scope_size) path += '/';
      path += segments[i];
    }
    e.path = std::move(path);
    // A collection's size is always reported as -1.
    if (e.dir) e.size = -1;
    entries.push_back(std::move(e));
  }
  return entries;
}

// --- failures ------------------------------------------------------------------------------

Failure transport_failure(const GError* e) {
  // Maps a GLib error to a reason key and a message shown to the user; a null error counts as a
  // generic network failure.
  if (!e) return {"network", "連線失敗"};
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_CANCELLED: return {"cancelled", "已取消"};
      case G_IO_ERROR_TIMED_OUT: return {"unreachable", "伺服器沒有回應（逾時）"};
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return {"unreachable", "連不上伺服器，請確認網址、連接埠與網路"};
      case G_IO_ERROR_HOST_NOT_FOUND: return {"name", "找不到這個伺服器名稱"};
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
        return {"unreachable", "透過代理伺服器連不上"};
      case G_IO_ERROR_CONNECTION_CLOSED:  // the same code as G_IO_ERROR_BROKEN_PIPE
      case G_IO_ERROR_PARTIAL_INPUT:      // libsoup: the connection ended before the answer did
        return {"unreachable", "伺服器中斷了連線"};
      default: break;
    }
  }
  // Resolver errors always give "name"; only a temporary failure gets its own message.
  if (e->domain == G_RESOLVER_ERROR) {
    if (e->code == G_RESOLVER_ERROR_TEMPORARY_FAILURE) return {"name", "暫時查不到這個伺服器名稱，請確認網路"};
    return {"name", "找不到這個伺服器名稱"};
  }
  if (e->domain == G_TLS_ERROR) {
    if (e->code == G_TLS_ERROR_BAD_CERTIFICATE) return {"certificate", "伺服器的憑證不被信任"};
    return {"tls", "無法和伺服器建立安全連線"};
  }
  // Unlisted errors fall back to "network" with GLib's own message appended.
  return {"network", std::string("連線失敗：") + (e->message ? e->message : "")};
}

Failure status_failure(int s) {
  // The status code goes in brackets after every message below.
  const std::string code = "（" + std::to_string(s) + "）";
  switch (s) {
    case 401: return {"auth", "帳號或密碼不對" + code};
    case 403: return {"forbidden", "伺服器不允許這個動作" + code};
    case 404: return {"not_found", "伺服器上找不到這個位置" + code};
    case 405:
    case 501: return {"not_dav", "這個位址不是 WebDAV 資料夾" + code};
    case 409: return {"conflict", "上層資料夾不存在" + code};
    case 412: return {"precondition", "檔案已被其他裝置改過" + code};
    case 413: return {"too_large", "檔案太大，伺服器不接受" + code};
    case 423: return {"locked", "檔案被鎖定中，請稍後再試" + code};
    case 507: return {"no_space", "伺服器空間已滿" + code};
    default: break;
  }
  // Unlisted 5xx codes give "server"; every other code, below 500 or not, gives "http".
  if (s >= 500) return {"server", "伺服器發生錯誤" + code};
  return {"http", "伺服器回應了錯誤" + code};
}

// Known reasons map to fixed messages, and `detail` is added only for bad_answer and for the
// "local" fallback used with any unknown reason.
Failure failure(std::string_view reason, std::string_view detail) {
  const std::string d(detail);
  if (reason == "too_large") return {"too_large", "伺服器傳回的資料太大，已拒收"};
  if (reason == "redirect") return {"redirect", "伺服器要求轉到同步資料夾以外的位址，已拒絕"};
  if (reason == "bad_answer") return {"bad_answer", "伺服器的回應無法辨識" + (d.empty() ? "" : "：" + d)};
  if (reason == "hash") return {"hash", "檔案內容和預期的不符（雜湊值不同）"};
  if (reason == "not_dav") return {"not_dav", "這個位址不是 WebDAV 資料夾"};
  if (reason == "not_folder") return {"not_folder", "同步資料夾的位置上是一個檔案，不是資料夾"};
  if (reason == "not_configured") return {"not_configured", "尚未設定同步伺服器"};
  if (reason == "cancelled") return {"cancelled", "已取消"};
  return {"local", "本機檔案處理失敗" + (d.empty() ? "" : "：" + d)};
}

// --- commands ------------------------------------------------------------------------------

bool valid_sha256(std::string_view hex) {
  // Only lower-case hex passes; read_command lowers the argument before calling this.
  return hex.size() == 64 &&
         std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<Command> read_command(std::string_view name, std::string_view args_json, std::string& error) {
  // With exceptions turned off, invalid JSON yields a discarded value instead of throwing.
  const Json args = Json::parse(args_json.begin(), args_json.end(), nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    error = std::string(name) + ": the arguments must be an object";
    return std::nullopt;
  }
  const auto refuse = [&](std::string_view arg, std::string_view why) -> std::optional<Command> {
    error = std::string(name) + ": " + std::string(arg) + ": " + std::string(why);
    return std::nullopt;
  };
  // An optional string argument: absent or null gives nullopt; any other type is refused.
  bool bad = false;
  std::string bad_arg;
  // A wrong type only sets `bad`; callers test it after a batch of calls, and bad_arg keeps the
  // last offending key.
  const auto string_arg = [&](const char* key) -> std::optional<std::string> {
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      bad = true;
      bad_arg = key;
      return std::nullopt;
    }
    return it->get<std::string>();
  };

  // Each command name maps to one operation; an unlisted name is refused before any argument is
  // read.
  static const std::pair<std::string_view, Command::Op> kOps[] = {
      {"sync.configure", Command::Configure}, {"sync.config", Command::Config},
      {"sync.forget", Command::Forget},       {"sync.test", Command::Test},
      {"sync.list", Command::List},           {"sync.get_text", Command::GetText},
      {"sync.put_text", Command::PutText},    {"sync.upload_slot", Command::UploadSlot},
      {"sync.put_file", Command::PutFile},    {"sync.get_file", Command::GetFile},
      {"sync.mkcol", Command::Mkcol},         {"sync.remove", Command::Remove},
  };
  Command c;
  const auto op = std::find_if(std::begin(kOps), std::end(kOps), [&](const auto& o) { return o.first == name; });
  if (op == std::end(kOps)) {
    error = "command " + std::string(name) + " is not available";
    return std::nullopt;
  }
  c.op = op->second;

  // Settings: configure needs them; test may carry its own.
  if (c.op == Command::Configure || (c.op == Command::Test && args.contains("url"))) {
    c.has_settings = true;
    const auto url = string_arg("url");
    const auto user = string_arg("user");
    const auto folder = string_arg("folder");
    c.password = string_arg("password");
    if (bad) return refuse(bad_arg, "must be a string");
    if (!url) return refuse("url", "請填寫伺服器網址");
    std::string field, why;
    // The Target is only used for checking; c.url keeps the untrimmed string.
    if (!parse_target(*url, folder.value_or(""), field, why)) return refuse(field, why);
    if (!user || user->empty()) return refuse("user", "請填寫帳號");
    if (!valid_text(*user, 256, false)) return refuse("user", "帳號不能有冒號或控制字元");
    // The password is optional, and unlike the user it may hold colons.
    if (c.password && !valid_text(*c.password, 4096, true)) return refuse("password", "密碼不能有控制字元");
    c.url = *url;
    c.user = *user;
    c.folder = folder.value_or("");
    return c;
  }

  const bool needs_path = c.op == Command::List || c.op == Command::GetText || c.op == Command::PutText ||
                          c.op == Command::PutFile || c.op == Command::GetFile || c.op == Command::Mkcol ||
                          c.op == Command::Remove;
  if (needs_path) {
    const auto path = string_arg("path");
    if (bad || !path) return refuse("path", "missing or not a string");
    // Only list and mkcol may name the folder itself with an empty path.
    const bool root = c.op == Command::List || c.op == Command::Mkcol;
    std::string why;
    auto rel = check_path(*path, root, why);
    if (!rel) return refuse("path", why);
    if ((c.op == Command::GetText || c.op == Command::PutText || c.op == Command::PutFile ||
         c.op == Command::GetFile) && rel->dir)
      return refuse("path", "names a collection, not a file");
    // List and mkcol always address a collection, with or without a trailing slash.
    if (c.op == Command::List || c.op == Command::Mkcol) rel->dir = true;
    c.path = std::move(*rel);
  }
  // These are read for every command that reaches here, so a wrongly typed one is refused even
  // where the command would not take it.
  const auto if_match = string_arg("ifMatch");
  const auto if_none_match = string_arg("ifNoneMatch");
  const auto sha = string_arg("sha256");
  const auto slot = string_arg("slot");
  const auto text = string_arg("text");
  if (bad) return refuse(bad_arg, "must be a string");
  const bool conditional = c.op == Command::PutText || c.op == Command::PutFile || c.op == Command::Remove;
  if (if_match) {
    if (!conditional) return refuse("ifMatch", "not taken by this command");
    if (!valid_etag(*if_match)) return refuse("ifMatch", "not an entity tag");
    c.if_match = *if_match;
  }
  if (if_none_match) {
    // remove takes If-Match only.
    if (!conditional || c.op == Command::Remove) return refuse("ifNoneMatch", "not taken by this command");
    if (!valid_etag(*if_none_match)) return refuse("ifNoneMatch", "not an entity tag");
    c.if_none_match = *if_none_match;
  }
  if (sha) {
    if (c.op != Command::PutFile && c.op != Command::GetFile) return refuse("sha256", "not taken by this command");
    std::string lower(*sha);
    // The hash is accepted in either case and stored in lower case.
    for (char& ch : lower) ch = g_ascii_tolower(ch);
    if (!valid_sha256(lower)) return refuse("sha256", "must be 64 hex digits");
    c.sha256 = lower;
  }
  if (c.op == Command::PutText) {
    if (!text) return refuse("text", "missing or not a string");
    c.text = *text;
  }
  if (c.op == Command::PutFile) {
    if (!slot || slot->empty()) return refuse("slot", "missing or not a string");
    // The slot's token, or the address upload_slot gave (its last segment is the token).
    std::string token = slot->substr(slot->rfind('/') + 1);
    if (token.empty() || token.size() > 64 ||
        !std::all_of(token.begin(), token.end(), [](char ch) { return g_ascii_isxdigit(ch) || ch == '-'; }))
      return refuse("slot", "not an upload slot");
    c.slot = token;
  }
  return c;
}

}  // namespace velmora::webdav
