#include "bridge.h"

#include "uri_parts.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace velmora::bridge {

extern const char* const kPageScriptSource;  // generated from host/core/page_bridge.js

namespace {

using Json = nlohmann::json;

using GString_ = uri::GText;
using uri::Parts;
using uri::split;

bool is_loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

int default_port(std::string_view scheme) { return scheme == "https" ? 443 : scheme == "http" ? 80 : -1; }

// A host in the form it is compared in: IDNA ASCII, lower case. Refuses percent-escapes, a
// trailing dot and anything GLib's IDNA conversion rejects.
// `host` is as GLib gives it: raw non-ASCII bytes come percent-escaped, so the caller refuses
// escapes written in the address itself before this decodes GLib's.
std::optional<std::string> canonical_host(const char* escaped) {
  if (!escaped || !*escaped) return std::nullopt;
  GString_ decoded(g_uri_unescape_string(escaped, nullptr));
  if (!decoded) return std::nullopt;
  const char* host = decoded.get();
  const std::string_view h(host);
  if (h.empty() || h.find('%') != std::string_view::npos || h.back() == '.') return std::nullopt;
  if (h.front() == '[') {  // IP literal: compared as written, lower case
    GString_ lower(g_ascii_strdown(host, -1));
    return std::string(lower.get());
  }
  GString_ ascii(g_hostname_to_ascii(host));
  if (!ascii) return std::nullopt;
  const std::string_view a(ascii.get());
  if (a.empty() || a.back() == '.') return std::nullopt;
  return std::string(a);
}

// Whether the authority as written (between "//" and the path) holds a percent-escape.
bool escaped_authority(std::string_view url) {
  const size_t start = url.find("//");
  if (start == std::string_view::npos) return false;
  const std::string_view rest = url.substr(start + 2);
  return rest.substr(0, rest.find_first_of("/?#")).find('%') != std::string_view::npos;
}

// Characters never admitted anywhere in an address handed to the system.
bool has_unsafe_characters(std::string_view url) {
  return std::any_of(url.begin(), url.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '\\';
  });
}

}  // namespace

bool granted(std::string_view window, std::string_view command) {
  return std::any_of(std::begin(kPermissions), std::end(kPermissions),
                     [&](const Grant& g) { return g.window == window && g.command == command; });
}

std::optional<UrlScope> scope_for_origin(std::string_view origin, std::string& error) {
  Parts p;
  if (has_unsafe_characters(origin) || escaped_authority(origin) || !split(origin, p) || !p.scheme) {
    error = "the site origin is not an absolute address: " + std::string(origin);
    return std::nullopt;
  }
  GString_ scheme(g_ascii_strdown(p.scheme.get(), -1));
  UrlScope scope;
  scope.scheme = scheme.get();
  const auto host = canonical_host(p.host.get());
  if (!host || p.user || p.password || (p.path && *p.path.get() && std::string_view(p.path.get()) != "/") ||
      p.query || p.fragment) {
    error = "the site origin must be scheme://host[:port] alone: " + std::string(origin);
    return std::nullopt;
  }
  scope.host = *host;
  if (scope.scheme != "https" && !(scope.scheme == "http" && is_loopback(scope.host))) {
    error = "the site origin must use https: " + std::string(origin);
    return std::nullopt;
  }
  scope.port = p.port == -1 ? default_port(scope.scheme) : p.port;
  return scope;
}

