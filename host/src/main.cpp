// 硯舟閣: the desktop program. `velmora [FILE…]`, `--help`, `--version` (host/core/command_line.h).
#include "app.h"

int main(int argc, char** argv) {
  return velmora::run_host(argc > 0 ? argv[0] : "velmora", std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
