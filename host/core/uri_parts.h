// An address split into its parts by GLib's URI parser, nothing decoded: the one splitting the
// open-URL scope and the sync server's rules both check.
#pragma once

#include <glib.h>

#include <memory>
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

}  // namespace velmora::uri
