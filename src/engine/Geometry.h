// Plain value types shared by nodes and widgets.
#pragma once

#include <cstdint>

namespace engine {

// Width and height of the reference canvas every rectangle is expressed in.
inline constexpr float kCanvasWidth = 720;
inline constexpr float kCanvasHeight = 1280;

// A rectangle in canvas coordinates (origin top-left, y grows downwards). Rectangles are absolute,
// not relative to the parent node, so hit-testing needs no transform.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;

    bool contains(float px, float py) const {
        return width > 0 && height > 0 && px >= x && px < x + width && py >= y && py < y + height;
    }
};

struct Color {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

}  // namespace engine
