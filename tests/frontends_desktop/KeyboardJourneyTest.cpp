// A player who uses only the keyboard: signs up, logs in, spins the wheel (sitting through the ad)
// and bets on High-Low, every step a key event pushed into the real window's queue.
#include <chrono>

#include "DesktopFixture.h"
#include "app/highlow/HighLowHandler.h"
#include "app/wheel/WheelScript.h"

using app::highlow::HighLowHandler;
using app::wheel::WheelScript;

namespace {

using namespace std::chrono_literals;

class KeyboardJourneyTest : public DesktopTest {
  protected:
    adapters::LocalAdSettings adSettings() {
        adapters::LocalAdSettings s;
        s.FillRate = 1.0;
        s.LoadTime = 0ms;
        s.InitializeTime = 0ms;
        s.MinimumViewingTime = 5s;
        return s;
    }

    // The house ads, a real overlay of the window, instead of the fake ad service.
    void installPlatform() override {
        platform::Platform p = Wire(kAllServices);
        p.ads = &adNetwork;
        platform::Install(p);
    }

    // Frames of the window until `cond` holds (with a deadline).
    bool StepUntil(frontends::DesktopFrontend& window, const std::function<bool()>& cond, int frames = 600) {
        for (int i = 0; i < frames; ++i) {
            if (cond())
                return true;
            if (!window.Step(1.0 / 30))
                return false;
            std::this_thread::sleep_for(1ms);  // lets workers reply
        }
        return cond();
    }
    void Steps(frontends::DesktopFrontend& window, int n = 2) {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(window.Step(1.0 / 30));
    }
    std::string Focused() {
        engine::Node* node = driver->focusedNode();
        if (node == nullptr)
            return {};
        return node->name();
    }
    // Tabs forward until the named node has the focus; false when a full round did not reach it.
    bool TabTo(frontends::DesktopFrontend& window, const std::string& name) {
        for (int i = 0; i < 30 && Focused() != name; ++i) {
            PressKey(SDLK_TAB);
            if (!window.Step(1.0 / 30))
                return false;
        }
        return Focused() == name;
    }
    std::string Shown(frontends::DesktopFrontend& window, const std::string& where) {
        for (const auto& t : window.LastTexts()) {
            if (t.where == where)
                return t.text;
        }
        return {};
    }

