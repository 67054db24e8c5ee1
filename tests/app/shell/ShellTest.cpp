/*
 * Drives whole screens through a scripted frame loop and checks what the shell around the games
 * does with them. A test usually changes shared state first, such as the player, clock, network or
 * pending announcements, then opens a scene or runs frames, and reads the result from popups,
 * labels and nodes. Most effects appear only after a frame has run, so the frame counts between
 * steps are part of what is checked. A second fixture registers bare screens to test scene
 * switching alone, and the last part walks the node trees of the game screens to check layout and
 * button wiring.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/ScreenFixture.h"
#include "app/ads/InterstitialAdMediation.h"
#include "app/ads/RewardedAdMediation.h"
#include "app/services/CoinServer.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/SceneSwitcherScript.h"
#include "engine/SectorDisc.h"

using app::shell::GameHandlerScript;
using app::shell::SceneSwitcherScript;

namespace {

using namespace std::chrono_literals;
using app::repositories::RealTimeDatabase;

class ShellTest : public ScreenTest {};

TEST_F(ShellTest, InformationTextsAreBuiltFromTheSettingsWhenTheScreenIsCreated) {
    // These values go in before Open because the texts are composed when the screen is created. A
    // fractional 2.5 must appear as "2.5 days", while whole values such as 10000 appear without
    // decimals.
    player.economy.cashoutWaitDays = 2.5f;
    player.economy.referredBonusCoins = 450;
    Open("MainScene");
    const auto& g = *driver.scene().FindFirst<GameHandlerScript>();
    EXPECT_EQ(
        g.infoMessage,
        "Minimum withdraw amount is 10000 coins.You can cashout only once every 2.5 days. Please note that "
        "all cashouts might take up to 5 working days to send the payment and it is done to your "
        "coinbase account");
    EXPECT_EQ(
        g.refInfoMessage,
        "Everyone who uses your code gets 450 bonus coins, and you get 300 bonus coins and 5% of their "
        "earnings forever. To start getting bonus coins, a referred person must spin the wheel at least "
        "15 times.\n\nShare your code with friends to start earning more!");
    EXPECT_EQ(g.powerupInfoMessage,
              "You can buy powerups which will last 60 minutes Buying new powerup, while there's another "
              "active, will overwrite the old powerup. It does not stack up");

    // The handler already on screen keeps its old text: 60 minutes stays although the setting now
    // says 90.
    player.economy.powerupMinutes = 90.0f;
    EXPECT_NE(g.powerupInfoMessage.find("60 minutes"), std::string::npos)
        << "later settings wait for a new screen";
    // The handler is looked up again here because g refers to the one of the first screen, and
    // only the newly created one has read the 90 minutes.
    Open("PowerupScene");
    EXPECT_NE(driver.scene().FindFirst<GameHandlerScript>()->powerupInfoMessage.find("90 minutes"),
              std::string::npos);
}

TEST_F(ShellTest, InfoPopupShowsTheChosenTextAsAWarning) {
    Open("MainScene");
    auto g = driver.scene().FindFirst<GameHandlerScript>();
    struct Case {
        int32_t message;
        const std::string* text;
        int fontSize;
    };
    // Numbers 1 to 3 each select one text; 0 and 4 lie just outside that range and must open
    // nothing. The second text is the only one set in size 23.
    const Case cases[] = {
        {1, &g->infoMessage, 25},
        {2, &g->refInfoMessage, 23},
        {3, &g->powerupInfoMessage, 25},
        {0, nullptr, 0},
        {4, nullptr, 0},
    };
    // Each shown popup is closed before the next pass, otherwise the passes for 0 and 4 would find
    // the previous popup still open and fail.
    for (const auto& c : cases) {
        g->OpenInfoPopup(c.message);
        EXPECT_EQ(PopupShown(), c.text != nullptr) << c.message;
        if (c.text == nullptr)
            continue;
        EXPECT_EQ(PopupText(), *c.text);
        EXPECT_EQ(PopupFontSize(), c.fontSize);
        EXPECT_EQ(PopupPicture(), "popup/info") << "rules are no warning";
        CloseMessagePopup();
    }
    // The top bar's "i" of the main screen carries the cashout rules.
    ASSERT_TRUE(driver.Press("InfoButton"));
    EXPECT_EQ(PopupText(), g->infoMessage);
}

TEST_F(ShellTest, OnlyWebAddressesAreOpened) {
    Open("MainScene");
    // The upper-case scheme shows that the check ignores case, and the later comparison shows that
    // the address is handed on unchanged.
    const std::string opened[] = {"https://rewards.example.com/privacy", "HTTP://example.com/a?b=c"};
    const std::string refused[] = {
        "",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "ftp://example.com",
        "http://",
        "https:///path",
        "https://example.com/a b",
        "https://example.com/\nrm",
        "example.com",
        "; rm -rf ~",
    };
    for (const auto& url : opened)
        GameHandlerScript::OpenWebsite(url);
    for (const auto& url : refused)
        GameHandlerScript::OpenWebsite(url);
    // Comparing the whole list proves both the order and that nothing from the refused set reached
    // the browser; each refused address also leaves exactly one error line.
    EXPECT_EQ(web.Opened(), std::vector<std::string>(std::begin(opened), std::end(opened)));
    EXPECT_EQ(log.Count('E', "refused to open"), std::size(refused));

    // From here the fake browser reports failure, so a valid address takes the fallback path: one
    // logged error and a popup holding the address.
    web.succeeds = false;
    GameHandlerScript::OpenWebsite("https://example.com");
    EXPECT_EQ(log.Count('E', "could not open"), 1u);
    // Without a browser the address shows instead, in a field the player can copy from.
    EXPECT_TRUE(driver.Visible("AddressPopup"));
    EXPECT_EQ(handler().addressField->text, "https://example.com");
    // The address popup raises the same shared flag as message popups, and its OK button has to
    // lower it again.
    EXPECT_TRUE(context.shell.popupOpen);
    EXPECT_FALSE(driver.Type("AddressField", "https://elsewhere.example")) << "read-only";
    ASSERT_TRUE(driver.Press("AddressOkButton"));
    EXPECT_FALSE(driver.Visible("AddressPopup"));
    EXPECT_FALSE(context.shell.popupOpen);
}

TEST_F(ShellTest, PowerupEndsInTheFrameItsEndTimeIsReached) {
    Open("MainScene");
    EXPECT_EQ(player.wallet.powerup, app::models::PowerupType::None) << "start values: long past";
    EXPECT_EQ(player.wallet.multiplier, 1.0f);

    // Type and multiplier are separate fields, so both are set here and both must be back at their
    // start values when the powerup ends.
    player.wallet.powerup = app::models::PowerupType::Multiplier20;
    player.wallet.multiplier = 2.0f;
    // The end time comes from the test clock, which only Advance moves here. The first frame
    // therefore runs one second early and must leave the multiplier at 2.
    player.wallet.powerupEnds = clock.LocalNow().AddSeconds(1);
    driver.Frames(1);
    EXPECT_EQ(player.wallet.multiplier, 2.0f);
    // Now equals the end time, so the comparison has to include equality; a strict "later than"
    // would keep the powerup for another frame.
    clock.Advance(1s);  // exactly now
    driver.Frames(1);
    EXPECT_EQ(player.wallet.powerup, app::models::PowerupType::None);
    EXPECT_EQ(player.wallet.multiplier, 1.0f);
}

TEST_F(ShellTest, OfflinePopupRepeatsEveryFrameAndAReferralAnnouncementTakesOneFrameOfIt) {
    Open("MainScene");
    // Connectivity is looked at in each frame, so a single frame is enough to bring up the offline
    // popup.
    network.reachable = false;
    driver.Frames(1);
    EXPECT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "Please check your internet connection.");
    EXPECT_EQ(PopupPicture(), "popup/error");
    EXPECT_EQ(PopupFontSize(), 30);
    // Closing by hand lowers the shared flag only until the next frame, which finds the network
    // still gone and opens the popup again.
    CloseMessagePopup();
    EXPECT_FALSE(context.shell.popupOpen);
    driver.Frames(1);
    EXPECT_TRUE(PopupShown()) << "the popup returns while offline";
    EXPECT_TRUE(context.shell.popupOpen);

    // The offline popup is up when these coins fall due. The announcement replaces its text for
    // one frame and is used up, so the frame after shows the offline text again.
    context.announcements.AddReferralCoins(75);
    driver.Frames(1);
    EXPECT_EQ(PopupText(), "You got 75 bonus coins from your referrals!");
    EXPECT_EQ(PopupPicture(), "popup/success");
    EXPECT_EQ(context.announcements.ReferralCoinsDue(), 0);
    driver.Frames(1);
    EXPECT_EQ(PopupText(), "Please check your internet connection.");

    network.reachable = true;
    driver.Frames(1);
    EXPECT_FALSE(PopupShown()) << "closed by itself once the network is back";
    // Further frames make sure that neither the offline text nor the announcement comes back after
    // the automatic close.
    driver.Frames(3);
    EXPECT_FALSE(PopupShown());
}

TEST_F(ShellTest, BackOnlineTheServersWalletIsTakenAgainOnce) {
    Open("MainScene");
    // Device and server disagree on purpose, 10 against 250, so a refreshed balance can be told
    // apart from an untouched one.
    player.wallet.balance = 10;
    economy.SetBalance(250);  // moved on the server while the device could not see it
    driver.Frames(3);
    EXPECT_EQ(economy.Calls("wallet"), 0) << "online all along: nothing to catch up";
    // The refresh hangs on the change from offline to online, so the network has to be seen as
    // gone in at least one frame before it returns.
    network.reachable = false;
    driver.Frames(2);
    CloseMessagePopup();
    network.reachable = true;
    // The server's answer does not arrive within a fixed number of frames, hence the wait on a
    // condition. The three frames after it would reveal a second request.
    ASSERT_TRUE(driver.RunUntil([&] { return player.wallet.balance == 250; }));
    driver.Frames(3);
    EXPECT_EQ(economy.Calls("wallet"), 1);
    EXPECT_EQ(driver.Text("BalanceText"), "250");
}

TEST_F(ShellTest, CollectionsThatLandTogetherAreAnnouncedOnceAsTheirSum) {
    Open("MainScene");
    // Both amounts arrive before a frame runs, so they are added up, 40 + 2 = 42, and shown in one
    // popup rather than two in a row.
    context.announcements.AddReferralCoins(40);
    context.announcements.AddReferralCoins(2);
    driver.Frames(1);
    EXPECT_EQ(PopupText(), "You got 42 bonus coins from your referrals!");
    CloseMessagePopup();
    // Showing the sum clears what is due; without that, this frame would open the same popup
    // again.
    driver.Frames(1);
    EXPECT_FALSE(PopupShown()) << "nothing more is due";
}

TEST_F(ShellTest, PopupsBelongToTheirScreenAndADueAnnouncementWaitsForTheNextOne) {
    // The first screen hands over to the main screen in the very frame a collection lands: the
    // announcement shows on the main screen, and the wheel there still takes taps.
    Open("AuthenticationScene");
    context.announcements.AddReferralCoins(12);
    // LoadScene only requests the change, which takes effect at the end of the frame. The coins
    // and the request are thus both pending during the same frame.
    driver->LoadScene("MainScene");
    driver.Frames(1);
    ASSERT_EQ(driver->CurrentSceneName(), "MainScene");
    // The outgoing screen must not use up the announcement, because a popup opened there would
    // vanish with it and the player would never see the 12 coins.
    EXPECT_EQ(context.announcements.ReferralCoinsDue(), 12) << "still due";
    driver.Frames(1);
    EXPECT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "You got 12 bonus coins from your referrals!");
    CloseMessagePopup();
    // With an interstitial ready, a tap on the wheel leads to an ad. Seeing the ad is the proof
    // that no leftover popup state blocks the wheel.
    ads.Interstitial()->SetReady(true);
    random.PushInt(1);
    ASSERT_TRUE(driver.Tap("Wheel"));
    ASSERT_TRUE(driver.RunUntil([&] { return ads.Showing() != nullptr; })) << "the wheel is alive";
    ASSERT_TRUE(ads.Showing()->FailShowing());
    CloseMessagePopup();

    // A popup left open on a screen that goes does not block the next one.
    handler().ShowPopup("left open", PopupType::Warning, 30);
    // The popup is deliberately not closed before leaving, so only the change of screen can reset
    // the shared flag.
    ASSERT_TRUE(driver.Press("NavHighLowButton"));
    driver.Frames(1);
    ASSERT_EQ(driver->CurrentSceneName(), "HighLowScene");
    EXPECT_FALSE(context.shell.popupOpen);
    ASSERT_TRUE(driver.Press("NavMainButton"));
    // The first frame applies the change of screen and the second runs the main screen itself
    // before the wheel is tapped.
    driver.Frames(2);
    ads.Interstitial()->SetReady(true);
    random.PushInt(1);
    ASSERT_TRUE(driver.Tap("Wheel"));
    ASSERT_TRUE(driver.RunUntil([&] { return ads.Showing() != nullptr; }));
    // The ad must not outlive the test: its controller and the fake hold each other until it ends.
    ASSERT_TRUE(ads.Showing()->FailShowing());
    CloseMessagePopup();
}

TEST_F(ShellTest, AccessorsSearchTheCurrentScreenEveryTime) {
    // This scene has no handler, ads or loading circle, so the accessors must cope with finding
    // nothing: null for objects and false for the spinning state.
    driver.Register("Bare", [](engine::Scene& s) { s.root().AddChild("Nothing"); });
    Open("Bare");
    EXPECT_EQ(GameHandlerScript::Popup(), nullptr);
    EXPECT_EQ(GameHandlerScript::LoadingCircle(), nullptr);
    EXPECT_FALSE(GameHandlerScript::isSpinning());
    EXPECT_EQ(GameHandlerScript::Interstitial(), nullptr);
    EXPECT_EQ(GameHandlerScript::RewardedrAd(), nullptr);

    Open("MainScene");
    auto popup = GameHandlerScript::Popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_NE(GameHandlerScript::Interstitial(), nullptr);
    EXPECT_NE(GameHandlerScript::RewardedrAd(), nullptr);
    // The search has to include hidden nodes, since the circle stays hidden until it is started
    // and could otherwise never be found to start it.
    auto circle = GameHandlerScript::LoadingCircle();
    ASSERT_NE(circle, nullptr) << "found while its node is hidden";
    EXPECT_FALSE(driver.Visible("LoadingCircle"));

    Open("HighLowScene");
    // A result kept from the previous screen would be the old handler, which is why callers should
    // ask again instead of holding on to it.
    EXPECT_NE(GameHandlerScript::Popup(), popup) << "a new screen, a new handler";
}

TEST_F(ShellTest, LoadingIndicatorTurnsByAFixedStepPerFrameWhileItRuns) {
    Open("MainScene");
    auto circle = GameHandlerScript::LoadingCircle();
    engine::Node& picture = circle->node();
    circle->StartSpinning();
    EXPECT_TRUE(GameHandlerScript::isSpinning());
    EXPECT_TRUE(driver.Visible("LoadingBackground"));
    // The point lies on the navigation bar. A false result means the tap reached no button,
    // because the shade lies over it.
    EXPECT_FALSE(driver.TapAt(360, 1220)) << "the shade blocks the navigation bar";
    // The two frame times differ by a factor of twenty, yet each frame adds 200 degrees: 400 in
    // total, which wraps past 360 to 40.
    driver.Frames(1, 0.2);
    driver.Frames(1, 0.01);
    EXPECT_FLOAT_EQ(picture.angle, 40.0f) << "two frames of 200 degrees, whatever the frame time";
    circle->StopSpinning();
    EXPECT_FALSE(GameHandlerScript::isSpinning());
    EXPECT_FALSE(driver.Visible("LoadingBackground"));
    // Stopping keeps the angle where it was; it neither returns to zero nor goes on turning while
    // hidden.
    driver.Frames(2);
    EXPECT_FLOAT_EQ(picture.angle, 40.0f);
}

TEST_F(ShellTest, UnderTheBalanceTheWayToACashoutInCoinsAndMoneyOpensCashout) {
    Open("MainScene");
    driver.Frames(1);
    EXPECT_EQ(driver.Text("CashoutProgressText"), "0 / 10,000 coins") << "no rate from the server yet";
    // At a balance of 0 the fill is hidden rather than drawn with no width.
    EXPECT_FALSE(driver.Visible("CashoutProgressFill"));

    // The wallet reply at sign-in carries the rate.
    auto reply = nlohmann::json{{"balance", 9454}, {"multiplier", 1.0}, {"coinsPerEuro", 10000.0}};
    ASSERT_TRUE(context.coins.ApplyWallet(reply));
    driver.Frames(1);
    // The money figure is balance divided by rate: 9454 / 10000 = 0.9454, rounded to 0.95. The bar
    // uses balance divided by minimum, which gives the same share here only because both divisors
    // are 10000.
    EXPECT_EQ(driver.Text("CashoutProgressText"), "9,454 / 10,000 coins \u00b7 \u2248 \u20ac0.95");
    // Both are references into the live nodes, so after each later frame they show the current
    // rectangles. They hold only while this screen stays open.
    const auto& track = driver.scene().FindNode("CashoutProgress")->rect;
    const auto& fill = driver.scene().FindNode("CashoutProgressFill")->rect;
    EXPECT_TRUE(driver.Visible("CashoutProgressFill"));
    EXPECT_NEAR(fill.width, track.width * 0.9454, 0.01);

    struct Case {
        int32_t balance;
        float minimum;
        const char* text;
        const char* shortText;
    };
    // The first two rows sit above and exactly at the minimum, so equality already offers the
    // cashout and 10055 must not overfill the bar. In the last row the minimum is 5000 but the
    // money still follows the rate: 2500 / 10000 = 0.25.
    const Case cases[] = {
        {10055, 10000, "10,055 coins \u00b7 \u2248 \u20ac1.01 \u00b7 Cash out",
         "10,055 \u00b7 \u2248 \u20ac1.01"},
        {10000, 10000, "10,000 coins \u00b7 \u2248 \u20ac1.00 \u00b7 Cash out",
         "10,000 \u00b7 \u2248 \u20ac1.00"},
        {2500, 5000, "2,500 / 5,000 coins \u00b7 \u2248 \u20ac0.25", "2,500/5,000 \u00b7 \u2248 \u20ac0.25"},
    };
    for (const Case& c : cases) {
        player.wallet.balance = c.balance;
        player.economy.minimumWithdraw = c.minimum;
        driver.Frames(1);
        EXPECT_EQ(driver.Text("CashoutProgressText"), c.text);
        auto label = driver.scene().FindNode("CashoutProgressText")->GetComponent<engine::Text>();
        EXPECT_EQ(label->shortText, c.shortText);
        EXPECT_LE(driver.scene().FindNode("CashoutProgressFill")->rect.width, track.width) << "full at most";
    }
    // A rate that makes no sense is not taken.
    for (const auto& bad : {nlohmann::json(-5.0), nlohmann::json("many"), nlohmann::json(0)}) {
        // Negative, non-numeric and zero rates are tried in turn. The rate is a divisor, so zero
        // in particular must not replace the good value.
        reply["coinsPerEuro"] = bad;
        reply["balance"] = 10000;
        // The reply as a whole is still accepted; only the bad rate is ignored and the earlier
        // 10000 stays.
        ASSERT_TRUE(context.coins.ApplyWallet(reply));
        EXPECT_EQ(player.coinsPerEuro, 10000.0);
    }

    ASSERT_TRUE(driver.Press("CashoutProgressButton"));
    driver.Frames(1);
    EXPECT_EQ(driver.scene().name(), "WithdrawScene");
}

TEST_F(ShellTest, BalanceLabelAndDecorationFollowTheirSources) {
    Open("MainScene");
    EXPECT_EQ(driver.Text("BalanceText"), "0");
    player.wallet.balance = 1234;
    // The label does not follow the wallet at once: it still reads "0" until the next frame copies
    // the new balance.
    EXPECT_EQ(driver.Text("BalanceText"), "0");
    driver.Frames(1);
    EXPECT_EQ(driver.Text("BalanceText"), "1,234") << "with thousands separators";

    engine::Node& coin = *driver.scene().FindNode("TitleCoin");
    const float before = coin.upAngle;
    // Unlike the loading circle, the coin turns by elapsed time: half a second at 40 degrees per
    // second gives 20.
    driver.Frames(1, 0.5);
    EXPECT_FLOAT_EQ(coin.upAngle - before, 20.0f) << "40 degrees per second";
}

TEST_F(ShellTest, ScreenSetsTheFrameRateAndTheNavigationBarLoadsTheGameScreens) {
    Open("MainScene");
    EXPECT_FALSE(driver->vSync);
    EXPECT_EQ(driver->targetFrameRate, 30);

    // The main screen comes last because the test starts there; in this order each press leads to
    // a screen other than the current one.
    const std::pair<const char*, const char*> routes[] = {
        {"NavHighLowButton", "HighLowScene"},
        {"NavPowerupButton", "PowerupScene"},
        {"NavMainButton", "MainScene"},
    };
    for (const auto& [button, scene] : routes) {
        ASSERT_TRUE(driver.Press(button));
        driver.Frames(1);
        EXPECT_EQ(driver->CurrentSceneName(), scene);
    }
}

// Screens registered by hand: each a bare node with the switcher, so every operation can be checked
// against its name, and one name can be left out.
class SceneSwitcherTest : public ScreenTest {
  protected:
    // Left empty so that only the names passed to add() exist; the missing-screen test depends on
    // that.
    void registerScenes() override {}
    void add(const std::string& name) {
        driver.Register(name, [](engine::Scene& s) {
            s.root().AddChild("Switcher").AddComponent<SceneSwitcherScript>();
        });
    }
    // Looks the component up anew on each call, since every change of screen brings another scene
    // with its own switcher.
    SceneSwitcherScript& switcher() { return *driver.scene().FindFirst<SceneSwitcherScript>(); }
};

TEST_F(SceneSwitcherTest, EachOperationLoadsItsScreen) {
    // Pointers to members pair each operation with the scene name it must request, so one loop can
    // call them all.
    const std::pair<void (SceneSwitcherScript::*)(), const char*> operations[] = {
        {&SceneSwitcherScript::GoToMainScene, "MainScene"},
        {&SceneSwitcherScript::GoToWithdrawScene, "WithdrawScene"},
        {&SceneSwitcherScript::GoToReferralScene, "ReferrerScene"},
        {&SceneSwitcherScript::GoToPoweruplScene, "PowerupScene"},
        {&SceneSwitcherScript::GoToLoginScene, "LoginScene"},
        {&SceneSwitcherScript::GoToSignInScene, "AuthenticationScene"},
        {&SceneSwitcherScript::GoToHighLowScene, "HighLowScene"},
    };
    for (const auto& [go, name] : operations)
        add(name);
    Open("LoginScene");
    for (const auto& [go, name] : operations) {
        (switcher().*go)();
        // Each pass starts on the login screen, and the request alone must not change that before
        // the frame ends.
        EXPECT_EQ(driver->CurrentSceneName(), "LoginScene") << "applied at the end of the frame";
        driver.Frames(1);
        EXPECT_EQ(driver->CurrentSceneName(), name);
        (switcher().*(&SceneSwitcherScript::GoToLoginScene))();
        // Returns to the login screen, which the next pass expects as its starting point.
        driver.Frames(1);
    }
}

TEST_F(SceneSwitcherTest, AScreenMissingFromTheBuildIsLoggedAndTheScreenStays) {
    add("MainScene");
    Open("MainScene");
    // Only "MainScene" was registered, so this request names an unknown screen. It must end in one
    // error line and leave the current scene running.
    switcher().GoToWithdrawScene();
    driver.Frames(1);
    EXPECT_EQ(driver->CurrentSceneName(), "MainScene");
    EXPECT_EQ(log.Count('E', "cannot open screen \"WithdrawScene\""), 1u);
}

}  // namespace

namespace {

// What a frontend draws or the player presses must sit on the canvas, and every button must do something.
void checkNode(engine::Node& node, const std::string& scene) {
    // Pure container nodes carry none of these components and are exempt from the bounds check,
    // though their children are still visited.
    const bool drawn = node.GetComponent<engine::Text>() || node.GetComponent<engine::Button>() ||
                       node.GetComponent<engine::Image>() || node.GetComponent<engine::InputField>() ||
                       node.GetComponent<engine::Slider>() || node.GetComponent<engine::Panel>() ||
                       node.GetComponent<engine::SectorDisc>();
    if (drawn) {
        const engine::Rect& r = node.rect;
        // Rectangles are compared with the canvas directly, with no parent offset added. Touching
        // the right or bottom edge is allowed, and an empty rectangle fails.
        EXPECT_TRUE(r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0 &&
                    r.x + r.width <= engine::kCanvasWidth && r.y + r.height <= engine::kCanvasHeight)
            << scene << ": " << node.name();
    }
    if (auto button = node.GetComponent<engine::Button>()) {
        // A button without a fixed reaction would be drawn and do nothing when pressed, so at
        // least one must have been attached by the time the scene is open.
        EXPECT_GT(button->onClick.fixedReactionCount(), 0u)
            << scene << ": " << node.name() << " is not wired";
    }
    // Recursion reaches the whole tree whatever the visibility, so popups that start hidden are
    // checked too.
    for (const auto& child : node.children())
        checkNode(*child, scene);
}

TEST_F(ShellTest, GameScreensLieOnTheCanvasWithEveryButtonWired) {
    for (const char* scene : {"MainScene", "HighLowScene", "PowerupScene"}) {
        Open(scene);
        checkNode(driver.scene().root(), scene);
        // These nodes are looked up by name and have to exist on all three screens, because each
        // screen is built separately and could miss one.
        for (const char* part : {"PopupHandler", "InterstitialAd", "RewardedAd", "LoadingCircle",
                                 "GameHandler", "BalanceText", "NavigationBar"})
            EXPECT_NE(driver.scene().FindNode(part), nullptr) << scene << " lacks " << part;
    }
}

}  // namespace
