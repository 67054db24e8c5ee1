// The desktop window: a portrait window that scales the 720 x 1280 canvas to fit (letterboxed), draws
// the current scene and the services' overlays, and routes clicks, typing and keys to the engine: Tab
// and Shift-Tab move the focus in reading order, Enter presses the layer's main button, Escape closes a
// popup, and fields edit like a desktop's (caret, selection, clipboard).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "frontends/desktop/Painter.h"
#include "platform/Overlay.h"

namespace frontends {

struct DesktopOptions {
    int windowWidth = 450;
    int windowHeight = 800;
    std::string title = "Rewards";
    bool hidden = false;  // render without showing the window (screenshots)
    // Seconds without input (and without a new screen) after which decorations rest.
    double idleSeconds = 5.0;
    // Plays the engine's sounds; off unless asked for, so that tests and screenshots stay silent.
    bool sound = false;
};

// The window size to open with: the one asked for, or, where that does not fit the usable area of the
// screen (less room for the window's frame), the largest of the same shape that does, never below the
// smallest allowed window (270 x 480).
void FitWindowToScreen(int& width, int& height, int usableWidth, int usableHeight);

class DesktopFrontend {
  public:
    using FrameHook = std::function<void(double)>;

    // Throws std::runtime_error when no display or GL context can be had.
    DesktopFrontend(engine::Engine& engine, std::vector<platform::OverlaySource*> overlays,
                    FrameHook beforeFrame, DesktopOptions options = {});
    ~DesktopFrontend();
    DesktopFrontend(const DesktopFrontend&) = delete;
    DesktopFrontend& operator=(const DesktopFrontend&) = delete;

    // True when a display can be opened (an X or Wayland display is set and SDL can use it).
    static bool DisplayAvailable();

    // Runs frames at the engine's target frame rate until the window is closed.
    int Run();
    // One frame: events, the engine, and drawing when the picture changed. False once the window closed.
    bool Step(double dt);
    // Writes the frame on screen as PNG.
    bool SaveScreenshot(const std::string& path);

    // The texts of the last frame, with their boxes, sizes and colours.
    const std::vector<DrawnText>& LastTexts() const;
    // The pictures of the last frame that are not backdrops (icons, coins), with their boxes.
    const std::vector<DrawnPicture>& LastPictures() const;
    // The window's size in drawable pixels, and how many frames reached the screen so far (a frame
    // whose picture equals the one shown is not drawn again).
    int Width() const;
    int Height() const;
    long FramesDrawn() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace frontends
