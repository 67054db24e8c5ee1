// Every registered screen, each popup kind on it and every page of the services' overlays, drawn at
// every allowed window size (the smallest, phone shapes, landscape laptop shapes, large): no text may
// be clipped by its box or the window, break inside a word, drawn below 14 px, stand against its
// background at a contrast below 4.5:1, or lie on a picture or another text of its popup or screen. The
// renderer records each text's box, size and colours as it draws; this reads the record, not the pixels.
#include <fmt/format.h>

#include <functional>
#include <vector>

#include "DesktopFixture.h"
#include "adapters/surveys/SurveyBank.h"
#include "app/shell/AccountMenuScript.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/IntroCards.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/Notices.h"

using app::shell::AccountMenuScript;
using app::shell::GameHandlerScript;

namespace {

using namespace std::chrono_literals;
using frontends::DrawnText;

// Boxes overlap when they share more than slack on both axes. With a slack of 1, a box ending at x
// = 100 does not overlap one starting at 99, but does overlap one starting at 98.
bool overlap(const frontends::Box& a, const frontends::Box& b, float slack) {
    return a.x + slack < b.right() && b.x + slack < a.right() && a.y + slack < b.bottom() &&
           b.y + slack < a.bottom();
}

// Works in two passes: the first compares positions within a layer, the second judges each text
// alone. It returns one message per finding, so a single text can appear several times, and an
// empty list means nothing was found.
std::vector<std::string> problemsOf(const std::vector<DrawnText>& texts,
                                    const std::vector<frontends::DrawnPicture>& pictures, int width,
                                    int height) {
    constexpr float slack = 1.0f;  // a pixel of rounding
    std::vector<std::string> problems;
    // Within one layer (the screen, or a popup), no text lies on a picture or on another text.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const DrawnText& t = texts[i];
        // These texts are left out of the position checks only; the second loop still checks their
        // size, contrast and height.
        if (t.turned || t.scrollsSideways || t.viewport)
            continue;
        for (const auto& picture : pictures) {
            // A popup covers the screen on purpose, so boxes of different layers are not compared.
            if (picture.layer == t.layer && overlap(t.ink, picture.box, slack))
                problems.push_back(fmt::format("\"{}\" ({}) lies on the picture {}", t.text.substr(0, 40),
                                               t.where, picture.where));
        }
        // Starting at i + 1 visits each pair once and never compares a text with itself.
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const DrawnText& u = texts[j];
            // Two texts recorded for the same node are not held against each other.
            if (u.turned || u.scrollsSideways || u.viewport || u.layer != t.layer || u.where == t.where)
                continue;
            if (overlap(t.ink, u.ink, slack))
                problems.push_back(fmt::format("\"{}\" ({}) lies on \"{}\" ({})", t.text.substr(0, 40),
                                               t.where, u.text.substr(0, 40), u.where));
        }
    }
    for (const DrawnText& t : texts) {
        const std::string what = fmt::format("\"{}\" ({})", t.text.substr(0, 40), t.where);
        // The small allowance absorbs float rounding after scaling: 13.995 passes and 13.9 is
        // reported.
        if (t.pixelSize < 14.0f - 0.01f)
            problems.push_back(fmt::format("{} is {:.1f} px high", what, t.pixelSize));
        if (t.contrast < 4.5)
            problems.push_back(fmt::format("{} has a contrast of {:.2f} to rgb({}, {}, {})", what, t.contrast,
                                           t.background.r, t.background.g, t.background.b));
        // Being too wide is accepted for a text that scrolls sideways, being too high is not. A
        // text 121.5 wide in a box of 120 exceeds it by more than the slack of 1 and is reported.
        const bool wider = t.ink.width > t.box.width + slack && !t.scrollsSideways;
        if (wider || t.ink.height > t.box.height + slack || t.brokenWord)
            problems.push_back(fmt::format("{} is clipped by its box: {:.0f} x {:.0f} in {:.0f} x {:.0f}{}",
                                           what, t.ink.width, t.ink.height, t.box.width, t.box.height,
                                           t.brokenWord ? ", a word cut" : ""));
        // A list that scrolls may show part of a text at its edges; everything else lies on screen.
        if (!t.viewport && !t.scrollsSideways &&
            (t.ink.x < -slack || t.ink.y < -slack || t.ink.right() > width + slack ||
             t.ink.bottom() > height + slack))
            problems.push_back(fmt::format("{} runs over the window's edge", what));
    }
    return problems;
}

