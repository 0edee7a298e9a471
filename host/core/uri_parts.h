// An address split into its parts by GLib's URI parser, nothing decoded: the one splitting the
// open-URL scope, the sync server's and the catalogs' rules all check; and the host comparison
// they share.
#pragma once

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::uri {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
// A string GLib allocated, freed with g_free.
using GText = std::unique_ptr<char, GFree>;

// The parts of an address as written (path and host stay percent-encoded); port -1 when absent.
struct Parts {
  GText scheme, user, password, host, path, query, fragment;
  int port = -1;
};

// Splits `url` (user information and password kept apart); false when it is not an absolute
// address GLib can split, or holds a NUL (the parser works on C strings).
bool split(std::string_view url, Parts& p);

// Whether the authority as written holds a percent-escape (GLib would decode it).
bool escaped_authority(std::string_view url);

// A host as compared: IDNA ASCII, lower case, an IPv6 literal without brackets; nullopt for an
// empty host, a trailing dot, or characters no host has.
std::optional<std::string> canonical_host(const char* escaped);

// localhost, 127.0.0.0/8 or ::1 (a canonical host).
bool is_loopback(const std::string& host);

}  // namespace velmora::uri
