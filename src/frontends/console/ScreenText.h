// The current screen and the services' overlays as plain text, for the console and for logs.
#pragma once

#include <optional>
#include <string>

#include "engine/Engine.h"
#include "platform/Overlay.h"

namespace frontends {

// Every active node of the scene in tree order: labels, inputs, buttons and sliders with the node
// names that commands use.
std::string RenderScene(engine::Scene& scene);
std::string RenderOverlay(const platform::OverlayView& view);

}  // namespace frontends
