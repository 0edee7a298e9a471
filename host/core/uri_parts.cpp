/*
 * Splits addresses with GLib into owned, still-encoded parts, spots percent-escapes in the
 * authority, reduces hosts to one comparable form and tells loopback hosts apart, for the sync and
 * WebDAV checks that compare origins.
 */
#include "uri_parts.h"

#include <gio/gio.h>

#include <string>

namespace velmora::uri {

bool split(std::string_view url, Parts& p) {
  // A NUL would cut the C string handed to GLib short, so the parser would split a different
  // address than the one checked.
  if (url.find('\0') != std::string_view::npos) return false;
  const std::string text(url);
  char *scheme = nullptr, *user = nullptr, *password = nullptr, *host = nullptr, *path = nullptr,
       *query = nullptr, *fragment = nullptr;
  // ENCODED keeps escapes as written, NON_DNS accepts hosts that are not DNS names, and
  // HAS_PASSWORD splits the user information at its first colon.
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);
  const gboolean ok = g_uri_split_with_user(text.c_str(), flags, &scheme, &user, &password, nullptr, &host, &p.port,
                                            &path, &query, &fragment, nullptr);
  // Every part is taken into ownership, including any GLib sets before failing; unset parts stay
  // null.
  p.scheme.reset(scheme);
  p.user.reset(user);
  p.password.reset(password);
  p.host.reset(host);
  p.path.reset(path);
  p.query.reset(query);
  p.fragment.reset(fragment);
  return ok;
}

bool escaped_authority(std::string_view url) {
  const size_t start = url.find("//");
  if (start == std::string_view::npos) return false;
  const std::string_view rest = url.substr(start + 2);
  return rest.substr(0, rest.find_first_of("/?#")).find('%') != std::string_view::npos;
}

std::optional<std::string> canonical_host(const char* escaped) {
  if (!escaped || !*escaped) return std::nullopt;
  GText decoded(g_uri_unescape_string(escaped, nullptr));
  if (!decoded) return std::nullopt;
  std::string h = decoded.get();
  // "[::1]" loses its brackets; "[]" is left as it is and refused below.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty() || h.back() == '.' || h.find_first_of("%/\\@ ") != std::string::npos) return std::nullopt;
  if (h.find(':') != std::string::npos) {  // IPv6 literal
    // Parsing and printing through GInetAddress gives one spelling per address, so
    // "0:0:0:0:0:0:0:1" becomes "::1".
    GInetAddress* a = g_inet_address_new_from_string(h.c_str());
    if (!a) return std::nullopt;
    GText text(g_inet_address_to_string(a));
    g_object_unref(a);
    return std::string(text.get());
  }
  // Names go to their IDNA ASCII form first and are then lowered, so mixed-case and Unicode
  // spellings of one name compare equal.
  GText ascii(g_hostname_to_ascii(h.c_str()));
  if (!ascii || !*ascii.get()) return std::nullopt;
  GText lower(g_ascii_strdown(ascii.get(), -1));
  return std::string(lower.get());
}

bool is_loopback(const std::string& host) {
  // Only the exact name "localhost" and loopback IP literals count; other names are never
  // resolved.
  if (host == "localhost") return true;
  GInetAddress* a = g_inet_address_new_from_string(host.c_str());
  if (!a) return false;
  const bool loop = g_inet_address_get_is_loopback(a);
  g_object_unref(a);
  return loop;
}

}  // namespace velmora::uri
