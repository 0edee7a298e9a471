// How the web view draws its pages: composited through OpenGL (the engine's own choice) or
// painted straight into the window's buffer. Without a GPU device OpenGL is a software renderer,
// and compositing through it costs the web process some 130 MB and a long frame on every layout
// change, for nothing a reader's pages need; there the view paints without compositing.
// VELMORA_COMPOSITING=on|off overrides the choice (any other value is ignored).
#pragma once

#include <string>

namespace velmora {

enum class Compositing { Engine, Off };

// Whether `dev_dir` (normally /dev) holds a GPU device: a DRM node (dri/card*, dri/renderD*)
// or the proprietary NVIDIA driver's nvidia0.
bool has_gpu_device(const std::string& dev_dir);

// The drawing mode for a machine with devices under `dev_dir`, given the override's value
// (empty when not set).
Compositing choose_compositing(const std::string& dev_dir, const std::string& override_value);

}  // namespace velmora
