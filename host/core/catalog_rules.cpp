/*
 * Holds the host's rules for OPDS catalogs: the saved catalog list, the addresses it may request,
 * and how it treats what servers send back. load and save keep the list as a JSON array in one
 * settings file per directory. origin_of reduces an address to scheme, host and port;
 * check_address, scoped_url and redirect_target use it so requests and redirects stay on a
 * catalog's origin. The answer helpers cap sizes, filter content types, derive a download file
 * name and turn a feed body into UTF-8. failure and transport_failure map reason codes and GLib
 * errors to a code and a user-facing message.
 */
#include "catalog_rules.h"

#include "uri_parts.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora::catalog {

namespace {

using Json = nlohmann::json;
using uri::GText;

// The joined path is copied into the returned std::string while the GText still holds it.
std::string path_in(const std::string& dir, const char* name) {
  GText p(g_build_filename(dir.c_str(), name, nullptr));
  return p.get();
}

// Only ASCII space, tab, CR and LF are trimmed; the result views the caller's storage.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Spaces, control characters and backslashes: never in an address the host requests.
bool unsafe(std::string_view url) {
  // Bytes 0x00–0x20 cover the space and every C0 control; bytes from 0x80 up pass, so UTF-8 hosts
  // are not refused here.
  return std::any_of(url.begin(), url.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '\\';
  });
}