std::optional<std::string> match_scope(const UrlScope& scope, std::string_view url) {
  if (url.empty() || url.size() > kMaxMessageBytes || has_unsafe_characters(url)) return std::nullopt;
  Parts p;
  if (escaped_authority(url) || !split(url, p) || !p.scheme) return std::nullopt;  // relative: no scheme
  if (g_ascii_strcasecmp(p.scheme.get(), scope.scheme.c_str()) != 0) return std::nullopt;
  if (p.user || p.password) return std::nullopt;  // "https://@host/" has an empty user: refused too
  const auto host = canonical_host(p.host.get());
  if (!host || *host != scope.host) return std::nullopt;
  const int port = p.port == -1 ? default_port(scope.scheme) : p.port;
  if (port != scope.port) return std::nullopt;
  const std::string path = p.path && *p.path.get() ? p.path.get() : "/";
  if (!g_pattern_match_simple(scope.path_pattern.c_str(), path.c_str())) return std::nullopt;
  const int shown_port = scope.port == default_port(scope.scheme) ? -1 : scope.port;
  GString_ joined(g_uri_join(G_URI_FLAGS_ENCODED, scope.scheme.c_str(), nullptr, host->c_str(), shown_port,
                             path.c_str(), p.query.get(), p.fragment.get()));
  if (!joined) return std::nullopt;
  return std::string(joined.get());
}

Decision decide(const Config& config, std::string_view message) {
  const auto reject = [](std::string text) { return Decision{Decision::Reject, std::move(text)}; };
  if (message.size() > kMaxMessageBytes)
    return reject("bridge request refused: " + std::to_string(message.size()) + " bytes is over the limit of " +
                  std::to_string(kMaxMessageBytes));
  const Json request = Json::parse(message.begin(), message.end(), nullptr, false);
  if (request.is_discarded()) return reject("bridge request refused: not JSON");
  if (!request.is_object()) return reject("bridge request refused: not a request object");

  // Only the script the host injected knows the page secret.
  const auto token = request.find("token");
  if (token == request.end() || !token->is_string() || config.token.empty() ||
      token->get_ref<const std::string&>().size() != config.token.size() ||
      !std::equal(config.token.begin(), config.token.end(), token->get_ref<const std::string&>().begin()))
    return reject("bridge request refused: it does not come from a frame the host initialised");

  const auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return reject("bridge request refused: no command");
  const std::string& command = cmd->get_ref<const std::string&>();
  if (!granted(config.window, command))
    return reject("command " + command + " is not allowed for window " + config.window);

  static const Json kNoArgs = Json::object();
  const auto found = request.find("args");
  const Json& args = found == request.end() || found->is_null() ? kNoArgs : *found;
  if (!args.is_object()) return reject(command + ": the arguments must be an object");

  if (command == kAppVersion) return {Decision::Answer, Json(config.version).dump()};
  if (command == kAppName) return {Decision::Answer, Json(config.name).dump()};
  if (command == kAppBundleId) return {Decision::Answer, Json(config.bundle_id).dump()};
  if (command == kStartDragging) return {Decision::StartDragging, {}};
  if (command == kToggleMaximize) return {Decision::ToggleMaximize, {}};
  if (command == kTakeOpened) return {Decision::TakeOpened, {}};
  // Sync commands: their arguments are checked where they are carried out (webdav::read_command).
  if (command.rfind("sync.", 0) == 0) return {Decision::Sync, command, args.dump()};
  // Catalog commands: checked where they are carried out (host/src/catalog.cpp).
  if (command.rfind("catalog.", 0) == 0) return {Decision::Catalog, command, args.dump()};
  if (command == kOpenUrl) {
    const auto url = args.find("url");
    if (url == args.end() || !url->is_string()) return reject(command + ": missing argument url");
    // Only the system's default handler is used: a named program is never started.
    const auto with = args.find("with");
    if (with != args.end() && !with->is_null()) return reject(command + ": opening with a named program is not allowed");
    const std::string& address = url->get_ref<const std::string&>();
    auto handed = match_scope(config.scope, address);
    if (!handed) return reject("address not allowed by the open-URL scope: " + address);
    return {Decision::OpenUrl, std::move(*handed)};
  }
  return reject("command " + command + " is not available");
}

std::string page_script(std::string_view token, std::string_view cover_key) {
  // The script is a function expression; the call passes the page secret and the cover key.
  return std::string(kPageScriptSource) + "\n(" + Json(std::string(token)).dump() + ", " +
         Json(std::string(cover_key)).dump() + ");\n";
}

}  // namespace velmora::bridge
