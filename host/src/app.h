// Start-up of the desktop host, shared by the program (main.cpp) and the smoke-test driver.
#pragma once

#include "platform.h"

#include <functional>
#include <string>
#include <vector>

namespace velmora {

struct StartHooks {
  // Called once the window exists (made for the first start's request); may add handlers' work.
  std::function<void(platform::Window&)> window_created;
  // Called each time the main frame finishes loading.
  std::function<void(platform::Window&)> page_loaded;
  // Called as the first start passes each step before its window shows: "display" (connected),
  // "context" (compiled-in context built), "profile" (taken), "window" (web view and window made).
  std::function<void(const char* step)> milestone;
};

// Runs the program for the arguments after `program` (see command_line.h): the first start
// connects to the display, builds the compiled-in context on a thread with an 8 MiB stack,
// takes the profile, opens the window "main" and offers it the files named; a later start
// hands its files to that window and ends. Returns the process exit status; fatal start-up
// failures are reported on stderr.
int run_host(const std::string& program, const std::vector<std::string>& args, const StartHooks& hooks = {});

}  // namespace velmora
