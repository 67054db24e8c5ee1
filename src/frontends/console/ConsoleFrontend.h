// The app without a display: prints the current screen as text, reads commands from a stream and
// runs frames in real time between them. A new screen is printed whole, after that only the lines
// that change ("+ " new, "- " gone); "show" prints the whole screen again. Serves people on a
// terminal and scripted end-to-end runs.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "platform/Overlay.h"

namespace frontends {

class ConsoleFrontend {
  public:
    // Called before every frame with its frame time (services that tick on the main thread).
    using FrameHook = std::function<void(double)>;

    ConsoleFrontend(engine::Engine& engine, std::vector<platform::OverlaySource*> overlays,
                    FrameHook beforeFrame = {});

    // Reads commands until "quit" or the end of the input. Returns 0, or 1 when a "waitfor" timed out
    // or a command was refused (so scripted runs fail loudly).
    int Run(std::istream& in, std::ostream& out);

    // The current screen and any overlay on top, as text.
    std::string Screen();

    static const char* Help();

  private:
    enum class Result { Done, Refused, Quit };
    Result execute(const std::string& line, std::ostream& out);
    void frame(double dt);
    platform::OverlaySource* showingOverlay(std::optional<platform::OverlayView>* view = nullptr);

    engine::Engine& _engine;
    std::vector<platform::OverlaySource*> _overlays;
    FrameHook _beforeFrame;

    // A pending wait: until a moment, or until the screen shows a text.
    double _waitSeconds = 0;
    std::string _waitText;
    double _waitForLimit = 20;  // the longest a scripted step may take
    bool _failed = false;
    // The screen as last printed (whole or as changes), and whether the command just run printed it.
    std::string _shownScreen;
    bool _printed = false;
};

}  // namespace frontends
