#include "uri_parts.h"

#include <string>

namespace velmora::uri {

bool split(std::string_view url, Parts& p) {
  if (url.find('\0') != std::string_view::npos) return false;
  const std::string text(url);
  char *scheme = nullptr, *user = nullptr, *password = nullptr, *host = nullptr, *path = nullptr,
       *query = nullptr, *fragment = nullptr;
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);
  const gboolean ok = g_uri_split_with_user(text.c_str(), flags, &scheme, &user, &password, nullptr, &host, &p.port,
                                            &path, &query, &fragment, nullptr);
  p.scheme.reset(scheme);
  p.user.reset(user);
  p.password.reset(password);
  p.host.reset(host);
  p.path.reset(path);
  p.query.reset(query);
  p.fragment.reset(fragment);
  return ok;
}

}  // namespace velmora::uri
