#include "app.h"

#include "asset_table.h"
#include "bridge.h"
#include "serve.h"
#include "velmora/config.h"

#include <glib.h>
#include <pthread.h>
#include <sys/random.h>

#include <cstdio>
#include <exception>
#include <string>

namespace velmora {

namespace {

// Everything the window needs, fixed at build time apart from the per-user folders.
struct Context {
  const AssetTable* assets = nullptr;
  PolicyOrigins origins;
  platform::WindowOptions window;
  bridge::Config bridge;
  std::string error;  // set when building failed
};

// A fresh page secret: 128 random bits as hex.
bool make_token(std::string& token) {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
  static const char* kHex = "0123456789abcdef";
  token.clear();
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return true;
}

void build_context(Context& c) {
  c.assets = &embedded_assets();
  const AssetEntry* start = find_asset(*c.assets, "/index.html");
  std::string page;
  if (!start || !decompress_asset(*start, page)) {
    c.error = "the compiled-in start page is missing or damaged";
    return;
  }
  c.origins = {std::string(config::kAppOrigin), std::string(config::kIpcOrigin),
               std::string(config::kGoogleBooksOrigin), std::string(config::kMakerOrigin)};
  platform::WindowOptions& w = c.window;
  w.label = config::kWindowLabel;
  w.title = config::kTitle;
  w.width = config::kWindowWidth;
  w.height = config::kWindowHeight;
  w.min_width = config::kWindowMinWidth;
  w.min_height = config::kWindowMinHeight;
  w.app_scheme = config::kAppScheme;
  w.app_origin = config::kAppOrigin;
  w.start_url = std::string(config::kAppOrigin) + "/" + std::string(config::kStartPage);
  w.icon_name = config::kBundleId;
  // The bridge: permissions and the open-URL scope of the maker's site; the page secret ties
  // requests to the top frame the host put its script into.
  bridge::Config& b = c.bridge;
  const auto scope = bridge::scope_for_origin(config::kMakerOrigin, c.error);
  if (!scope) return;
  if (!make_token(b.token)) {
    c.error = "no random bytes for the page secret";
    return;
  }
  b.scope = *scope;
  b.window = config::kWindowLabel;
  b.version = config::kVersion;
  b.name = config::kProductName;
  b.bundle_id = config::kBundleId;
  w.bridge_script = bridge::page_script(b.token);
  // The profile belongs to the bundle identifier and must stay where it is across versions.
  const std::string id(config::kBundleId);
  char* data = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  char* cache = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  w.profile_dir = data;
  w.cache_dir = cache;
  g_free(data);
  g_free(cache);
}

void* build_context_thread(void* arg) {
  auto* c = static_cast<Context*>(arg);
  try {
    build_context(*c);
  } catch (const std::exception& e) {
    c->error = e.what();
  }
  return nullptr;
}

int fatal(const std::string& reason) {
  std::fprintf(stderr, "%s啟動失敗: %s\n", std::string(config::kTitle).c_str(), reason.c_str());
  return 1;
}

}  // namespace

int run_host(const StartHooks& hooks) {
  g_set_prgname(std::string(config::kBundleId).c_str());
  g_set_application_name(std::string(config::kTitle).c_str());

  // 1. The application object: the display connection.
  std::string error;
  if (!platform::init(error)) return fatal(error);

  // 2. The compiled-in context, built on a thread with an 8 MiB stack.
  Context context;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0 ||
      pthread_create(&thread, &attr, build_context_thread, &context) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 1;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!context.error.empty()) return fatal(context.error);

  // 3. The window "main" with its web view, loading the start page.
  platform::Handlers handlers;
  const AssetTable* assets = context.assets;
  const PolicyOrigins origins = context.origins;
  handlers.serve = [assets, origins](const std::string& url) {
    return answer_request(*assets, origins, url);
  };
  const bridge::Config bridge_config = context.bridge;
  handlers.message = [bridge_config](platform::Window& w, const std::string& json, platform::Reply reply) {
    const bridge::Decision d = bridge::decide(bridge_config, json);
    switch (d.kind) {
      case bridge::Decision::Reject: reply(false, d.text); return;
      case bridge::Decision::Answer: reply(true, d.text); return;
      case bridge::Decision::StartDragging: platform::start_window_drag(w); reply(true, "null"); return;
      case bridge::Decision::ToggleMaximize: platform::toggle_maximized(w); reply(true, "null"); return;
      case bridge::Decision::OpenUrl:
        platform::open_url(d.text, [reply, url = d.text](bool ok, const std::string& error) {
          if (ok) reply(true, "null");
          else reply(false, "cannot open " + url + ": " + error);
        });
        return;
    }
  };
  if (hooks.page_loaded) handlers.loaded = hooks.page_loaded;
  platform::Window* window = platform::create_window(context.window, handlers, error);
  if (!window) return fatal(error);
  if (hooks.window_created) hooks.window_created(*window);

  // 4. The event loop, until the window closes.
  platform::run();
  return 0;
}

}  // namespace velmora
