// The current screen and the services' overlays as plain text, for the console and for logs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/Engine.h"
#include "platform/Overlay.h"

namespace frontends {

// Every active node of the scene in tree order: labels, inputs, buttons and sliders with the node
// names that commands use, the kind of an open popup ("[error]", "[warning]", "[success]"), a
// running loading indicator, and the balance label by name.
std::string RenderScene(engine::Scene& scene);
std::string RenderOverlay(const platform::OverlayView& view);

// The active node that a player's tap on `nodeName` would hit instead, as the window's hit test
// finds it: a blocking panel drawn above it (a popup's shade, the loading indicator's) over its
// middle. Null when nothing covers it or there is no such active node.
const engine::Node* CoveringNode(engine::Scene& scene, std::string_view nodeName);

// The lines of `after` that are not in `before`, each with "+ ", and the lines gone, each with "- ",
// in screen order; empty when the two are the same.
std::string ScreenChanges(const std::string& before, const std::string& after);

}  // namespace frontends
