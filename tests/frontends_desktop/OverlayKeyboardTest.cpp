// The services' overlays with the keyboard: fields edited and masked per character, Enter for the
// page's main action, Escape to close, and a long list that scrolls to the focus under a fixed bar.
#include <chrono>
#include <thread>

#include "DesktopFixture.h"
#include "adapters/surveys/SurveyBank.h"

namespace {

using namespace std::chrono_literals;

// Shared helpers for driving a window with keys and then reading what it drew, found by the name
// of the place where each text stands.
class OverlayKeyboardTest : public DesktopTest {
  protected:
    // Returns the first text drawn at that place in the last frame, or null if there is none. The
    // pointer leads into the window's record, so the tests look a text up again after stepping.
    const frontends::DrawnText* drawn(frontends::DesktopFrontend& window, const std::string& where) {
        for (const auto& t : window.LastTexts()) {
            if (t.where == where)
                return &t;
        }
        return nullptr;
    }
    // Runs frames so that earlier input shows in the record. A failed step ends this helper but
    // not the test that called it.
    void steps(frontends::DesktopFrontend& window, int n = 2) {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(window.Step(1.0 / 30));
    }
};

TEST_F(OverlayKeyboardTest, TheAccountPickerIsFilledAndSubmittedWithKeys) {
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    testsupport::FakeIdentityClient identity;
    identity.AddAccount("ann@example.com", "Ann Lee", "secret-1");
    adapters::signin::AccountPicker picker(identity, storage, keyStore, "/data/accounts.json");
    platform::SignInConfiguration c;
    c.RequestIdToken = true;
    c.RequestEmail = true;
    c.WebClientId = "000000000000-00000000000000000000000000000000.apps.localhost";
    picker.SetConfiguration(c);
    Open("MainScene");
    frontends::DesktopFrontend window(driver.engine(), {&picker}, {}, {450, 800, "picker", false});

    auto signIn = picker.SignIn();
    steps(window);
    // With no account remembered, a sign-in starts on the page for adding one.
    ASSERT_EQ(picker.CurrentOverlay()->Title, "Add an account");
    // The first Tab puts the focus on the email field and the second on the password.
    PressKey(SDLK_TAB);
    TypeText("ann@example.com");
    PressKey(SDLK_TAB);
    // Each é takes two bytes in UTF-8, so masking by bytes would draw ten stars instead of five.
    TypeText("ééééé");
    steps(window);
    ASSERT_NE(drawn(window, "password"), nullptr);
    EXPECT_EQ(drawn(window, "password")->text, "*****") << "one star per character";
    EXPECT_EQ(drawn(window, "email")->text, "ann@example.com");

    // Selects only the password, as the focus is there. The email typed before must survive for
    // the sign-in to succeed.
    PressKey(SDLK_a, KMOD_LCTRL);
    TypeText("secret-1");  // replaces the selection
    PressKey(SDLK_RETURN);
    steps(window);
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Sign-in finishes in real time, so this polls for up to 5 seconds. IsDone also covers
    // cancelled and failed ends, hence the separate check for completion before the result is
    // read.
    while (!signIn.IsDone() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(signIn.IsCompleted());
    EXPECT_EQ(signIn.Result().Email, "ann@example.com");

    // Escape closes the picker, which cancels its sign-in.
    auto closed = picker.SignIn();
    steps(window);
    ASSERT_TRUE(picker.CurrentOverlay().has_value());
    PressKey(SDLK_ESCAPE);
    steps(window);
    EXPECT_FALSE(picker.CurrentOverlay().has_value());
    EXPECT_TRUE(closed.IsCanceled());
}

TEST_F(OverlayKeyboardTest, ALongListScrollsToTheFocusWhileCloseStaysInPlace) {
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    testsupport::FakeClock wallClock;
    testsupport::ScriptedRandom wallRandom{3};
    adapters::SurveyWall wall(wallClock, wallRandom, adapters::DefaultSurveyBank(), {1s, 3600s, 1s, 1s, 6});
    platform::SurveyParams p;
    p.ApiKey = "6f1c2a7e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    p.OfferwallMode = true;
    p.RequestId = "player-1";
    wall.Initialize(p);
    for (int i = 0; i < 40 && wall.OfferTitles().size() < 6; ++i) {
        wallClock.Advance(1s);
        wall.Tick();
    }
    // The ids count from zero, so the sixth offer is needed for "open:5" to exist.
    ASSERT_EQ(wall.OfferTitles().size(), 6u);
    Open("MainScene");
    frontends::DesktopFrontend window(driver.engine(), {&wall}, {}, {360, 640, "surveys", false});
    wall.ShowSurveyPanel();
    steps(window);

    const std::string last = "open:5";
    ASSERT_NE(drawn(window, last), nullptr);
    // Both the viewport and the close button's position are copied before scrolling, to compare
    // with later frames.
    const frontends::Box viewport = *drawn(window, last)->viewport;
    // Without this precondition the test could pass on a list that never scrolled.
    ASSERT_GT(drawn(window, last)->ink.bottom(), viewport.bottom()) << "the last offer starts out of view";
    const float closeAt = drawn(window, "close")->ink.y;
    // One Tab for each of the six offers, which should bring the focus to the last.
    for (int i = 0; i < 6; ++i)
        PressKey(SDLK_TAB);
    steps(window, 3);
    const frontends::DrawnText* shown = drawn(window, last);
    EXPECT_GE(shown->ink.y, viewport.y);
    EXPECT_LE(shown->ink.bottom(), viewport.bottom()) << "scrolled into view";
    EXPECT_FLOAT_EQ(drawn(window, "close")->ink.y, closeAt) << "the close button does not move";

    PressKey(SDLK_RETURN);  // opens the focused survey
    steps(window);
    ASSERT_TRUE(wall.CurrentOverlay().has_value());
    // Only the start of the line is compared, so the survey may have any number of questions.
    EXPECT_EQ(wall.CurrentOverlay()->Lines.front().rfind("Question 1 of ", 0), 0u) << "the survey opened";
    // Escape on a question closes the whole wall and doesn't lead back to the list.
    PressKey(SDLK_ESCAPE);
    steps(window);
    EXPECT_FALSE(wall.CurrentOverlay().has_value());
}

}  // namespace
