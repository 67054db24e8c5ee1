#include "frontends/console/ConsoleFrontend.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "frontends/console/ScreenText.h"

namespace frontends {

namespace {

// Lines of standard input, read on a thread of their own so frames keep running while a person types.
class LineReader {
  public:
    explicit LineReader(std::istream& in) : _thread([this, &in] { read(in); }) {}
    ~LineReader() { _thread.detach(); }  // a blocked read of a terminal cannot be interrupted

    // The next line if one is there; `ended` tells whether the input is finished.
    bool Next(std::string& line, bool& ended) {
        // The lock covers both the look at the queue and the look at _ended, so the reader thread
        // cannot add a line or finish between them.
        std::lock_guard lock(_mutex);
        // The end is reported only once the queue is drained; lines read before the input closed
        // are still handed out first.
        ended = _ended && _lines.empty();
        if (_lines.empty())
            return false;
        line = std::move(_lines.front());
        _lines.pop_front();
        return true;
    }

  private:
    // Body of the reader thread. It waits for input without holding the mutex and locks only to
    // store a line, so Next never waits for someone to type.
    void read(std::istream& in) {
        std::string line;
        while (std::getline(in, line)) {
            std::lock_guard lock(_mutex);
            _lines.push_back(line);
        }
        std::lock_guard lock(_mutex);
        _ended = true;
    }

