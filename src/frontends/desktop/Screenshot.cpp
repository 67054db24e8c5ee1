/*
 * Copies the framebuffer of the current GL context into memory, turns it upright and saves it as a
 * PNG.
 */
#include "frontends/desktop/Screenshot.h"

#include <SDL2/SDL_opengl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <stb/stb_image_write.h>

namespace frontends {

bool WriteFramebufferPng(const std::string& path, int width, int height) {
    if (width <= 0 || height <= 0)
        return false;
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    // Rows are read without padding, so row y starts at y * row.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // GL's rows run bottom-up; PNG's top-down.
    std::vector<uint8_t> flipped(pixels.size());
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        // With a height of 3, row 0 goes to row 2 and row 1 stays.
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                    flipped.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row));
    }
    return stbi_write_png(path.c_str(), width, height, 4, flipped.data(), static_cast<int>(row)) != 0;
}

}  // namespace frontends