// Supplies the states the test walks through. Popup checks start from a state cleared by
// hidePopups, while overlay checks build on one another and must run in the order of their list.
class LegibilityTest : public DesktopTest {
  protected:
    // The base is set up first, so the long values given here are not overwritten by its own
    // preparation.
    void SetUp() override {
        DesktopTest::SetUp();
        adapters::LocalAdSettings settings;
        settings.FillRate = 1.0;
        settings.LoadTime = 0ms;
        settings.InitializeTime = 0ms;
        settings.MinimumViewingTime = 5s;
        // The overlays run on their own clock. Advancing it for a countdown leaves the screens'
        // clock alone, so the powerup below does not run out on the way.
        adNetwork = std::make_unique<adapters::LocalAdNetwork>(overlayClock, overlayRandom, settings);
        adapters::SurveyWallTiming timing{1s, 3600s, 1s, 1s, 6};
        wall = std::make_unique<adapters::SurveyWall>(overlayClock, overlayRandom,
                                                      adapters::DefaultSurveyBank(), timing);
        // A balance with many digits: the longest balance texts and stake hints.
        player.wallet.balance = 1234567;
        player.coinsPerEuro = 10000.0;  // the longest progress texts, with the value
        // A powerup running: the top bar's badge shows on every screen.
        player.wallet.powerup = app::models::PowerupType::Multiplier15;
        // The multiplier has to agree with the powerup type set above it.
        player.wallet.multiplier = 1.5f;
        // One second short of an hour, so that minutes and seconds both need two digits.
        player.wallet.powerupEnds = clock.LocalNow().AddSeconds(3599);
        player.referralCode = "KMN4PX";  // as the server names it: the Referrals screen shows it
        // The picker checks sign in with this first account, so its address and password must
        // match the ones entered there.
        identity.AddAccount("ann.lee-with-a-rather-long-address@example.com", "Ann Lee", "secret-1");
        identity.AddAccount("bo@example.com", "Bo Maximilian Grant-Everhart", "secret-2");
        makePicker("/data/accounts.json");
    }

    // Replaces the current picker. Each window is given the picker's pointer when it is built, so
    // a new picker serves the windows built after this call.
    void makePicker(const std::string& file) {
        picker = std::make_unique<adapters::signin::AccountPicker>(identity, storage, keyStore, file);
        platform::SignInConfiguration c;
        c.RequestIdToken = true;
        c.RequestEmail = true;
        c.WebClientId = "000000000000-00000000000000000000000000000000.apps.localhost";
        picker->SetConfiguration(c);
    }

    // One state to look at: enter runs before the frame is drawn and leave after it. An empty
    // leave means that hidePopups or the next check deals with what remains.
    struct Check {
        std::string name;
        std::function<void()> enter;  // brings the state about
        std::function<void()> leave;  // and undoes it
    };

    // Puts a screen back to no popup at all. The nodes are switched off directly, without the
    // handler's own closing, so the shell's popupOpen flag has to be cleared by hand as well.
    // Nodes that a screen does not have are skipped.
    void hidePopups() {
        for (const char* name : {"PopupBackground", "Popup", "PopupWithCancel", "PrivacyPopup", "RatingPopup",
                                 "AddressPopup", "LoadingBackground"}) {
            if (engine::Node* node = driver.scene().FindNode(name))
                node->SetActive(false);
        }
        context.shell.popupOpen = false;
    }

