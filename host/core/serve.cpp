/*
 * Serves the application origin from the packed asset table. request_key reduces a URL to a path
 * key, and answer_request tries that key and its fallbacks in the table, then picks a content type
 * and adds headers. page_policy gives HTML answers their content security policy, and site_module
 * supplies the site module's body. Percent-decoding ends in a UTF-8 repair pass, so every key is
 * valid UTF-8, while navigation_allowed is a separate check for frame navigations.
 */
#include "serve.h"

#include <array>
#include <cctype>
#include <cstdint>

namespace velmora {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends valid UTF-8 from `in`, each maximal invalid subpart replaced by U+FFFD
// (the WHATWG decoder's rule).
void append_utf8_replacing(std::string_view in, std::string& out) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    size_t need = 0;
    // The lead byte narrows only the second byte's range; later continuation bytes take 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;   // over-long
      if (b0 == 0xED) hi = 0x9F;   // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;   // over-long
      if (b0 == 0xF4) hi = 0x8F;   // above U+10FFFF
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= need && i + j < n; ++j) {
      const auto b = static_cast<unsigned char>(in[i + j]);
      const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    if (j == need + 1) {
      out.append(in.substr(i, need + 1));
      i += need + 1;
    } else {
      out.append(kReplacement);
      // Example: E2 82 41 stops at the 41 with j = 2, so E2 82 give one U+FFFD and the 41 is read
      // next; a sequence cut off at the end goes the same way.
      i += j;  // the valid prefix is consumed as one replacement
    }
  }
}

// Only the last path segment counts: "a.d/file" has no extension, and "x.tar.gz" gives "gz".
std::string_view extension_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  return last.substr(dot + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The type for a known extension, or nullptr.
const char* type_for_extension(std::string_view ext) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 4> kTypes{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"txt", "text/plain"},
  }};
  for (const auto& [e, type] : kTypes)
    if (iequals(ext, e)) return type;
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const std::string* Answer::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

std::string percent_decode_utf8(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after '%': a trailing "%4" or "%zz" is kept as written, and
    // "%2F" becomes a '/' inside the key.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    bytes.push_back(s[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  append_utf8_replacing(bytes, out);
  return out;
}

std::string request_key(std::string_view url) {
  // 1. Drop query and fragment.
  const size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  // The path part: skip "scheme://authority" of an absolute URL.
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos && url.find('/') > scheme_end) {
    const size_t path_start = url.find('/', scheme_end + 3);
    url = path_start == std::string_view::npos ? std::string_view{} : url.substr(path_start);
  }
  // 2. One trailing "/".
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // 3. Percent-decode.
  std::string key = percent_decode_utf8(url);
  // 4. Empty means the start page; otherwise one leading "/" goes.
  if (key.empty()) return "index.html";
  if (key.front() == '/') key.erase(0, 1);
  return key;
}

std::string page_policy(const PolicyOrigins& o, const AssetTable& table, const AssetEntry& page) {
  std::string script_src = "'self'";
  // Empty hash lists add nothing, so script-src is just 'self' when neither the table nor the page
  // has any.
  if (!table.script_hashes.empty()) script_src += ' ' + std::string(table.script_hashes);
  if (!page.inline_hashes.empty()) script_src += ' ' + std::string(page.inline_hashes);
  std::string p;
  p += "default-src 'self' blob: data:; ";
  p += "script-src " + script_src + "; ";
  p += "style-src 'self' 'unsafe-inline' blob:; ";
  p += "img-src 'self' blob: data: " + o.maker + "; ";
  p += "font-src 'self' blob: data:; ";
  p += "frame-src 'self' blob:; ";
  p += "connect-src 'self' blob: ipc: " + o.ipc + " " + o.google_books + " " + o.maker;
  return p;
}

std::string site_module(std::string_view maker) {
  std::string quoted = "\"";
  for (const char c : maker) {
    if (c == '"' || c == '\\') quoted += '\\';
    // Quote and backslash are escaped and bytes below 0x20 dropped, so the value cannot end the
    // string literal or its line; maker a"b becomes "a\"b".
    if (static_cast<unsigned char>(c) >= 0x20) quoted += c;
  }
  quoted += '"';
  return "// The maker's web site origin, as configured in the host.\nexport const SITE_ORIGIN = " + quoted + ";\n";
}

bool navigation_allowed(std::string_view url, std::string_view app_origin) {
  auto within = [&](std::string_view u) {
    return u.size() > app_origin.size() && u.substr(0, app_origin.size()) == app_origin &&
           u[app_origin.size()] == '/';
  };
  if (url == app_origin || within(url)) return true;
  // A Blob URL carries the origin that made it after "blob:", so only blobs made under the
  // application origin pass.
  if (url.substr(0, 5) == "blob:" && within(url.substr(5))) return true;
  return url == "about:blank" || url == "about:srcdoc";
}

Answer answer_request(const AssetTable& table, const PolicyOrigins& origins,
                      std::string_view url) {
  Answer a;
  const std::string key = request_key(url);
  const std::string base = "/" + key;
  const AssetEntry* found = nullptr;
  // Tried in order, skipping any entry that fails to decompress: key "library" tries "/library",
  // "/library.html", "/library/index.html", then "/index.html".
  for (const std::string& candidate :
       {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    const AssetEntry* e = find_asset(table, candidate);
    if (e && decompress_asset(*e, a.body)) {
      found = e;
      break;
    }
  }
  // Reached only when even "/index.html" is missing or fails to decompress.
  if (!found) {
    a.status = 404;
    a.body.clear();
    a.content_type = "text/plain";
    a.headers.emplace_back("Content-Type", a.content_type);
    return a;
  }
  a.key = std::string(found->key);
  // The page learns the maker's site origin from the store's module "site.js", written here
  // from the configured origin (the packed file holds the shipped default).
  if (a.key == kSiteModule) a.body = site_module(origins.maker);

  // The requested path's extension decides; a WOFF2 font is known by its signature; a path
  // answered by a fallback page takes that page's type unless its own extension says otherwise.
  const char* type = nullptr;
  if (a.body.size() >= 4 && a.body.compare(0, 4, "wOF2") == 0) type = "application/font-woff";
  if (!type) type = type_for_extension(extension_of(key));
  // Checked only for a fallback, since otherwise the served key's extension equals the request's:
  // "/books/x" served by "/index.html" gets text/html.
  if (!type && a.key != base) type = type_for_extension(extension_of(a.key));
  if (!type) type = "application/octet-stream";
  a.content_type = type;

  a.headers.emplace_back("Content-Type", a.content_type);
  a.headers.emplace_back("Access-Control-Allow-Origin", origins.app);
  // Keyed on the served entry, so a request for "/missing.js" answered by "/index.html" gets the
  // policy even though its type is text/javascript.
  if (ends_with(a.key, ".html"))
    a.headers.emplace_back("Content-Security-Policy", page_policy(origins, table, *found));
  return a;
}

}  // namespace velmora
