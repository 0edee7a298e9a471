// Start-up of the desktop host, shared by the program (main.cpp) and the smoke-test driver.
#pragma once

#include "platform.h"

#include <functional>

namespace velmora {

struct StartHooks {
  // Called once the window exists (before the event loop runs); may add handlers' work.
  std::function<void(platform::Window&)> window_created;
  // Called each time the main frame finishes loading.
  std::function<void(platform::Window&)> page_loaded;
};

// Builds the compiled-in context on a thread with an 8 MiB stack, opens the window "main",
// loads the start page and runs the event loop. Returns the process exit status; fatal
// start-up failures are reported on stderr.
int run_host(const StartHooks& hooks = {});

}  // namespace velmora