    // The popups a screen can show, with the longest texts the app gives them.
    std::vector<Check> popupChecks() {
        using Kind = PopupType;
        // The screen as it opens. This is also the one check that runs on a screen without the
        // shared popups.
        std::vector<Check> checks{{"plain", [] {}, [] {}}};
        for (int info : {1, 2, 3}) {
            checks.push_back({fmt::format("info{}", info),
                              [this, info] {
                                  // The handler is looked up when the check runs, and a scene
                                  // without one is simply drawn as it is.
                                  if (auto g = driver.scene().FindFirst<GameHandlerScript>())
                                      g->OpenInfoPopup(info);
                              },
                              [] {}});
        }
        const struct {
            const char* name;
            Kind kind;
            const char* text;
        } messages[] = {
            {"success", Kind::Success,
             "Your cashout request was sent. It can take up to 5 working days; write to support@example.com "
             "if it has not arrived by then."},
            {"warning", Kind::Warning, "You need to verify your email address"},
            {"error", Kind::Error,
             "There was an error while establishing connection. Please try again later"},
        };
        // Each row is captured by value because the table is gone once this method returns; the
        // texts it points to are literals and remain.
        for (const auto& m : messages) {
            checks.push_back({m.name, [this, m] { handler().ShowPopup(m.text, m.kind, 30); }, [] {}});
        }
        checks.push_back(
            {"confirm",
             [this] {
                 handler().ShowPopupWithCancel(
                     "Do you want to buy the x2 powerup for 1500 coins? It replaces the one you have.", [] {},
                     Kind::Warning, 30);
             },
             [] {}});
        checks.push_back({"privacy", [this] { handler().ShowPrivacyPolicyPopup(); }, [] {}});
        checks.push_back({"rating", [this] { handler().ShowRatingPopup(); }, [] {}});
        checks.push_back({"address",
                          [this] { handler().ShowAddressPopup("https://rewards.example.com/privacy"); },
                          [] {}});
        checks.push_back(
            {"reward", [this] { handler().ShowRewardPopup("You won 78 coins", 78, "52 + 26 bonus (x1.5)"); },
             [] {}});
        checks.push_back({"loss", [this] { handler().ShowLossPopup("Better luck next time!"); }, [] {}});
        // The first-run cards after the first (which every wheel screen here shows).
        for (const char* card : {"intro2", "intro3"}) {
            // Each check moves on by one card from wherever the previous one left off, so intro2
            // must come before intro3. hidePopups does not turn the cards back.
            checks.push_back({card,
                              [this] {
                                  if (auto cards = driver.scene().FindFirst<app::shell::IntroCards>())
                                      cards->Next();
                              },
                              [] {}});
        }
        // The longest error that also shows beside its field.
        checks.push_back(
            {"field-error",
             [this] { handler().ShowPopup("Pasword should contain 6 or more characters", Kind::Error, 30); },
             [] {}});
        checks.push_back({"notices",
                          [this] {
                              context.notices.Add("A friend's share: 1,250 bonus coins");
                              context.notices.Add(
                                  "Cashout granted: 10,055 coins, \u20ac1.01, to "
                                  "ann.lee-with-a-rather-long-address@example.com");
                              context.notices.Add(
                                  "Cashout paid: 10,055 coins, \u20ac1.01, reference CB-2027-0105-88421337");
                              context.notices.Add("Cashout rejected: 12,000 coins are back in your balance");
                              context.notices.Add("Support added 700 coins");
                              if (auto panel = driver.scene().FindFirst<app::shell::NoticesPanel>())
                                  panel->Open();
                          },
                          [this] {
                              // Closing the panel is not enough: the notices live in the context,
                              // which outlasts the scene, so the list is emptied too. Otherwise
                              // later screens would still hold these entries.
                              if (auto panel = driver.scene().FindFirst<app::shell::NoticesPanel>())
                                  panel->Close();
                              context.notices = app::shell::Notices{};
                          }});
        checks.push_back({"account",
                          [this] {
                              if (auto menu = driver.scene().FindFirst<AccountMenuScript>())
                                  menu->Open();
                          },
                          [this] {
                              if (auto menu = driver.scene().FindFirst<AccountMenuScript>())
                                  menu->Close();
                          }});
        // A popup over another: only the top one shows.
        checks.push_back({"privacy-address",
                          [this] {
                              // The order matters: the address popup has to open while the privacy
                              // popup is already showing.
                              handler().ShowPrivacyPolicyPopup();
                              handler().ShowAddressPopup("https://rewards.example.com/privacy");
                          },
                          [] {}});
        checks.push_back({"loading",
                          [this] {
                              // Nothing stops the circle in leave; its background is on the list
                              // that hidePopups switches off before the next state.
                              if (auto circle = driver.scene().FindFirst<app::shell::LoadingCircleScript>())
                                  circle->StartSpinning();
                          },
                          [] {}});
        return checks;
    }

    // Several rounds give callbacks that were posted while an earlier round was draining a chance
    // to run as well.
    void settle() {
        for (int i = 0; i < 3; ++i)
            base::mainQueue().Drain();
    }

