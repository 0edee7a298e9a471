/*
 * Reads and writes the window key file's one group through GLib's key-file parser, and judges
 * whether a saved position still lands on a monitor. parse refuses the whole state when width or
 * height is missing, not a number, not positive or over kMaxSide, raises small sizes to the
 * caller's minimum, keeps x and y only as a pair, and takes maximized only when it reads as a
 * boolean. format writes the same keys in the form parse reads. position_usable works on a state
 * parse gave back.
 */
#include "window_state.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace velmora::window_state {

namespace {

// Every key is read from and written to this one group.
constexpr const char* kGroup = "window";
// How much of the window's top strip must lie on one monitor.
constexpr int kVisibleWidth = 120, kVisibleHeight = 40;

// Deleter, so the GKeyFile is freed on each return from parse.
struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};

// Any read error (key missing, not an integer) gives nullopt. Values beyond ±4×kMaxSide (±65536)
// are refused before the cast to int, so a huge number cannot wrap; negative values within that
// range pass, for positions.
std::optional<int> integer(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const gint64 v = g_key_file_get_int64(file, kGroup, key, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  if (v < -kMaxSide * 4 || v > kMaxSide * 4) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::optional<State> parse(std::string_view text, int min_width, int min_height) {
  std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  // Text that is not a key file at all gives nullopt; its error is not kept.
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  const auto width = integer(file.get(), "width"), height = integer(file.get(), "height");
  if (!width || !height || *width <= 0 || *height <= 0 || *width > kMaxSide || *height > kMaxSide) return std::nullopt;
  State s;
  // Example: width 300 with min_width 640 becomes 640; a width of 0 or below was already refused.
  s.width = std::max(*width, min_width);
  s.height = std::max(*height, min_height);
  const auto x = integer(file.get(), "x"), y = integer(file.get(), "y");
  // An x without a y, or the reverse, is dropped and has_position stays false.
  if (x && y) {
    s.has_position = true;
    s.x = *x;
    s.y = *y;
  }
  GError* error = nullptr;
  // get_boolean gives FALSE on error too, so only the error tells a missing or malformed key from
  // a real false; then the default false stays.
  const gboolean maximized = g_key_file_get_boolean(file.get(), kGroup, "maximized", &error);
  if (error) g_error_free(error);
  else s.maximized = maximized;
  return s;
}

std::string format(const State& s) {
  std::string out = "[window]\nwidth=" + std::to_string(s.width) + "\nheight=" + std::to_string(s.height) + "\n";
  if (s.has_position) out += "x=" + std::to_string(s.x) + "\ny=" + std::to_string(s.y) + "\n";
  out += std::string("maximized=") + (s.maximized ? "true" : "false") + "\n";
  return out;
}

bool position_usable(const State& s, const std::vector<Rect>& monitors) {
  if (!s.has_position) return false;
  // The strip tested is the window's full width (capped at kMaxSide) but only kVisibleHeight
  // pixels tall from its top edge.
  const int left = s.x, right = s.x + std::min(s.width, kMaxSide), top = s.y, bottom = s.y + kVisibleHeight;
  return std::any_of(monitors.begin(), monitors.end(), [&](const Rect& m) {
    // Overlap per monitor; negative when apart. Example: x=1800, width 800, monitor 0..1920:
    // w=1920-1800=120, enough; at x=1850, w=70, not. With y=-30 on a monitor starting at 0,
    // h=10-0=10, too little.
    const int w = std::min(right, m.x + m.width) - std::max(left, m.x);
    const int h = std::min(bottom, m.y + m.height) - std::max(top, m.y);
    return w >= kVisibleWidth && h >= kVisibleHeight;
  });
}

}  // namespace velmora::window_state