    std::mutex _mutex;
    std::deque<std::string> _lines;
    bool _ended = false;
    // Declared last because members are built in this order: the thread starts in the constructor
    // and uses the mutex, the queue and the flag at once.
    std::thread _thread;
};

// What is left of the line after the words already read, without its leading spaces. After "type
// Name  two words" and the reading of Name it gives "two words"; inner and trailing spaces stay.
std::string restOf(std::istringstream& words) {
    std::string rest;
    std::getline(words, rest);
    const auto start = rest.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : rest.substr(start);
}

}  // namespace

ConsoleFrontend::ConsoleFrontend(engine::Engine& engine, std::vector<platform::OverlaySource*> overlays,
                                 FrameHook beforeFrame)
    : _engine(engine), _overlays(std::move(overlays)), _beforeFrame(std::move(beforeFrame)) {}

const char* ConsoleFrontend::Help() {
    return "commands: show | tap NODE | press BUTTON | type INPUT TEXT | slide SLIDER VALUE |\n"
           "          act ACTION | fill FIELD TEXT (for what a service shows on top) |\n"
           "          wait SECONDS | waitfor TEXT | timeout SECONDS (for waitfor) | frames N | help | quit\n";
}

// The first source in list order that shows something wins, both for what is printed and for where
// act and fill go. `view` may be null when only the source matters.
platform::OverlaySource* ConsoleFrontend::showingOverlay(std::optional<platform::OverlayView>* view) {
    for (auto* source : _overlays) {
        auto current = source->CurrentOverlay();
        if (current) {
            if (view)
                *view = std::move(current);
            return source;
        }
    }
    return nullptr;
}

std::string ConsoleFrontend::Screen() {
    std::string text = _engine.CurrentScene() ? RenderScene(*_engine.CurrentScene()) : "== (no screen) ==\n";
    std::optional<platform::OverlayView> view;
    if (showingOverlay(&view))
        text += RenderOverlay(*view);
    return text;
}

void ConsoleFrontend::frame(double dt) {
    if (_beforeFrame)
        _beforeFrame(dt);
    _engine.RunFrame(dt);
    _engine.TakeSounds();            // the console is silent
    _engine.TakeClipboardRequest();  // and has no clipboard: the text shows in its popup
}

// Handles one input line. Refused makes Run end with exit code 1 but does not stop it; Quit leaves
// the loop. Blank lines and lines starting with '#' do nothing, which lets scripts carry remarks.
ConsoleFrontend::Result ConsoleFrontend::execute(const std::string& line, std::ostream& out) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command.empty() || command[0] == '#')
        return Result::Done;

    const bool covered = showingOverlay() != nullptr;
    auto refuse = [&](const std::string& why) {
        out << "! " << why << "\n";
        return Result::Refused;
    };
    // Turns the engine's answer into a result. An overlay is reported first, whatever `taken`
    // says.
    auto screenInput = [&](bool taken, const std::string& what) {
        if (covered)
            return refuse("something covers the screen; use act/fill");
        return taken ? Result::Done : refuse("nothing took " + what);
    };

    if (command == "quit" || command == "exit")
        return Result::Quit;
    if (command == "help") {
        out << Help();
        return Result::Done;
    }
    if (command == "show") {
        // Remembered as the printed screen, so the next list of changes is measured against it.
        _shownScreen = Screen();
        out << _shownScreen;
        _printed = true;
        return Result::Done;
    }
    // As in the window: what a popup or the loading indicator covers takes no input.
    auto coveredBy = [&](const std::string& name) -> std::optional<Result> {
        if (covered)
            return screenInput(false, name);
        // Has to be asked before the engine is called, since a tap that was already delivered
        // could not be taken back. An empty result means the command may go ahead; that includes a
        // name without an active node, where the engine call's own answer decides.
        engine::Scene* scene = _engine.CurrentScene();
        if (const engine::Node* cover = scene != nullptr ? CoveringNode(*scene, name) : nullptr)
            return refuse(name + " is covered by " + cover->name());
        return std::nullopt;
    };
    if (command == "tap" || command == "press") {
        // The whole rest of the line is the name, so it may contain spaces. "type" and "slide"
        // read a single word instead, because more arguments follow.
        std::string name = restOf(words);
        if (auto refused = coveredBy(name))
            return *refused;
        const bool taken = command == "tap" ? _engine.Tap(name) : _engine.Press(name);
        return screenInput(taken, name);
    }
    if (command == "type") {
        std::string name;
        words >> name;
        if (auto refused = coveredBy(name))
            return *refused;
        return screenInput(_engine.Type(name, restOf(words)), name);
    }
    if (command == "slide") {
        std::string name;
        float value = 0;
        if (!(words >> name >> value))
            return refuse("usage: slide SLIDER VALUE");
        if (auto refused = coveredBy(name))
            return *refused;
        return screenInput(_engine.Slide(name, value), name);
    }
    if (command == "act" || command == "fill") {
        auto* source = showingOverlay();
        if (source == nullptr)
            return refuse("nothing is shown on top of the screen");
        std::string id;
        words >> id;
        if (command == "act") {
            source->Activate(id);
        } else {
            source->SetField(id, restOf(words));
        }
        return Result::Done;
    }
    if (command == "wait") {
        double seconds = 0;
        if (!(words >> seconds) || seconds < 0)
            return refuse("usage: wait SECONDS");
        _waitSeconds = seconds;
        return Result::Done;
    }
    if (command == "waitfor") {
        _waitText = restOf(words);
        // A waitfor uses the same countdown as a plain wait, here as its deadline. A later
        // "timeout" changes only the waitfor commands after it.
        _waitSeconds = _waitForLimit;
        return Result::Done;
    }
    if (command == "timeout") {
        double seconds = 0;
        // Zero is refused here though "wait" accepts it: with a limit of 0 a waitfor would never
        // count as waiting, and its text would not be looked for.
        if (!(words >> seconds) || seconds <= 0)
            return refuse("usage: timeout SECONDS");
        _waitForLimit = seconds;
        return Result::Done;
    }
    if (command == "frames") {
        int n = 0;
        if (!(words >> n) || n < 0)
            return refuse("usage: frames N");
        // These frames run back to back without sleeping, so "frames 30" advances the app by one
        // second of frame time almost at once. The loop then adds its usual frame.
        for (int i = 0; i < n; ++i)
            frame(1.0 / 30);
        return Result::Done;
    }
    return refuse("unknown command '" + command + "'; type help");
}