    // Each page of the three services' overlays.
    std::vector<Check> overlayChecks() {
        // The checks form chains: a closable ad needs the countdown before it, the question needs
        // the wall left open, and the picker pages share one sign-in. Leaving out or moving one
        // changes what the following ones show.
        std::vector<Check> checks;
        // The counter only numbers the names; the ad network itself picks what each new ad shows.
        // One rewarded ad is added in the first round, which makes five ads and ten checks.
        for (int creative = 0; creative < 4; ++creative) {
            for (bool rewarded : {false, true}) {
                if (rewarded && creative > 0)
                    continue;
                const std::string name = fmt::format("ad{}{}", creative + 1, rewarded ? "-rewarded" : "");
                checks.push_back({name + "-countdown",
                                  [this, rewarded] {
                                      ad = rewarded ? adNetwork->CreateRewarded("unit-r")
                                                    : adNetwork->CreateInterstitial("unit-i");
                                      // The load's reply arrives through the main queue, so it is
                                      // drained before the ad is shown. One second of the five has
                                      // then passed, and the countdown is still running.
                                      ad->Load();
                                      settle();
                                      ad->Show();
                                      overlayClock.Advance(1s);
                                  },
                                  [] {}});
                // The ad is the one opened by the check before. With this advance 1 + 5 = 6
                // seconds have passed, beyond the minimum of 5, so it can be closed.
                checks.push_back({name + "-closable", [this] { overlayClock.Advance(5s); },
                                  [this] {
                                      adNetwork->Close();
                                      settle();
                                  }});
            }
        }
        checks.push_back(
            {"surveys-empty", [this] { wall->ShowSurveyPanel(); }, [this] { wall->Activate("close"); }});
        checks.push_back({"surveys-wall",
                          [this] {
                              platform::SurveyParams p;
                              p.ApiKey = "6f1c2a7e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
                              p.OfferwallMode = true;
                              p.RequestId = "player-1";
                              wall->Initialize(p);
                              // Offers appear as simulated time passes. The loop ends at six
                              // titles or after 40 simulated seconds, so a wall that stays short
                              // cannot hang the test.
                              for (int i = 0; i < 40 && wall->OfferTitles().size() < 6; ++i) {
                                  overlayClock.Advance(1s);
                                  wall->Tick();
                              }
                              wall->ShowSurveyPanel();
                          },
                          [] {}});
        checks.push_back({"surveys-question", [this] { wall->Activate("open:0"); }, [] {}});
        checks.push_back({"surveys-done",
                          [this] {
                              // Picks the first answer until the overlay's first action is no
                              // longer an answer, which is the closing page. The rfind call at
                              // position 0 is a test for the prefix, and ten rounds are the upper
                              // limit.
                              for (int i = 0;
                                   i < 10 && wall->CurrentOverlay() &&
                                   wall->CurrentOverlay()->Actions.front().Id.rfind("answer:", 0) == 0;
                                   ++i)
                                  wall->Activate("answer:0");
                          },
                          [this] { wall->Activate("close"); }});
        checks.push_back({"picker-add",
                          [this] {
                              // The task is kept in a member so that the sign-in stays open across
                              // the following picker checks.
                              signInTask = picker->SignIn();
                              picker->ShowPage(adapters::signin::PickerPage::AddAccount);
                          },
                          [] {}});
        checks.push_back({"picker-add-refused",
                          [this] {
                              // The address is malformed on purpose, to bring up the refusal
                              // message on the same page.
                              picker->SetField("email", "not-an-address");
                              picker->Activate("submit");
                              settleOverlay();
                          },
                          [] {}});
        checks.push_back({"picker-create",
                          [this] { picker->ShowPage(adapters::signin::PickerPage::CreateAccount); }, [] {}});
        checks.push_back({"picker-accounts",
                          [this] {
                              // An account is added first and the picker is then opened a second
                              // time, so that the list of accounts has an entry to show.
                              picker->SetField("email", "ann.lee-with-a-rather-long-address@example.com");
                              picker->SetField("password", "secret-1");
                              picker->ShowPage(adapters::signin::PickerPage::AddAccount);
                              picker->Activate("submit");
                              settleOverlay();
                              signInTask = picker->SignIn();
                          },
                          [this] {
                              picker->Activate("close");
                              settleOverlay();
                          }});
        return checks;
    }

