#include "app.h"

#include "asset_table.h"
#include "bridge.h"
#include "catalog.h"
#include "compositing.h"
#include "profile_lock.h"
#include "serve.h"
#include "sync.h"
#include "velmora/config.h"

#include <glib.h>
#include <pthread.h>
#include <sys/random.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

namespace {

// The page function told that handed files are waiting (it then asks for them).
constexpr const char* kOpenedReceiver = "__velmoraOpened";
// The bridge's function told how a catalog download goes.
constexpr const char* kCatalogProgressReceiver = "__velmoraCatalogProgress";

// Everything the window needs, fixed at build time apart from the per-user folders.
struct Context {
  const AssetTable* assets = nullptr;
  PolicyOrigins origins;
  platform::WindowOptions window;
  bridge::Config bridge;
  std::string sync_config_dir;  // the sync settings (and password file where needed); the catalog list
  std::string cover_key;        // carried by every catalog cover address the bridge makes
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
  const char* compositing = g_getenv("VELMORA_COMPOSITING");
  w.composite = choose_compositing("/dev", compositing ? compositing : "") == Compositing::Engine;
  char* state = g_build_filename(g_get_user_config_dir(), std::string(config::kBundleId).c_str(), "window.ini", nullptr);
  w.state_file = state;
  g_free(state);
  // The bridge: permissions and the open-URL scope of the maker's site; the page secret ties
  // requests to the top frame the host put its script into.
  bridge::Config& b = c.bridge;
  const auto scope = bridge::scope_for_origin(config::kMakerOrigin, c.error);
  if (!scope) return;
  if (!make_token(b.token) || !make_token(c.cover_key)) {
    c.error = "no random bytes for the page secret";
    return;
  }
  b.scope = *scope;
  b.window = config::kWindowLabel;
  b.version = config::kVersion;
  b.name = config::kProductName;
  b.bundle_id = config::kBundleId;
  w.bridge_script = bridge::page_script(b.token, c.cover_key);
  // The profile belongs to the bundle identifier and must stay where it is across versions.
  const std::string id(config::kBundleId);
  char* data = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  char* cache = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  w.profile_dir = data;
  w.cache_dir = cache;
  g_free(data);
  g_free(cache);
  char* transfers = g_build_filename(w.cache_dir.c_str(), "sync-transfer", nullptr);
  char* settings = g_build_filename(g_get_user_config_dir(), id.c_str(), nullptr);
  w.transfer_dir = transfers;
  c.sync_config_dir = settings;
  g_free(transfers);
  g_free(settings);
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

// The running program: its context, the profile it holds, its window and the files handed to
// it that the page has not taken yet (JSON arrays from platform::offer_files).
struct Host {
  Context context;
  std::optional<ProfileLock> lock;
  platform::Window* window = nullptr;
  std::unique_ptr<SyncHost> sync;  // the page's sync.* commands
  std::unique_ptr<CatalogHost> catalogs;  // the page's catalog.* commands and cover addresses
  std::vector<std::string> opened;
  int status = 0;
};

// Builds the compiled-in context (on a thread with an 8 MiB stack) and takes the profile.
bool start(Host& host, const StartHooks& hooks, std::string& error) {
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0 ||
      pthread_create(&thread, &attr, build_context_thread, &host.context) != 0) {
    error = "unable to create thread with 8MiB stack";
    return false;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!host.context.error.empty()) {
    error = host.context.error;
    return false;
  }
  if (hooks.milestone) hooks.milestone("context");
  host.lock = ProfileLock::acquire(host.context.window.profile_dir, error);
  if (host.lock && hooks.milestone) hooks.milestone("profile");
  return host.lock.has_value();
}

platform::Handlers handlers_for(Host& host, const StartHooks& hooks) {
  platform::Handlers handlers;
  const AssetTable* assets = host.context.assets;
  const PolicyOrigins origins = host.context.origins;
  handlers.serve = [assets, origins](const std::string& url) {
    return answer_request(*assets, origins, url);
  };
  const bridge::Config bridge_config = host.context.bridge;
  handlers.message = [bridge_config, &host](platform::Window& w, const std::string& json, platform::Reply reply) {
    const bridge::Decision d = bridge::decide(bridge_config, json);
    switch (d.kind) {
      case bridge::Decision::Reject: reply(false, d.text); return;
      case bridge::Decision::Answer: reply(true, d.text); return;
      case bridge::Decision::StartDragging: platform::start_window_drag(w); reply(true, "null"); return;
      case bridge::Decision::ToggleMaximize: platform::toggle_maximized(w); reply(true, "null"); return;
      case bridge::Decision::TakeOpened: {
        std::string batches = "[";
        for (size_t i = 0; i < host.opened.size(); ++i) batches.append(i ? "," : "").append(host.opened[i]);
        host.opened.clear();
        reply(true, batches + "]");
        return;
      }
      case bridge::Decision::Sync: host.sync->handle(d.text, d.args, reply); return;
      case bridge::Decision::Catalog: host.catalogs->handle(d.text, d.args, reply); return;
      case bridge::Decision::OpenUrl:
        platform::open_url(d.text, [reply, url = d.text](bool ok, const std::string& error) {
          if (ok) reply(true, "null");
          else reply(false, "cannot open " + url + ": " + error);
        });
        return;
    }
  };
  handlers.serve_async = [&host](const std::string& url, platform::AsyncAnswer respond) {
    return host.catalogs && host.catalogs->serve_cover(url, std::move(respond));
  };
  if (hooks.page_loaded) handlers.loaded = hooks.page_loaded;
  return handlers;
}

// A start's files (this process's, or a later start's): the first makes the window; files
// are offered to the page, which is told to take them; the window comes to the front.
void open(Host& host, const StartHooks& hooks, const std::vector<std::string>& files) {
  if (!host.window) {
    // Files move between the page and the sync transport through the window's transfer slots.
    SyncHost::Files files;
    files.open_upload = [&host](std::string& token) { return platform::open_upload_slot(*host.window, token); };
    files.take_upload = [&host](const std::string& token) { return platform::take_upload(*host.window, token); };
    files.offer_download = [&host](const std::string& path) { return platform::offer_download(*host.window, path); };
    host.sync = std::make_unique<SyncHost>(host.context.sync_config_dir, host.context.window.transfer_dir, files);
    CatalogHost::Page page;
    page.offer_download = files.offer_download;
    page.progress = [&host](const std::string& json) {
      platform::deliver_message(*host.window, kCatalogProgressReceiver, json);
    };
    host.catalogs = std::make_unique<CatalogHost>(host.context.sync_config_dir, host.context.window.transfer_dir,
                                                  host.context.cover_key, page);
    std::string error;
    host.window = platform::create_window(host.context.window, handlers_for(host, hooks), error);
    if (!host.window) {
      host.status = fatal(error);
      platform::quit();
      return;
    }
    if (hooks.milestone) hooks.milestone("window");
    if (hooks.window_created) hooks.window_created(*host.window);
  }
  if (!files.empty()) {
    host.opened.push_back(platform::offer_files(*host.window, files));
    // The page takes them now, or when it has started (it asks once at start-up).
    platform::deliver_message(*host.window, kOpenedReceiver, "null");
  }
  platform::present(*host.window);
}

}  // namespace

int run_host(const std::string& program, const std::vector<std::string>& args, const StartHooks& hooks) {
  g_set_prgname(std::string(config::kBundleId).c_str());
  g_set_application_name(std::string(config::kTitle).c_str());
  Host host;
  instance::Hooks instance_hooks;
  instance_hooks.prepare = [&hooks](std::string& error) {
    const bool ok = platform::init(error);
    if (ok && hooks.milestone) hooks.milestone("display");
    return ok;
  };
  instance_hooks.start = [&host, &hooks](std::string& error) { return start(host, hooks, error); };
  instance_hooks.open = [&host, &hooks](const std::vector<std::string>& files) { open(host, hooks, files); };
  const int status = platform::run_application(std::string(config::kBundleId), program, args, instance_hooks);
  return status != 0 ? status : host.status;
}

}  // namespace velmora