// Every scheme but "https" maps to 80; origin_of calls this only after limiting the scheme to
// https or http.
int default_port(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

std::string lower(std::string_view s) {
  std::string out(s);
  // ASCII-only folding; non-ASCII bytes pass unchanged.
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// The media type of a Content-Type value, lower case, without parameters.
std::string media_type(std::string_view content_type) {
  // "Text/HTML; charset=UTF-8" gives "text/html"; without ';' the whole value is trimmed and
  // lowered.
  return lower(trim(content_type.substr(0, content_type.find(';'))));
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// --- settings ------------------------------------------------------------------------------

std::vector<Catalog> load(const std::string& dir, std::string& error) {
  std::vector<Catalog> out;
  const std::string path = path_in(dir, kSettingsFile);
  gchar* text = nullptr;
  gsize length = 0;
  // A missing or unreadable file is an empty list with `error` left untouched.
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return out;  // none yet
  // Exceptions are off, so bad JSON becomes a discarded value, which is not an array and goes to
  // `damaged`.
  const Json j = Json::parse(text, text + length, nullptr, false);
  g_free(text);
  const auto damaged = [&](const std::string& why) {
    // Kept aside, never overwritten: the user may still want what it holds.
    const std::string aside = path + ".damaged";
    g_rename(path.c_str(), aside.c_str());
    error = "the catalog list " + path + " " + why + "; it was moved to " + aside;
    return std::vector<Catalog>{};
  };
  if (!j.is_array()) return damaged("is not a JSON list");
  for (const Json& e : j) {
    // One bad entry discards the whole list, including entries already read.
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string() || !e.contains("url") || !e["url"].is_string())
      return damaged("holds an entry without id or url");
    Catalog c;
    c.id = e["id"].get<std::string>();
    c.url = e["url"].get<std::string>();
    // Absent optional fields default to empty strings and false.
    c.title = e.value("title", std::string());
    c.user = e.value("user", std::string());
    c.has_password = e.value("hasPassword", false);
    out.push_back(std::move(c));
  }
  return out;
}

bool save(const std::string& dir, const std::vector<Catalog>& list, std::string& error) {
  // An existing directory also returns 0, so saving into it goes ahead.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    error = "cannot make " + dir + ": " + std::strerror(errno);
    return false;
  }
  Json j = Json::array();
  for (const Catalog& c : list)
    j.push_back({{"id", c.id}, {"title", c.title}, {"url", c.url}, {"user", c.user}, {"hasPassword", c.has_password}});
  const std::string text = j.dump(2) + "\n";
  GError* e = nullptr;
  // CONSISTENT mode writes a temporary file and renames it over the old one, so a reader sees
  // either the old or the new list; the file gets mode 0600.
  const bool ok = g_file_set_contents_full(path_in(dir, kSettingsFile).c_str(), text.data(),
                                           static_cast<gssize>(text.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600, &e);
  if (!ok) {
    error = e ? e->message : "cannot write the catalog list";
    if (e) g_error_free(e);
  }
  return ok;
}

// --- addresses -----------------------------------------------------------------------------

bool Origin::loopback() const { return uri::is_loopback(host); }

std::string Origin::text() const {
  std::string out = scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
  if (port != default_port(scheme)) out += ":" + std::to_string(port);
  return out;
}

std::optional<Origin> origin_of(std::string_view url) {
  uri::Parts p;
  // Length, unsafe characters and a percent-escape in the written authority are refused before
  // parsing; a relative reference has no scheme and is refused too.
  if (url.size() > kMaxUrl || unsafe(url) || uri::escaped_authority(url) || !uri::split(url, p) || !p.scheme)
    return std::nullopt;
  Origin o;
  o.scheme = lower(p.scheme.get());
  if (o.scheme != "https" && o.scheme != "http") return std::nullopt;
  const auto host = uri::canonical_host(p.host.get());
  if (!host) return std::nullopt;
  o.host = *host;
  // The split reports an absent port as -1, which becomes the scheme's default.
  o.port = p.port == -1 ? default_port(o.scheme) : p.port;
  if (o.port <= 0 || o.port > 65535) return std::nullopt;
  return o;
}

std::optional<Checked> check_address(std::string_view url_in, bool allow_http, std::string& reason,
                                     std::string& message) {
  // `reason` is a short code ("url" or "scheme") and `message` the text shown to the user; both
  // are set only on refusal.
  const auto refuse = [&](const char* r, const char* m) -> std::optional<Checked> {
    reason = r;
    message = m;
    return std::nullopt;
  };
  // Checks run on the trimmed text, and Checked carries that trimmed form.
  const std::string_view url = trim(url_in);
  if (url.empty()) return refuse("url", "請填寫書庫的網址");
  if (url.size() > kMaxUrl) return refuse("url", "網址太長");
  if (unsafe(url)) return refuse("url", "網址裡有空白、反斜線或控制字元");
  uri::Parts p;
  if (!uri::split(url, p) || !p.scheme || !p.host || !*p.host.get())
    return refuse("url", "這不是完整的網址，例如 https://書庫.example/opds");
  const std::string scheme = lower(p.scheme.get());
  if (scheme != "https" && scheme != "http") return refuse("scheme", "書庫的網址必須以 https:// 開頭");
  if (p.user || p.password) return refuse("url", "網址裡不能含帳號或密碼，請填在帳號與密碼欄");
  if (p.fragment) return refuse("url", "網址不能有「#」之後的部分");
  const auto origin = origin_of(url);
  if (!origin) return refuse("url", "伺服器名稱或連接埠不正確");
  if (origin->scheme == "http" && !origin->loopback() && !allow_http)
    return refuse("scheme", "這個書庫沒有加密連線（http://），需要你確認後才能加入");
  return Checked{std::string(url), *origin};
}

std::optional<std::string> scoped_url(const Origin& base, std::string_view url) {
  uri::Parts p;
  if (!uri::split(url, p) || p.user || p.password) return std::nullopt;
  const auto o = origin_of(url);
  // Equal origins mean equal scheme, canonical host and port after defaulting, so an explicit
  // ":443" on https still matches.
  if (!o || !(*o == base)) return std::nullopt;
  // The address is returned as given, minus any fragment, not rebuilt from its parts.
  const std::string_view text = url.substr(0, url.find('#'));
  return std::string(text);
}

std::optional<std::string> redirect_target(const Origin& base, std::string_view from, std::string_view location) {
  const std::string loc(trim(location));
  if (loc.empty() || loc.size() > kMaxUrl || unsafe(loc)) return std::nullopt;
  GError* e = nullptr;
  // A relative Location such as "/next" is resolved against `from`.
  GText resolved(g_uri_resolve_relative(std::string(from).c_str(), loc.c_str(), G_URI_FLAGS_ENCODED, &e));
  if (e) g_error_free(e);
  if (!resolved) return std::nullopt;
  const std::string next = resolved.get();
  uri::Parts p;
  if (!uri::split(next, p) || p.user || p.password) return std::nullopt;
  const auto o = origin_of(next);
  // An https target may be on any host; any other target must keep the base origin, so a redirect
  // from an https catalog to plain HTTP elsewhere is refused.
  if (!o || (o->scheme != "https" && !(*o == base))) return std::nullopt;
  return next.substr(0, next.find('#'));
}

// --- answers -------------------------------------------------------------------------------

uint64_t max_bytes(Kind kind) {
  switch (kind) {
    case Kind::Feed: return kMaxFeedBytes;
    case Kind::Cover: return kMaxCoverBytes;
    case Kind::Download: return kMaxDownloadBytes;
  }
  // Reached only for a value outside the enumerators; the switch covers all three.
  return 0;
}

bool type_allowed(Kind kind, std::string_view content_type) {
  const std::string t = media_type(content_type);
  switch (kind) {
    case Kind::Feed:
      return t.rfind("text/", 0) == 0 || t == "application/xml" || t == "application/json" || ends_with(t, "+xml") ||
             ends_with(t, "+json");
    // "image/" alone (size 6) is refused, and SVG is excluded from covers.
    case Kind::Cover: return t.rfind("image/", 0) == 0 && t.size() > 6 && t != "image/svg+xml";
    // Downloads take any type; extension_for later uses the type only to name the file.
    case Kind::Download: return true;
  }
  return false;
}

namespace {

// Content-Disposition's parameters: name (lower case) → value (quoted strings unquoted).
std::vector<std::pair<std::string, std::string>> disposition_params(std::string_view d) {
  std::vector<std::pair<std::string, std::string>> out;
  // Everything before the first ';' (the disposition type, or the media type when feed_text passes
  // a Content-Type) is skipped; a parameter without '=' ends parsing.
  size_t i = d.find(';');
  while (i != std::string_view::npos && i < d.size()) {
    ++i;
    const size_t eq = d.find('=', i);
    if (eq == std::string_view::npos) break;
    const std::string name = lower(trim(d.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < d.size() && (d[j] == ' ' || d[j] == '\t')) ++j;
    std::string value;
    // Quoted values drop backslash escapes: `attachment; filename="a \"b\".epub"` gives
    // ("filename", `a "b".epub`).
    if (j < d.size() && d[j] == '"') {
      for (++j; j < d.size() && d[j] != '"'; ++j) {
        if (d[j] == '\\' && j + 1 < d.size()) ++j;
        value += d[j];
      }
      i = d.find(';', j);
    } else {
      const size_t end = d.find(';', j);
      value = std::string(trim(d.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
      i = end;
    }
    out.emplace_back(name, value);
  }
  return out;
}

std::optional<std::string> unescape_utf8(std::string_view s) {
  GText out(g_uri_unescape_string(std::string(s).c_str(), nullptr));
  // nullopt when GLib refuses the escapes or the decoded bytes are not UTF-8.
  if (!out || !g_utf8_validate(out.get(), -1, nullptr)) return std::nullopt;
  return std::string(out.get());
}

// Characters left out of a file name: controls, invisible format marks (direction overrides
// that could disguise an extension), and separators.
bool dropped(gunichar c) {
  const GUnicodeType t = g_unichar_type(c);
  // Drops Unicode categories Cc, Cf, Zl and Zp.
  return t == G_UNICODE_CONTROL || t == G_UNICODE_FORMAT || t == G_UNICODE_LINE_SEPARATOR ||
         t == G_UNICODE_PARAGRAPH_SEPARATOR;
}

std::string sanitise(std::string name) {
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    // Invalid byte sequences are replaced so the per-character walk below stays on character
    // boundaries.
    GText fixed(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
    name = fixed.get();
  }
  const size_t slash = name.find_last_of("/\\");
  // Only the last component after '/' or '\\' remains: "../../etc/passwd" becomes "passwd".
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string out;
  for (const char* p = name.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (dropped(c)) continue;
    // ASCII characters that Windows reserves in file names become '_'.
    if (c < 0x80 && std::strchr("<>:\"|?*", static_cast<int>(c))) {
      out += '_';
      continue;
    }
    out.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
  }
  // No leading dots or spaces (hidden files, ".."), no trailing ones.
  const size_t first = out.find_first_not_of(" .");
  // A name of only dots and spaces becomes empty, letting download_name fall back to the next
  // source.
  if (first == std::string::npos) return "";
  out = out.substr(first);
  out = out.substr(0, out.find_last_not_of(" .") + 1);
  // The limit is in bytes, not characters.
  if (out.size() > 200) {
    // Cut at a character boundary, keeping a short extension.
    const size_t dot = out.rfind('.');
    // An extension is kept when the last dot lies within the final 10 bytes, dot included.
    const std::string ext = dot != std::string::npos && out.size() - dot <= 10 ? out.substr(dot) : "";
    const char* base = out.c_str();
    // The cut is the start of the character at or before byte 200 minus the extension length, so
    // the result never exceeds 200 bytes; with ".epub" at most 195 bytes of stem remain.
    const char* cut = g_utf8_find_prev_char(base, base + 200 - ext.size() + 1);
    out = std::string(base, cut ? static_cast<size_t>(cut - base) : 0) + ext;
  }
  return out;
}

bool has_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  // True for a dot that is not first, followed by 1–5 ASCII letters or digits: "a.epub" yes,
  // ".epub" and "v1.0 draft" no.
  if (dot == std::string::npos || dot == 0 || name.size() - dot < 2 || name.size() - dot > 6) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                     [](char c) { return g_ascii_isalnum(c); });
}

const char* extension_for(const std::string& type) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"application/epub+zip", ".epub"},
      {"application/x-mobi8-ebook", ".azw3"},
      {"application/x-mobipocket-ebook", ".mobi"},
      {"application/vnd.amazon.ebook", ".azw"},
      {"application/x-fictionbook+xml", ".fb2"},
      {"application/fb2+zip", ".fbz"},
      {"application/vnd.comicbook+zip", ".cbz"},
      {"application/x-cbz", ".cbz"},
      {"application/zip", ".zip"},
      {"text/plain", ".txt"},
      {"text/markdown", ".md"},
      {"text/html", ".html"},
      {"application/xhtml+xml", ".xhtml"},
      {"application/rtf", ".rtf"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/vnd.oasis.opendocument.text", ".odt"},
      {"application/pdf", ".pdf"},
  };
  // Exact match on a lower-case media type without parameters; an unknown type adds nothing.
  for (const auto& [t, ext] : kTypes)
    if (type == t) return ext;
  return "";
}

}  // namespace

// The name comes from filename*, else filename, else the URL's last path segment, else "book"; an
// extension from the content type is added when the name lacks one.
std::string download_name(std::string_view disposition, std::string_view url, std::string_view content_type) {
  std::string name;
  const auto params = disposition_params(disposition);
  for (const auto& [key, value] : params) {
    if (key != "filename*") continue;
    // charset'language'percent-encoded; only UTF-8 is taken
    const size_t q1 = value.find('\''), q2 = q1 == std::string::npos ? q1 : value.find('\'', q1 + 1);
    // Only a UTF-8 charset is taken: "UTF-8''My%20Book.epub" gives "My Book.epub"; other charsets
    // are skipped.
    if (q2 == std::string::npos || lower(value.substr(0, q1)) != "utf-8") continue;
    if (auto v = unescape_utf8(value.substr(q2 + 1))) name = sanitise(*v);
  }
  if (name.empty())
    for (const auto& [key, value] : params)
      if (key == "filename") name = sanitise(value);
  if (name.empty()) {
    uri::Parts p;
    if (uri::split(url, p) && p.path) {
      const std::string_view path = p.path.get();
      // With no '/', npos + 1 wraps to 0 and the whole path is used.
      if (auto v = unescape_utf8(path.substr(path.find_last_of('/') + 1))) name = sanitise(*v);
    }
  }
  if (name.empty()) name = "book";
  if (!has_extension(name)) name += extension_for(media_type(content_type));
  return name;
}

namespace {

std::optional<std::string> convert(std::string_view body, const std::string& charset) {
  // An empty or over-long charset name is not tried at all.
  if (charset.empty() || charset.size() > 40) return std::nullopt;
  gsize written = 0;
  GError* e = nullptr;
  // `written` keeps the full length, so embedded NUL bytes in the converted text survive.
  GText out(g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8", charset.c_str(), nullptr, &written, &e));
  if (e) g_error_free(e);
  if (!out) return std::nullopt;
  return std::string(out.get(), written);
}

// The value of `name="…"` (or '…') in an XML declaration at the start of `body`.
std::string declared_encoding(std::string_view body) {
  // Only a declaration at the very start counts: `<?xml version="1.0" encoding="ISO-8859-1"?>`
  // gives "ISO-8859-1".
  if (body.substr(0, 5) != "<?xml") return "";
  const std::string_view decl = body.substr(0, body.find("?>"));
  const size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return "";
  const size_t q = decl.find_first_of("\"'", at);
  if (q == std::string_view::npos) return "";
  const size_t end = decl.find(decl[q], q + 1);
  if (end == std::string_view::npos) return "";
  return std::string(decl.substr(q + 1, end - q - 1));
}

}  // namespace

std::optional<std::string> feed_text(std::string_view body, std::string_view content_type) {
  // A UTF-8 byte-order mark is dropped; a UTF-16 mark is dropped and its encoding converted
  // directly, with no fallback.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  else if (body.substr(0, 2) == "\xFF\xFE") return convert(body.substr(2), "UTF-16LE");
  else if (body.substr(0, 2) == "\xFE\xFF") return convert(body.substr(2), "UTF-16BE");
  if (g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr)) return std::string(body);
  std::string charset;
  for (const auto& [key, value] : disposition_params(content_type))
    if (key == "charset") charset = value;
  // Without valid UTF-8, the Content-Type charset is tried first, then the XML declaration;
  // nullopt when both fail.
  if (auto text = convert(body, charset)) return text;
  return convert(body, declared_encoding(body));
}

Failure failure(std::string_view reason) {
  const std::string r(reason);
  if (r == "scope") return {r, "這個位址不屬於這個書庫，已拒絕"};
  if (r == "auth") return {r, "帳號或密碼不對，或這個書庫需要登入"};
  if (r == "tls") return {r, "無法和書庫建立安全連線（憑證不被信任）"};
  if (r == "timeout") return {r, "書庫沒有回應（逾時）"};
  if (r == "too-large") return {r, "書庫傳回的資料太大，已拒收"};
  if (r == "redirect") return {r, "書庫要求轉到太多次或不安全的位址，已拒絕"};
  if (r == "type") return {r, "書庫傳回的不是這裡能用的資料"};
  if (r == "cancelled") return {r, "已取消"};
  if (r == "local") return {r, "本機檔案處理失敗"};
  // Any code not listed, "network" included, becomes "network" with the general message.
  return {"network", "連不上書庫，請確認網址與網路"};
}

Failure transport_failure(const GError* e) {
  // A null error, or one in another domain, falls through to "network".
  if (e && e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED) return failure("cancelled");
  if (e && e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT) return failure("timeout");
  if (e && e->domain == G_TLS_ERROR) return failure("tls");
  Failure f = failure("network");
  // GLib's own message is appended in full-width parentheses to the network message only.
  if (e && e->message) f.message += std::string("（") + e->message + "）";
  return f;
}

}  // namespace velmora::catalog
