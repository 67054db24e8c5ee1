// The app's pictures, drawn in code from circles, polygons and lines: no image files.
#pragma once

#include <imgui.h>

#include <string>

namespace frontends {

// Draws the picture `name` (the part of a picture id after its group) centred on `c` within a circle of
// `radius` pixels; `upAngle` turns it in depth and `angle` in the screen plane, in degrees. Returns
// false for a name it does not know (the caller draws a neutral tile).
bool DrawPicture(ImDrawList& list, const std::string& name, ImVec2 c, float radius, float upAngle,
                 float angle);

}  // namespace frontends
