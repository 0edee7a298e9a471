// One program per desktop session: the first start owns the application's D-Bus name and keeps
// running; a later start hands its files (as absolute paths) to it over the session bus and
// exits with the running program's answer. Where no session bus is reachable every start runs
// on its own (the profile lock then keeps two of them off one library).
//
// GIO only: the caller makes the GApplication (the desktop program a GtkApplication), so the
// hand-over can be tested without a display.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora::instance {

struct Hooks {
  // In every start that goes on past its options, before the bus is asked for the name (which
  // already starts the application in the start that gets it): false with `error` set ends
  // the program with status 1. The desktop program connects to the display here.
  std::function<bool(std::string& error)> prepare;
  // In the start that owns the name, once, before the first request: false with `error` set
  // ends the program with status 1 (the caller prints why).
  std::function<bool(std::string& error)> start;
  // In the start that owns the name: the files of each start, this process's first, then those
  // of every later start, in arrival order. Empty when a start named none (raise the window).
  std::function<void(const std::vector<std::string>& files)> open;
};

// Exit statuses.
inline constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// Runs `app`, which must be made with G_APPLICATION_HANDLES_COMMAND_LINE, for the arguments
// after the program name. --help and --version print here and return kOk; a usage error prints
// on stderr and returns kUsage; neither touches the bus. Returns the program's exit status.
int run(GApplication* app, const std::string& program, const std::vector<std::string>& args, const Hooks& hooks);

}  // namespace velmora::instance
