/*
 * Picks the drawing mode: "on" or "off" in the override wins, and anything else falls back to
 * probing the device folder.
 */
#include "compositing.h"

#include <filesystem>
#include <system_error>

namespace velmora {

bool has_gpu_device(const std::string& dev_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(fs::path(dev_dir) / "nvidia0", ec)) return true;
  // A missing or unreadable dri folder sets ec and ends the loop, giving false instead of
  // throwing.
  for (fs::directory_iterator it(fs::path(dev_dir) / "dri", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) return true;
  }
  return false;
}

Compositing choose_compositing(const std::string& dev_dir, const std::string& override_value) {
  if (override_value == "on") return Compositing::Engine;
  if (override_value == "off") return Compositing::Off;
  return has_gpu_device(dev_dir) ? Compositing::Engine : Compositing::Off;
}

}  // namespace velmora