    testsupport::ScriptedRandom adRandom{5};
    adapters::LocalAdNetwork adNetwork{clock, adRandom, adSettings()};
};

TEST_F(KeyboardJourneyTest, SignUpLogInSpinBetShareAndBuyWithKeysOnly) {
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    OpenAuthentication();
    frontends::DesktopFrontend window(driver.engine(), {&adNetwork}, {}, {360, 640, "keyboard", false});
    Steps(window);

    // The first start's privacy popup: Escape does not give consent, Enter does.
    ASSERT_TRUE(driver.Visible("PrivacyPopup"));
    PressKey(SDLK_ESCAPE);
    Steps(window);
    ASSERT_TRUE(driver.Visible("PrivacyPopup"));
    PressKey(SDLK_RETURN);
    Steps(window);
    ASSERT_FALSE(driver.Visible("PrivacyPopup"));

    // Sign-up: Tab through the fields in reading order; the e-mail is corrected with caret keys and
    // goes through the clipboard once; the password is masked per character.
    PressKey(SDLK_TAB);
    Steps(window, 1);
    ASSERT_EQ(Focused(), "FullNameInput");
    TypeText("Ann Lee");
    PressKey(SDLK_TAB);
    TypeText("an@example.com");
    PressKey(SDLK_HOME);
    PressKey(SDLK_RIGHT);
    TypeText("n");
    PressKey(SDLK_a, KMOD_LCTRL);
    PressKey(SDLK_x, KMOD_LCTRL);
    Steps(window, 1);
    EXPECT_EQ(driver.scene().FindNode("EmailInput")->GetComponent<engine::InputField>()->text, "");
    PressKey(SDLK_v, KMOD_LCTRL);
    PressKey(SDLK_TAB);
    TypeText("ééééé1");
    Steps(window, 1);
    EXPECT_EQ(driver.scene().FindNode("EmailInput")->GetComponent<engine::InputField>()->text,
              "ann@example.com");
    EXPECT_EQ(driver.scene().FindNode("PasswordInput")->GetComponent<engine::InputField>()->text, "ééééé1");
    EXPECT_EQ(Shown(window, "PasswordInput"), "******");
    if (KeepingScreenshots()) {
        EXPECT_TRUE(window.SaveScreenshot((Folder() / "keyboard-signup.png").string()));
    }
    PressKey(SDLK_RETURN);
    ASSERT_TRUE(StepUntil(window, [&] { return Scene() == "LoginScene"; }));
    EXPECT_EQ(backend.auth.DisplayNameOf("ann@example.com"), "Ann Lee");

    // Log in once the address is verified; the reminder popup closes with Enter.
    ASSERT_TRUE(StepUntil(window, [&] { return PopupShown(); }));
    PressKey(SDLK_RETURN);
    Steps(window);
    ASSERT_FALSE(PopupShown());
    backend.auth.SetVerified("ann@example.com", true);
    ASSERT_TRUE(TabTo(window, "EmailInput"));
    Steps(window, 1);
    EXPECT_EQ(driver.scene().FindNode("EmailInput")->GetComponent<engine::InputField>()->text,
              "ann@example.com")
        << "filled in after the sign-up";
    PressKey(SDLK_TAB);
    TypeText("ééééé1");
    PressKey(SDLK_RETURN);
    ASSERT_TRUE(StepUntil(window, [&] { return Scene() == "MainScene" && !Spinning(); }));
    ASSERT_TRUE(StepUntil(window, [&] { return adNetwork.CurrentOverlay() == std::nullopt; }));
    while (PopupShown()) {
        PressKey(SDLK_RETURN);
        Steps(window);
    }

    // Spin: the wheel takes the focus like a button; the ad shows its countdown, Escape closes it only
    // once it can be closed.
    ASSERT_TRUE(StepUntil(window, [&] { return driver.scene().FindNode("Wheel") != nullptr; }));
    ASSERT_TRUE(TabTo(window, "Wheel"));
    if (KeepingScreenshots()) {
        EXPECT_TRUE(window.SaveScreenshot((Folder() / "keyboard-wheel.png").string()));
    }
    const int before = player.wallet.balance;
    random.PushInt(1);  // the interstitial
    economy.NextSpin(40);
    random.PushInt(2);
    random.PushFloat(60.0f);
    PressKey(SDLK_RETURN);
    ASSERT_TRUE(StepUntil(
        window, [&] { return adNetwork.CurrentOverlay().has_value(); }, 30));
    PressKey(SDLK_ESCAPE);
    Steps(window);
    ASSERT_TRUE(adNetwork.CurrentOverlay().has_value()) << "the countdown still runs";
    clock.Advance(5s);
    Steps(window);
    PressKey(SDLK_ESCAPE);
    auto wheel = driver.scene().FindFirst<WheelScript>();
    ASSERT_TRUE(StepUntil(
        window, [&] { return !adNetwork.CurrentOverlay() && !wheel->IsSpinning() && PopupShown(); }));
    EXPECT_EQ(PopupText(), "You won 40 coins");
    PressKey(SDLK_RETURN);
    Steps(window);
    EXPECT_FALSE(PopupShown());
    EXPECT_EQ(player.wallet.balance, before + 40);

    // High-Low: the tab bar leads there; the stake is typed, the slider stays at 2, HI is pressed.
    ASSERT_TRUE(TabTo(window, "NavHighLowButton"));
    PressKey(SDLK_RETURN);
    ASSERT_TRUE(StepUntil(window, [&] { return Scene() == "HighLowScene"; }));
    ASSERT_TRUE(TabTo(window, "MultiplierSlider"));
    PressKey(SDLK_RIGHT);
    PressKey(SDLK_LEFT);
    PressKey(SDLK_TAB);
    Steps(window, 1);
    ASSERT_EQ(Focused(), "AmountInput");
    TypeText("6a0");  // the field keeps the digits
    Steps(window, 1);
    EXPECT_EQ(driver.scene().FindFirst<HighLowHandler>()->amountInputField->text, "60");
    PressKey(SDLK_TAB);
    Steps(window, 1);
    ASSERT_EQ(Focused(), "HalfStakeButton");
    PressKey(SDLK_RETURN);  // half of 60
    Steps(window, 1);
    EXPECT_EQ(driver.scene().FindFirst<HighLowHandler>()->amountInputField->text, "30");
    EXPECT_EQ(driver.Text("StakePreview"), "A win pays 60 coins \u00b7 47.5% chance");
    ASSERT_TRUE(TabTo(window, "HighButton"));
    random.PushInt(1);  // no ad
    for (int i = 0; i < 60; ++i)
        random.PushInt(1000 + i);
    economy.NextNumber(6000);  // above the border of multiplier 2: the high bet wins twice the stake
    const int staked = player.wallet.balance;
    PressKey(SDLK_RETURN);
    ASSERT_TRUE(StepUntil(
        window, [&] { return PopupShown(); }, 200));
    EXPECT_EQ(PopupText(), "You won 60");
    EXPECT_EQ(player.wallet.balance, staked - 30 + 60);
    PressKey(SDLK_RETURN);
    Steps(window);
    EXPECT_FALSE(PopupShown());

    // Referrals: Copy puts the code on the clipboard, Share a ready message with it.
    ASSERT_TRUE(TabTo(window, "NavReferralButton"));
    PressKey(SDLK_RETURN);
    ASSERT_TRUE(StepUntil(window, [&] { return Scene() == "ReferrerScene"; }));
    const std::string code = player.referralCode;
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(TabTo(window, "CopyCodeButton"));
    PressKey(SDLK_SPACE);
    ASSERT_TRUE(StepUntil(window, [&] { return PopupShown(); }));
    EXPECT_EQ(driver.engine().lastCopied(), code);
    char* clipboard = SDL_GetClipboardText();
    EXPECT_EQ(std::string(clipboard ? clipboard : ""), code) << "on the system clipboard";
    SDL_free(clipboard);
    PressKey(SDLK_RETURN);
    Steps(window);
    EXPECT_FALSE(PopupShown());
    ASSERT_TRUE(TabTo(window, "ShareCodeButton"));
    PressKey(SDLK_SPACE);
    ASSERT_TRUE(StepUntil(window, [&] { return PopupShown(); }));
    EXPECT_NE(driver.engine().lastCopied().find(code), std::string::npos);
    EXPECT_NE(PopupText().find("enter my code " + code), std::string::npos) << PopupText();
    PressKey(SDLK_RETURN);
    Steps(window);

    // A purchase: the buy button, the confirmation's OK by Enter, the message that it is on.
    ASSERT_TRUE(TabTo(window, "NavPowerupButton"));
    PressKey(SDLK_RETURN);
    ASSERT_TRUE(StepUntil(window, [&] { return Scene() == "PowerupScene"; }));
    economy.SetBalance(500);  // enough for the x1.1, on the server and as the device saw it last
    player.wallet.balance = 500;
    ASSERT_TRUE(TabTo(window, "BuyMultiplier11Button"));
    PressKey(SDLK_SPACE);
    ASSERT_TRUE(StepUntil(window, [&] { return driver.Visible("PopupWithCancel"); }));
    const int beforePurchase = player.wallet.balance;
    PressKey(SDLK_RETURN);
    ASSERT_TRUE(StepUntil(window, [&] { return PopupShown(); }));
    EXPECT_EQ(PopupText().rfind("Your x1.1 powerup is on", 0), 0u) << PopupText();
    EXPECT_EQ(player.wallet.balance, beforePurchase - 200);
    EXPECT_TRUE(driver.Visible("PowerupBadge")) << "the top bar shows it";
    PressKey(SDLK_RETURN);
    Steps(window);
    EXPECT_FALSE(PopupShown());
}

}  // namespace
