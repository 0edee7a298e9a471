// velmora-instance-probe: one start of a program made like the desktop program (a
// GApplication with the program's command-line rules and hand-over), without a window, so the
// one-instance tests need no display. Run under a private session bus (dbus-run-session).
//
//   velmora-instance-probe first APP_ID DIR [ARG…]
//     owns APP_ID, prints "start" and one "open" line per request followed by "  <path>" lines;
//     after its own request it starts `velmora-instance-probe later APP_ID ARG…` in DIR, prints
//     "later exited <status>" when that ends, and ends itself.
//   velmora-instance-probe later APP_ID [ARG…]
//     a later start: it should hand its files over; if it ever runs requests itself it prints
//     "later ran on its own" and ends with 3.
#include "instance.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct First {
  GApplication* app = nullptr;
  std::string self, dir;
  std::vector<std::string> later_args;
  int requests = 0;
  bool later_done = false;
};

void later_exited(GPid pid, gint status, gpointer data) {
  auto* f = static_cast<First*>(data);
  g_spawn_close_pid(pid);
  GError* error = nullptr;
  const int code = g_spawn_check_wait_status(status, &error) ? 0 : (error ? error->code : -1);
  if (error) g_error_free(error);
  std::printf("later exited %d\n", code);
  std::fflush(stdout);
  f->later_done = true;
  g_application_release(f->app);
}

void start_later(First& f) {
  std::vector<char*> argv{const_cast<char*>(f.self.c_str()), const_cast<char*>("later"),
                          const_cast<char*>(g_application_get_application_id(f.app))};
  for (std::string& a : f.later_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(f.dir.c_str(), argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
    std::printf("later not started: %s\n", error->message);
    g_error_free(error);
    g_application_release(f.app);
    return;
  }
  g_child_watch_add(pid, later_exited, &f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string role = argv[1];
  GApplication* app = g_application_new(argv[2], G_APPLICATION_HANDLES_COMMAND_LINE);
  int status = 0;
  if (role == "first" && argc >= 4) {
    First f;
    f.app = app;
    f.self = argv[0];
    f.dir = argv[3];
    for (int i = 4; i < argc; ++i) f.later_args.emplace_back(argv[i]);
    velmora::instance::Hooks hooks;
    hooks.start = [](std::string&) {
      std::printf("start\n");
      return true;
    };
    hooks.open = [&f](const std::vector<std::string>& files) {
      std::printf("open\n");
      for (const std::string& p : files) std::printf("  %s\n", p.c_str());
      std::fflush(stdout);
      if (f.requests++ == 0) {
        g_application_hold(f.app);  // until the later start has ended
        start_later(f);
      }
    };
    // A later start that never reports back ends the test instead of hanging it.
    g_timeout_add_seconds(20, [](gpointer a) -> gboolean {
      std::printf("timed out\n");
      g_application_quit(G_APPLICATION(a));
      return G_SOURCE_REMOVE;
    }, app);
    status = velmora::instance::run(app, argv[0], {}, hooks);
  } else if (role == "later") {
    std::vector<std::string> args(argv + 3, argv + argc);
    bool own = false;
    velmora::instance::Hooks hooks;
    hooks.open = [&own](const std::vector<std::string>&) {
      own = true;
      std::printf("later ran on its own\n");
    };
    status = velmora::instance::run(app, argv[0], args, hooks);
    std::fflush(stdout);
    if (own) status = 3;
  } else {
    status = 2;
  }
  g_object_unref(app);
  return status;
}
