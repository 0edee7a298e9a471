// The main window's size, position and maximised state, kept between runs in a small key file
// ($XDG_CONFIG_HOME/net.korvanex.velmora/window.ini). Reading never trusts the file: a damaged,
// hand-edited or foreign file gives back what can be used of it, or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::window_state {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct State {
  int width = 0, height = 0;  // the size when not maximised, logical pixels
  bool has_position = false;  // whether the desktop told us where the window was
  int x = 0, y = 0;
  bool maximized = false;
};

// Largest width or height taken from the file.
inline constexpr int kMaxSide = 16384;

// Reads the key file's text. Sizes below the minimum are raised to it; a size that is not a
// number or beyond kMaxSide, or a missing one, makes the whole state unusable (nullopt); a
// position that is not two numbers is dropped.
std::optional<State> parse(std::string_view text, int min_width, int min_height);

// The key file's text for `state`.
std::string format(const State& state);

// Whether a window at `state`'s position and size shows enough of its top (where it is grabbed
// to move it) on one of the monitors to be found again: a monitor unplugged since, or a
// resolution now smaller, must not leave the window off screen.
bool position_usable(const State& state, const std::vector<Rect>& monitors);

}  // namespace velmora::window_state