    // The picker's work finishes on real time, so this polls with the steady clock and not the
    // overlay clock. After five seconds it goes on without failing, and the main queue is drained
    // once the wait is over.
    void settleOverlay() {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (picker->View().Busy && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        settle();
    }

    testsupport::FakeClock overlayClock;
    testsupport::ScriptedRandom overlayRandom{99};
    testsupport::FakeIdentityClient identity;
    // Declared after the clock, the random source and the identity client they are built from, so
    // they are destroyed before them.
    std::unique_ptr<adapters::LocalAdNetwork> adNetwork;
    std::unique_ptr<adapters::SurveyWall> wall;
    std::unique_ptr<adapters::signin::AccountPicker> picker;
    std::shared_ptr<platform::Ad> ad;
    base::Task<platform::SignInAccount> signInTask;
};

// Goes through every size, within it every scene with its popup checks, and then the overlays
// once. Problems are collected across the whole run instead of stopping at the first, so one
// failure lists them all.
TEST_F(LegibilityTest, EveryScreenPopupAndOverlayIsLegibleAtEveryAllowedSize) {
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    const std::vector<std::string> scenes = driver->SceneNames();
    // Guards against a run that passes because hardly any scene was registered.
    ASSERT_GE(scenes.size(), 7u);
    std::vector<std::string> problems;
    std::size_t looked = 0;
    // An ASSERT in here returns from the lambda alone; the test is marked as failed but carries on
    // with the next state.
    auto look = [&](frontends::DesktopFrontend& window, const std::string& state, bool keep) {
        // The step draws the state just entered and refreshes the records read below, so it must
        // come first.
        ASSERT_TRUE(window.Step(1.0 / 30));
        ++looked;
        EXPECT_FALSE(window.LastTexts().empty()) << state << " shows no text";
        for (const auto& p :
             problemsOf(window.LastTexts(), window.LastPictures(), window.Width(), window.Height()))
            problems.push_back(fmt::format("{} at {}x{}: {}", state, window.Width(), window.Height(), p));
        if (keep) {
            // The docs show 360 x 640; other sizes are kept beside them with their size in the name.
            const std::string name = window.Width() == 360 && window.Height() == 640
                                         ? state
                                         : fmt::format("{}-{}x{}", state, window.Width(), window.Height());
            EXPECT_TRUE(window.SaveScreenshot((Folder() / (name + ".png")).string()));
        }
    };

    const struct {
        int width, height;
    } sizes[] = {{270, 480}, {360, 640}, {800, 480}, {800, 600}, {720, 1280}, {1080, 1920}};
    for (const auto& size : sizes) {
        // Screenshots of one size for docs/ when asked for.
        const bool keep =
            KeepingScreenshots() && (KeepingEverySize() || (size.width == 360 && size.height == 640));
        // The window receives all three overlay services, and whichever has something open is
        // drawn over the screen.
        frontends::DesktopFrontend window(driver.engine(), {adNetwork.get(), wall.get(), picker.get()}, {},
                                          {size.width, size.height, "legibility", false});
        // A window made smaller to fit its display would be checked at a size other than the one
        // asked for, so the test stops here.
        ASSERT_EQ(window.Width(), size.width);
        for (const std::string& scene : scenes) {
            Open(scene);
            // A screen without the shared popups is looked at as it is.
            const bool popups = GameHandlerScript::Popup() != nullptr;
            for (const Check& check : popupChecks()) {
                if (!popups && check.name != "plain")
                    continue;
                // Hidden before entering rather than after leaving, so the first check of a newly
                // opened scene starts from the same state as the others.
                hidePopups();
                check.enter();
                look(window, scene + "-" + check.name,
                     keep && (check.name == "plain" || scene == "MainScene" ||
                              (check.name == "field-error" && scene == "AuthenticationScene")));
                check.leave();
            }
        }
        // The overlays are looked at over one screen only, with its popups out of the way.
        Open("MainScene");
        hidePopups();
        for (const Check& check : overlayChecks()) {
            check.enter();
            look(window, check.name, keep);
            check.leave();
        }
        // A new picker for the next size: this one remembers the account added.
        makePicker(fmt::format("/data/accounts-{}.json", size.width));
    }
    // Makes sure that the states were really visited. With seven scenes the bound is 6 * 7 * 10 =
    // 420; if all seven have the popups, 20 popup checks each and 18 overlay checks per size give
    // 6 * (140 + 18) = 948.
    EXPECT_GT(looked, std::size(sizes) * scenes.size() * 10);
    std::string report;
    // At most 5000 lines are written out, while the message below still gives the full count.
    for (std::size_t i = 0; i < problems.size() && i < 5000; ++i)
        report += problems[i] + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << report;
}

}  // namespace
