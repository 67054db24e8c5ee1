// Reads back the window's last drawn frame and writes it as a PNG file.
#pragma once

#include <string>

namespace frontends {

// Reads the current GL framebuffer (width x height) and writes it top row first. False on failure.
bool WriteFramebufferPng(const std::string& path, int width, int height);

}  // namespace frontends