// The printing flag stays set until a print really happens, so output held back by a wait or by a
// screen without a frame of its own is delayed, not lost.
int ConsoleFrontend::Run(std::istream& in, std::ostream& out) {
    using Clock = std::chrono::steady_clock;
    LineReader reader(in);
    auto last = Clock::now();
    std::string shownScene;
    std::string sceneAfterLastFrame;
    auto lastPrint = Clock::now();
    bool printAfterFrame = true;
    _shownScreen.clear();

    for (;;) {
        // Read anew each turn, so a changed target rate takes effect at the next frame; zero or
        // less falls back to 30.
        const int rate = _engine.targetFrameRate > 0 ? _engine.targetFrameRate : 30;
        const auto frameLength = std::chrono::duration<double>(1.0 / rate);

        // Taken before a command is read, so a wait set in this turn starts counting in the next
        // one and is not charged for time that passed before it.
        const bool waiting = _waitSeconds > 0;
        // Commands wait for the first frame, which builds the first screen.
        if (!waiting && _engine.frameCount() > 0) {
            std::string line;
            bool ended = false;
            if (reader.Next(line, ended)) {
                _printed = false;
                const Result r = execute(line, out);
                if (r == Result::Quit)
                    break;
                if (r == Result::Refused)
                    _failed = true;
                // "show" has just printed the whole screen; anything else shows what it changed.
                printAfterFrame = !_printed;
                if (_printed)
                    out << "> " << std::flush;
            } else if (ended) {
                break;
            }
        }

        const auto now = Clock::now();
        const double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        frame(dt);

        if (waiting) {
            _waitSeconds -= dt;
            // The text is looked for before the deadline is checked, so a text that appears in the
            // very last frame still counts as found.
            if (!_waitText.empty() && Screen().find(_waitText) != std::string::npos) {
                _waitSeconds = 0;
                _waitText.clear();
                printAfterFrame = true;
            } else if (_waitSeconds <= 0) {
                if (!_waitText.empty()) {
                    out << "! timed out waiting for '" << _waitText << "'\n";
                    _failed = true;
                    _waitText.clear();
                }
                _waitSeconds = 0;
                printAfterFrame = true;
            }
        }

        // A person should see a new screen, or a change on top of it (a service's screen, a popup),
        // as soon as it appears; other changes (a rolling number, a countdown) at most about once a
        // second, so they do not flood the terminal.
        const std::string scene = _engine.CurrentSceneName();
        // A screen loaded at the end of this frame has not run a frame of its own yet (its labels
        // still hold their layout texts): it is printed after its first frame.
        const bool sceneHadAFrame = scene == sceneAfterLastFrame;
        sceneAfterLastFrame = scene;
        const std::string screen = Screen();
        const bool newScene = scene != shownScene;
        const bool changed = screen != _shownScreen;
        if (!printAfterFrame && changed && (newScene || now - lastPrint > std::chrono::seconds(1)))
            printAfterFrame = true;
        // When a frame loads screen B after A, the names differ and nothing is printed; after the
        // next frame they match and B is printed whole.
        if (printAfterFrame && _waitSeconds <= 0 && (sceneHadAFrame || !newScene)) {
            // A new screen is printed whole; on the same screen only the lines that changed.
            if (newScene)
                out << screen;
            else
                out << ScreenChanges(_shownScreen, screen);
            out << "> " << std::flush;
            _shownScreen = screen;
            shownScene = scene;
            lastPrint = now;
            printAfterFrame = false;
        }

        // Measured from the start of the frame, so work is part of its length: at 30 frames a
        // second, 10 ms of work leaves about 23 ms of sleep. A frame that took longer is followed
        // at once by the next.
        std::this_thread::sleep_until(now + std::chrono::duration_cast<Clock::duration>(frameLength));
    }
    out << "\n";
    return _failed ? 1 : 0;
}

}  // namespace frontends
