/*
 * Runs the desktop window on a virtual X display and checks what it draws and how it answers
 * input. The window tests share one order: start the display, register and load a small scene,
 * build the window over the engine, then call Step for each frame. Results are read back from a
 * saved screenshot, from the count of drawn frames, or from the text boxes recorded while drawing.
 * Input goes through SDL's event queue, so a pushed event shows its effect after a later Step.
 * Without a display these tests skip; the sound cues at the end are checked from their samples and
 * need none.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <stb/stb_image.h>

#include "app/shell/Spin.h"
#include "engine/Engine.h"
#include "engine/SectorDisc.h"
#include "frontends/desktop/DesktopFrontend.h"
#include "support/Xvfb.h"

#include <SDL2/SDL.h>

#include <cstdio>

using app::shell::Spin;

namespace {

// Pixels are stored row by row from the top left, four bytes each.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    // The index is widened before it is multiplied and there is no bounds check, so x and y must
    // lie inside the picture. At (180, 185) in a picture 360 wide, i = (185 * 360 + 180) * 4 =
    // 267120; alpha is left out of the result.
    std::array<int, 3> At(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
};

// A file that cannot be read gives a picture without pixels, so callers check the size before they
// call At.
Picture Load(const std::string& path) {
    Picture p;
    int channels = 0;
    // The last argument asks for four channels whatever the file holds, which the index in At
    // relies on; channels receives the file's own count.
    unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 4);
    if (data) {
        // The pixels are copied because stb owns its buffer, which has to go back through
        // stbi_image_free.
        p.rgba.assign(data, data + static_cast<std::size_t>(p.width) * p.height * 4);
        stbi_image_free(data);
    }
    return p;
}

// A disc of two half sectors, red (0-180) and blue (180-360), with the pointer straight up.
void BuildDisc(engine::Scene& scene) {
    // The centre is (110 + 250, 300 + 250) = (360, 550) on the canvas; the sampling point of the
    // first test is derived from it.
    auto& wheel = scene.root().AddChild("Wheel", {110, 300, 500, 500});
    auto disc = wheel.AddComponent<engine::SectorDisc>();
    disc->sectors = {{0, 180, {220, 30, 30, 255}, "R"}, {180, 360, {30, 30, 220, 255}, "B"}};
    // 90 lies inside the red sector's 0 to 180, so an unturned disc has red under the pointer.
    disc->pointerDegrees = 90;
    auto& label = scene.root().AddChild("Title", {0, 80, 720, 100});
    label.AddComponent<engine::Text>()->text = "Spin";
}

TEST(DesktopRenderTest, DrawsTheDiscTurnedByItsAngleUnderAFixedPointer) {
    // The display is declared before the engine and the window, so it is destroyed after them and
    // outlives every use of it.
    testsupport::Xvfb display;
    if (!display.Available())
        GTEST_SKIP() << display.Problem();

    engine::Engine engine;
    engine.RegisterScene("Disc", BuildDisc);
    engine.LoadScene("Disc");
    frontends::DesktopFrontend window(engine, {}, {}, {360, 640, "test", false});
    ASSERT_TRUE(window.Step(1.0 / 30));

    // The process id keeps runs at the same time from writing into each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("desktop-render-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Pointer up over the red half; then turned half a turn, the blue half lies under it.
    const struct {
        float angle;
        std::array<int, 3> colour;
    } cases[] = {{0, {220, 30, 30}}, {180, {30, 30, 220}}};
    for (const auto& c : cases) {
        // Turns the node and leaves pointerDegrees alone, so a colour change under the pointer can
        // come only from the disc's own turn.
        engine.CurrentScene()->FindNode("Wheel")->angle = c.angle;
        ASSERT_TRUE(window.Step(1.0 / 30));
        const std::string file =
            (dir / ("disc-" + std::to_string(static_cast<int>(c.angle)) + ".png")).string();
        ASSERT_TRUE(window.SaveScreenshot(file));
        const Picture p = Load(file);
        // Both size checks come before At, which would read outside the pixels of a picture that
        // failed to load.
        ASSERT_EQ(p.width, 360);
        ASSERT_EQ(p.height, 640);
        // Canvas scale 0.5: the disc's centre is (180, 275) on screen, radius 125; sample just inside
        // the rim below the pointer.
        const auto pixel = p.At(180, 275 - 90);
        // Each channel may differ by 8, while red and blue differ by 190 in two channels, so the
        // wrong sector cannot pass.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(pixel[i], c.colour[i], 8) << "angle " << c.angle;
        // The frame is not blank: the title text and the background differ from the clear colour.
        EXPECT_NE(p.At(5, 5), p.At(180, 275 - 90));
    }
    // A failed ASSERT returns before this point, and the screenshots then stay on disk.
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(DesktopRenderTest, AStillScreenIsNotDrawnAgainAndAWideWindowLetterboxesTheCanvas) {
    testsupport::Xvfb display;
    if (!display.Available())
        GTEST_SKIP() << display.Problem();

    engine::Engine engine;
    engine.RegisterScene("Disc", BuildDisc);
    engine.LoadScene("Disc");
    // Twice as wide as the canvas's shape: the canvas keeps its shape, centred, at 640 / 1280.
    frontends::DesktopFrontend window(engine, {}, {}, {640, 640, "test", false});
    // Two frames go by before the count is taken, so drawing caused by opening the window is not
    // counted as a redraw.
    ASSERT_TRUE(window.Step(1.0 / 30));
    ASSERT_TRUE(window.Step(1.0 / 30));
    const long drawn = window.FramesDrawn();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(window.Step(1.0 / 30));
    EXPECT_EQ(window.FramesDrawn(), drawn) << "nothing changed, nothing drawn";
    engine.CurrentScene()->FindNode("Wheel")->angle = 30;
    ASSERT_TRUE(window.Step(1.0 / 30));
    EXPECT_EQ(window.FramesDrawn(), drawn + 1) << "a turn of the wheel is drawn";

    // The canvas is 360 wide at scale 0.5, so left = (640 - 360) / 2 = 140 and right = 500.
    const float left = (640 - 720 * 0.5f) / 2, right = left + 720 * 0.5f;
    bool sawTitle = false;
    for (const auto& t : window.LastTexts()) {
        EXPECT_GE(t.ink.x, left) << t.text;
        EXPECT_LE(t.ink.right(), right) << t.text;
        sawTitle = sawTitle || t.text == "Spin";
    }
    EXPECT_TRUE(sawTitle);
}

TEST(DesktopRenderTest, TheWindowOpensAtASizeThatFitsItsScreen) {
    // The sizing rule: what fits stays; what does not keeps its shape inside the usable area.
    const struct {
        // The table shows a margin of 64 on the usable height. For 1366 x 728 that leaves 664, and
        // 664 * 450 / 800 = 373.5, cut to 373. For 640 x 480 it would leave 416 x 234 in height
        // and width, below the smallest window, so 270 x 480 is used.
        int width, height, usableWidth, usableHeight, fitWidth, fitHeight;
    } cases[] = {
        {450, 800, 1920, 1080, 450, 800},  // fits
        {450, 800, 1366, 728, 373, 664},   // a laptop's screen less its panel
        {1080, 1920, 1200, 2000, 1080, 1920},
        {450, 800, 640, 480, 270, 480},  // never below the smallest window
    };
    for (const auto& c : cases) {
        int w = c.width, h = c.height;
        // Width and height go in as the wish and come back as the fitted size, hence the copies of
        // the constant row.
        frontends::FitWindowToScreen(w, h, c.usableWidth, c.usableHeight);
        EXPECT_EQ(w, c.fitWidth) << c.usableWidth << "x" << c.usableHeight;
        EXPECT_EQ(h, c.fitHeight) << c.usableWidth << "x" << c.usableHeight;
    }

    // A real window on a 1366 x 768 screen, asked for the app's 450 x 800.
    testsupport::Xvfb display("1366x768x24");
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    engine::Engine engine;
    engine.RegisterScene("Disc", BuildDisc);
    engine.LoadScene("Disc");
    frontends::DesktopFrontend window(engine, {}, {}, {});
    ASSERT_TRUE(window.Step(1.0 / 30));
    EXPECT_LE(window.Height(), 768 - 64);
    // The ratio is compared with a tolerance because whole pixels cannot always hit 0.5625
    // exactly.
    EXPECT_NEAR(static_cast<double>(window.Width()) / window.Height(), 450.0 / 800.0, 0.01);
}

TEST(DesktopRenderTest, DecorationsRestWhileTheWindowIsLeftAloneOrUnfocused) {
    testsupport::Xvfb display;
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    engine::Engine engine;
    engine.RegisterScene("Screen", [](engine::Scene& s) {
        auto& coin = s.root().AddChild("Coin", {300, 300, 120, 120});
        coin.AddComponent<engine::Image>()->pictureId = "ui/coin";
        coin.AddComponent<Spin>();
    });
    engine.LoadScene("Screen");
    frontends::DesktopOptions options;
    options.idleSeconds = 0.3;
    frontends::DesktopFrontend window(engine, {}, {}, options);
    // Steps three frames and tells whether the coin's angle changed over them. It moves the window
    // on as well, so the order of the calls below matters.
    auto turned = [&] {
        const float before = engine.CurrentScene()->FindNode("Coin")->upAngle;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(window.Step(0.1));
        return engine.CurrentScene()->FindNode("Coin")->upAngle != before;
    };
    ASSERT_TRUE(window.Step(0.1));
    EXPECT_TRUE(turned()) << "a new screen's decoration turns";
    // This is real time, 400 ms against the limit of 0.3 s, whereas the seconds given to Step are
    // just the frame's length.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(window.Step(0.1));
    const long drawn = window.FramesDrawn();
    EXPECT_FALSE(turned()) << "left alone: it rests";
    EXPECT_EQ(window.FramesDrawn(), drawn) << "and nothing is drawn";
    EXPECT_TRUE(engine.animationsPaused);

    // Shift alone types no text, so the wake-up comes from the key event itself.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_LSHIFT;
    SDL_PushEvent(&key);
    EXPECT_TRUE(turned()) << "input wakes it";

    // The key press has just restarted the idle time, so it is the lost focus that has to stop the
    // coin here.
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&focus);
    EXPECT_FALSE(turned()) << "another window has the keyboard";
    focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    SDL_PushEvent(&focus);
    EXPECT_TRUE(turned());
}

}  // namespace

namespace {

// A mouse button event carries no modifier keys, so they are set in SDL's keyboard state, which
// stays as it is until the next call sets it. SDL copies a pushed event, so one variable serves
// for press and release.
void Click(int x, int y, Uint16 mod = KMOD_NONE) {
    SDL_SetModState(static_cast<SDL_Keymod>(mod));
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

// snprintf cuts text that does not fit the event's fixed buffer, so callers pass short strings.
void Type(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", utf8);
    SDL_PushEvent(&e);
}

TEST(DesktopRenderTest, AClickPutsTheCaretUnderThePointerAndShiftClickOrADragSelects) {
    testsupport::Xvfb display;
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    engine::Engine engine;
    std::shared_ptr<engine::InputField> field;
    // The scene builder runs during LoadScene and hands the field out through the captured
    // reference; the test then reads its text directly.
    engine.RegisterScene("Form", [&field](engine::Scene& s) {
        field = s.root().AddChild("Name", {60, 200, 600, 90}).AddComponent<engine::InputField>();
        field->text = "hello";
    });
    engine.LoadScene("Form");
    frontends::DesktopFrontend window(engine, {}, {}, {360, 640, "test", false});
    ASSERT_TRUE(window.Step(1.0 / 30));
    frontends::Box ink;
    for (const auto& t : window.LastTexts()) {
        if (t.where == "Name")
            ink = t.ink;
    }
    ASSERT_GT(ink.width, 0);
    const int y = static_cast<int>(ink.y + ink.height / 2);
    const struct {
        int x;
        Uint16 mod;
        const char* typed;
        const char* result;
    } steps[] = {
        {static_cast<int>(ink.x) + 1, KMOD_NONE, "X", "Xhello"},          // before the first letter
        {static_cast<int>(ink.right()) + 40, KMOD_NONE, "!", "Xhello!"},  // past the end
        {static_cast<int>(ink.x) - 2, KMOD_LSHIFT, "Y", "Y"},             // Shift: all selected
    };
    // The ink box was measured for "hello" and is not measured again. The 40 px past its right
    // edge leave room for the X typed in the first step, and the third step selects from the caret
    // after "!" back to the start.
    for (const auto& step : steps) {
        Click(step.x, y, step.mod);
        ASSERT_TRUE(window.Step(1.0 / 30));
        Type(step.typed);
        ASSERT_TRUE(window.Step(1.0 / 30));
        EXPECT_EQ(field->text, step.result) << step.typed;
    }
    // A drag from the start to past the end selects everything typed so far.
    SDL_SetModState(KMOD_NONE);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = static_cast<int>(ink.x) - 2;
    e.button.y = y;
    SDL_PushEvent(&e);
    // Clearing the whole union removes the button event's fields before the motion event is filled
    // in. No release is pushed, so Z replaces the selection while the button is still held.
    e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.state = SDL_BUTTON_LMASK;
    e.motion.x = static_cast<int>(ink.right()) + 100;
    e.motion.y = y;
    SDL_PushEvent(&e);
    ASSERT_TRUE(window.Step(1.0 / 30));
    Type("Z");
    ASSERT_TRUE(window.Step(1.0 / 30));
    EXPECT_EQ(field->text, "Z");
}

}  // namespace

#include "frontends/desktop/Sounds.h"

namespace {

TEST(SoundsTest, EachCueIsShortAudibleWithinRangeAndEndsSoftly) {
    for (const char* cue : {"win", "loss", "coin", "purchase", "notice"}) {
        SCOPED_TRACE(cue);
        const std::vector<int16_t> samples = frontends::SynthesizeCue(cue);
        ASSERT_FALSE(samples.empty());
        const double seconds = static_cast<double>(samples.size()) / frontends::kSoundRate;
        EXPECT_GT(seconds, 0.1);
        EXPECT_LT(seconds, 1.0) << "a cue, not a tune";
        int peak = 0;
        for (int16_t s : samples)
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_GT(peak, 8000) << "audible";
        EXPECT_LT(peak, 32000) << "headroom: never clipped";
        // No click at the end: the last few milliseconds have died away.
        int tail = 0;
        // The last 100 samples must stay below a twentieth of the peak: for a peak of 10000, below
        // 500.
        for (std::size_t i = samples.size() - 100; i < samples.size(); ++i)
            tail = std::max(tail, std::abs(static_cast<int>(samples[i])));
        EXPECT_LT(tail, peak / 20);
    }
    EXPECT_NE(frontends::SynthesizeCue("win"), frontends::SynthesizeCue("loss"));
    // A name that is not a cue gives no samples.
    EXPECT_TRUE(frontends::SynthesizeCue("fanfare").empty());
}

}  // namespace
