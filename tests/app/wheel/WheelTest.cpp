#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "app/ScreenFixture.h"
#include "app/services/AngleCalculator.h"
#include "app/wheel/WheelScript.h"
#include "app/wheel/WheelSectors.h"

using app::wheel::WheelScript;

namespace {

using app::services::AngleCalculator;
using RewardType = app::enums::RewardEnum::RewardType;

// The fixture opens the main scene before each test and keeps its wheel. Tests that open a scene
// again must fetch the wheel again, because the pointer kept here belongs to the scene that was
// open at the time.
class WheelTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        Open("MainScene");
        wheel = driver.scene().FindFirst<WheelScript>();
        ASSERT_NE(wheel, nullptr);
    }

    // Fetched through the current wheel on each call, so it follows the field when a test replaces
    // it.
    engine::Node& wheelNode() { return wheel->node(); }

    // Scripts one spin: the interstitial is asked for (draw 1 of 1..9), the server draws `base`, and
    // the start angle comes from window k at `angle`.
    void scriptSpin(int32_t base, int k, float angle) {
        // Both integers go through the same script, so their order matters: the choice of ad is
        // drawn at the tap and the window only after the server has answered. The base travels
        // separately, through the economy.
        random.PushInt(1);
        economy.NextSpin(base);
        random.PushInt(k);
        random.PushFloat(angle);
    }

    // The ad showing once the server served it.
    std::shared_ptr<testsupport::FakeAd> served() {
        // This is an EXPECT because gtest's ASSERT macros return without a value and cannot be
        // used in a function that returns one. On a timeout the result is null, so callers that go
        // on to use the ad check it first.
        EXPECT_TRUE(driver.RunUntil([&] { return ads.Showing() != nullptr; })) << "the tap asked for an ad";
        return ads.Showing();
    }

    // Taps the middle of the wheel as a player would, lets the fake network close the ad and waits
    // for the server's spin.
    void tapAndWatch() {
        // The ad must be ready before the tap, since a tap with no ad ready ends at once in the
        // error popup.
        ads.Interstitial()->SetReady(true);
        ASSERT_TRUE(driver.TapAt(360, 620));
        auto ad = served();
        ASSERT_NE(ad, nullptr);
        ASSERT_TRUE(ad->Close());
        // DrainUntil is used here instead of RunUntil so that the wheel is still exactly at its
        // start angle on return; the first test compares that angle, and spinDown measures the
        // turn from it.
        ASSERT_TRUE(DrainUntil([&] { return wheel->IsSpinning(); })) << "no frame has turned it yet";
    }

    // Runs frames until the spin ends; returns how many it took and the total turn in degrees.
    std::pair<int, double> spinDown() {
        int frames = 0;
        double total = 0;
        float before = wheelNode().angle;
        // The limit of 1000 frames makes a wheel that never stops fail a check instead of hanging
        // the run.
        while (wheel->IsSpinning() && frames < 1000) {
            driver.Frames(1);
            ++frames;
            double step = wheelNode().angle - before;
            // The angle wraps at a full turn, so a step from 350 to 10 reads as -340 and is put
            // right to 20. This holds while the wheel turns towards larger angles and by less than
            // 360 degrees a frame.
            if (step < 0)
                step += 360;
            total += step;
            before = wheelNode().angle;
        }
        return {frames, total};
    }

    std::shared_ptr<WheelScript> wheel;
};

TEST_F(WheelTest, AWatchedAdBuysTheServersSpinAndTheWheelShowsItWhenItStops) {
    scriptSpin(40, 2, 60.0f);  // 40 coins: the medium band
    tapAndWatch();
    EXPECT_TRUE(wheel->IsSpinning());
    EXPECT_FLOAT_EQ(wheelNode().angle, 60.0f) << "placed at the start angle";
    EXPECT_EQ(player.wallet.adsWatched, 1);
    EXPECT_EQ(economy.wallet().balance, 40) << "the server credited the spin it drew";
    EXPECT_EQ(player.wallet.balance, 0) << "the screen shows it when the wheel stops";

    driver.engine().TakeSounds();
    const auto [frames, total] = spinDown();
    EXPECT_EQ(frames, 90) << "89 turning frames and the frame that ends the spin";
    EXPECT_EQ(driver.engine().TakeSounds(), (std::vector<std::string>{"win"}));
    EXPECT_NEAR(total, 1880.22, 0.05);
    EXPECT_EQ(player.wallet.balance, 40);
    EXPECT_EQ(player.earnedForReferrer, 40);
    EXPECT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "You won 40 coins");
    // The win's moment: the amount large in the picture's place; no multiplier, so no breakdown.
    EXPECT_EQ(PopupPicture(), "popup/none");
    EXPECT_EQ(driver.Text("PopupAmount"), "+40");
    EXPECT_EQ(driver.Text("PopupBreakdown"), "");
    EXPECT_TRUE(driver.Visible("RewardCoin0"));
    EXPECT_TRUE(context.shell.popupOpen);
    driver.Frames(1);
    EXPECT_EQ(driver.Text("BalanceText"), "40");
    const auto record = SavedRecord();
    ASSERT_TRUE(record.has_value()) << "the win was saved";
    EXPECT_EQ(record->Coins, 40);
    EXPECT_EQ(record->EarnedForRef, 40);
    EXPECT_EQ(record->AdsWatched, 1);
    const auto entries = economy.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, "wheel-win");
    EXPECT_EQ(entries[0].amount, 40);

    // At rest: later frames neither turn the wheel nor credit again.
    const float rest = wheelNode().angle;
    driver.Frames(30);
    EXPECT_EQ(wheelNode().angle, rest);
    EXPECT_EQ(player.wallet.balance, 40);
    EXPECT_EQ(player.earnedForReferrer, 40);
}

TEST_F(WheelTest, TapsAreIgnoredWhileAPopupIsOpenTheServerIsAskedOrTheWheelSpins) {
    ads.Interstitial()->SetReady(true);
    ads.Rewarded()->SetReady(true);
    handler().ShowPopup("busy", PopupType::Warning, 30);
    // The tap itself reports success, as the node is there to be hit; what must not follow is an
    // ad. Both kinds are ready, so a missing ad cannot be the reason that none is shown.
    EXPECT_TRUE(driver.Tap("Wheel"));
    driver.Frames(2);
    EXPECT_EQ(ads.Interstitial()->shows + ads.Rewarded()->shows, 0);
    EXPECT_EQ(random.PendingScripted(), 0u);
    // The popup has to go before the next part, or it would block that tap as well.
    CloseMessagePopup();

    scriptSpin(5, 1, 0.0f);
    // Holding the server's answer keeps the wheel in its asking state for as long as the test
    // needs to tap during it. Without the hold the answer could arrive before the second tap.
    economy.Hold("spinWheel");
    ads.Interstitial()->SetReady(true);
    ASSERT_TRUE(driver.Tap("Wheel"));
    ASSERT_TRUE(served()->Close());
    ASSERT_TRUE(driver.RunUntil([&] { return wheel->IsAskingForASpin(); }));
    // Readied again so that the second tap is refused for the wheel's state and not for want of an
    // ad. The count of shows runs on through the test, so it must stay at 1 from here to the end.
    ads.Interstitial()->SetReady(true);
    EXPECT_TRUE(driver.Tap("Wheel"));
    driver.Frames(2);
    EXPECT_EQ(ads.Interstitial()->shows, 1) << "no second ad while the server is asked";
    economy.Release("spinWheel");
    ASSERT_TRUE(driver.RunUntil([&] { return wheel->IsSpinning(); }));
    // Ten frames, and two more after the tap, lie well inside a spin, which the first test counts
    // at 90 frames.
    driver.Frames(10);
    ads.Interstitial()->SetReady(true);
    EXPECT_TRUE(driver.Tap("Wheel"));
    driver.Frames(2);
    EXPECT_EQ(ads.Interstitial()->shows, 1) << "no second ad while spinning";
}

TEST_F(WheelTest, RewardedAdIsAskedForOnTwoDrawsOfNine) {
    for (int draw : {8, 9}) {
        ads.Rewarded()->SetReady(true);
        random.PushInt(draw);
        economy.NextSpin(1);
        random.PushInt(1);
        random.PushFloat(0.0f);
        ASSERT_TRUE(driver.Tap("Wheel"));
        auto ad = served();
        ASSERT_NE(ad, nullptr);
        EXPECT_TRUE(ad->Rewarded()) << draw;
        ad->Close();
        ASSERT_TRUE(driver.RunUntil([&] { return wheel->IsSpinning(); }));
        spinDown();
        CloseMessagePopup();
    }
    EXPECT_EQ(player.wallet.balance, 2);
}

TEST_F(WheelTest, AnAdTheServerDoesNotVouchForShowsTheErrorAndPaysNothing) {
    const float before = wheelNode().angle;
    random.PushInt(3);
    ASSERT_TRUE(driver.Tap("Wheel"));  // neither ad is ready
    EXPECT_FALSE(wheel->IsSpinning());
    EXPECT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "Failed to load or complete an ad, please try again later");
    EXPECT_EQ(PopupPicture(), "popup/error");
    driver.Frames(5);
    EXPECT_EQ(wheelNode().angle, before);
    EXPECT_EQ(player.wallet.balance, 0);
    EXPECT_EQ(random.PendingScripted(), 0u);
    EXPECT_FALSE(SavedRecord().has_value()) << "nothing to save";
    CloseMessagePopup();

    // An ad that fails while showing, one the server will not serve, a close it does not confirm
    // (too early), and a spin it refuses all end the same way.
    enum class Failure { Shows, NotServed, NotConfirmed, SpinRefused };
    for (Failure f : {Failure::Shows, Failure::NotServed, Failure::NotConfirmed, Failure::SpinRefused}) {
        SCOPED_TRACE(static_cast<int>(f));
        economy.SetAdMinimumViewMillis(f == Failure::NotConfirmed ? 60000 : 0);
        if (f == Failure::NotServed)
            economy.Script("adServe", testsupport::Outcome::Fault, "cannot reach the backend");
        if (f == Failure::SpinRefused)
            economy.Script("spinWheel", testsupport::Outcome::Fault,
                           "spinWheel: the completion token has expired");
        random.PushInt(1);
        ads.Interstitial()->SetReady(true);
        ASSERT_TRUE(driver.Tap("Wheel"));
        if (f == Failure::Shows) {
            ASSERT_TRUE(served()->FailShowing());
        } else if (f != Failure::NotServed) {
            ASSERT_TRUE(served()->Close());
        }
        ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }));
        EXPECT_EQ(PopupText(), "Failed to load or complete an ad, please try again later");
        EXPECT_FALSE(wheel->IsSpinning());
        EXPECT_FALSE(wheel->IsAskingForASpin());
        EXPECT_EQ(economy.wallet().balance, 0);
        EXPECT_EQ(player.wallet.balance, 0);
        CloseMessagePopup();
    }
}

// The connection drops between the ad's close and the spin: the token is kept, and the same spin
// (token and operation id) is asked for once the network is back; a token that expired meanwhile
// is said so.
TEST_F(WheelTest, AWatchedAdsSpinIsAskedAgainWhenTheConnectionReturns) {
    for (const bool expires : {false, true}) {
        scriptSpin(40, 2, 60.0f);
        ads.Interstitial()->SetReady(true);
        ASSERT_TRUE(driver.TapAt(360, 620));
        auto ad = served();
        ASSERT_NE(ad, nullptr);
        const int completions = economy.Answered("adComplete");
        ASSERT_TRUE(ad->Close());
        // Not a frame yet: the answer of adComplete waits on the main queue, the spin is not asked.
        for (int i = 0; i < 500 && economy.Answered("adComplete") == completions; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        backend.functions.Script(testsupport::Outcome::Cancel);
        backend.functions.Script(testsupport::Outcome::Cancel);  // and its retry with the same id
        network.reachable = false;
        ASSERT_TRUE(driver.RunUntil([&] { return wheel->HasUnspentAd(); }));
        ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }));
        const auto lost = backend.functions.Calls().back();
        ASSERT_EQ(lost.first, "spinWheel");
        CloseMessagePopup();
        driver.Frames(3);
        EXPECT_TRUE(wheel->HasUnspentAd()) << "offline: kept";
        if (expires) {
            // Three: the wallet sync of the return to the network and the wallet a change takes after
            // a lost answer may ask first.
            for (int i = 0; i < 3; ++i)
                backend.functions.ScriptFailure(platform::BackendFailure(
                    platform::FailureKind::Denied, 403, "spinWheel: the completion token expired"));
        }
        network.reachable = true;
        ASSERT_TRUE(driver.RunUntil([&] { return !wheel->HasUnspentAd() && !wheel->IsAskingForASpin(); }));
        const auto again = backend.functions.Calls().back();
        EXPECT_EQ(again.first, "spinWheel");
        EXPECT_EQ(again.second, lost.second) << "the same token and operation id";
        if (expires) {
            ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }));
            EXPECT_EQ(PopupText(), WheelScript::kSpinExpired);
            CloseMessagePopup();
        } else {
            EXPECT_TRUE(wheel->IsSpinning());
            spinDown();
            EXPECT_EQ(PopupText(), "You won 40 coins");
            EXPECT_EQ(player.wallet.balance, 40);
            CloseMessagePopup();
        }
    }
}

TEST_F(WheelTest, ASpinThePlayerLeftIsStillPaidAndAnnounced) {
    // Leaving during the spin-down, or before the ad has ended: the server credits the spin, the
    // device takes its figures, and the next screen tells the win once.
    for (const bool duringSpin : {true, false}) {
        SCOPED_TRACE(duringSpin ? "left during the spin" : "left while the ad showed");
        Open("MainScene");
        wheel = driver.scene().FindFirst<WheelScript>();
        economy.SetBalance(100);
        player.wallet.balance = 100;
        player.earnedForReferrer = 0;
        ads.Interstitial()->SetReady(true);
        random.PushInt(1);
        economy.NextSpin(40);
        if (duringSpin) {
            random.PushInt(2);
            random.PushFloat(60.0f);
        }
        ASSERT_TRUE(driver.Tap("Wheel"));
        const std::shared_ptr<testsupport::FakeAd> ad = served();
        ASSERT_NE(ad, nullptr);
        if (duringSpin) {
            ASSERT_TRUE(ad->Close());
            ASSERT_TRUE(driver.RunUntil([&] { return wheel->IsSpinning(); }));
            driver.Frames(20);
        }
        ASSERT_TRUE(driver.Press("NavHighLowButton"));
        driver.Frames(1);
        ASSERT_EQ(driver->CurrentSceneName(), "HighLowScene");
        if (!duringSpin) {
            ASSERT_TRUE(ad->Close());  // the old screen's ad, still on top of the new screen
            ASSERT_TRUE(driver.RunUntil([&] { return player.wallet.balance == 140; }));
        }
        EXPECT_EQ(player.wallet.balance, 140);
        EXPECT_EQ(player.earnedForReferrer, 40);
        EXPECT_EQ(SavedRecord()->Coins, 140);
        driver.Frames(1);
        EXPECT_TRUE(PopupShown());
        EXPECT_EQ(PopupText(), "You won 40 coins");
        EXPECT_EQ(PopupPicture(), "popup/success");
        CloseMessagePopup();
        driver.Frames(2);
        EXPECT_FALSE(PopupShown());
        EXPECT_EQ(player.wallet.balance, 140) << "credited once";
        EXPECT_EQ(economy.wallet().balance, 140);
        EXPECT_EQ(random.PendingScripted(), 0u);
    }
}

TEST_F(WheelTest, ADoctoredMultiplierOnTheDeviceChangesNothing) {
    // As an edited record would leave it: the server pays with the multiplier it holds (none), and
    // the wheel comes to rest on that reward's band.
    player.wallet.multiplier = 1e30f;
    player.wallet.powerup = app::models::PowerupType::Multiplier20;
    scriptSpin(40, 1, AngleCalculator::WindowFor(RewardType::MediumReward, 1).from);
    tapAndWatch();
    spinDown();
    EXPECT_EQ(PopupText(), "You won 40 coins");
    EXPECT_EQ(player.wallet.balance, 40);
    EXPECT_EQ(player.wallet.multiplier, 1.0f) << "the server's multiplier";
    const auto& sector = app::wheel::kWheelSectors[app::wheel::WheelSectorUnderPointer(wheelNode().angle)];
    EXPECT_EQ(sector.band, RewardType::MediumReward);
}

TEST_F(WheelTest, EveryStartWindowComesToRestOnItsBandsSector) {
    // An amount of each band at multiplier 1.
    struct Draw {
        RewardType band;
        int32_t base;
    };
    const Draw draws[] = {
        {RewardType::SmallReward, 10},
        {RewardType::MediumReward, 40},
        {RewardType::LargeReward, 70},
        {RewardType::HugeReward, 90},
    };
    auto disc = driver.scene().FindNode("Wheel")->GetComponent<engine::SectorDisc>();
    ASSERT_NE(disc, nullptr);
    for (const Draw& d : draws) {
        for (int k = 1; k <= 3; ++k) {
            const AngleCalculator::Window w = AngleCalculator::WindowFor(d.band, k);
            for (float start : {w.from, w.to}) {
                SCOPED_TRACE(testing::Message() << "band " << static_cast<int>(d.band) << " start " << start);
                scriptSpin(d.base, k, start);
                tapAndWatch();
                spinDown();
                const float rest = wheelNode().angle;
                const auto& sector = app::wheel::kWheelSectors[app::wheel::WheelSectorUnderPointer(rest)];
                EXPECT_EQ(sector.band, d.band);
                const engine::SectorDisc::Sector* drawn = disc->SectorUnderPointer(rest);
                ASSERT_NE(drawn, nullptr);
                EXPECT_EQ(drawn->color.r, sector.color.r) << "the drawn picture agrees with the table";
                EXPECT_EQ(drawn->color.g, sector.color.g);
                CloseMessagePopup();
            }
        }
    }
    EXPECT_EQ(random.PendingScripted(), 0u);
}

TEST_F(WheelTest, TheWheelPictureHasTwelveEvenSectorsWithEachBandThreeTimes) {
    int perBand[4] = {};
    for (std::size_t i = 0; i < app::wheel::kWheelSectors.size(); ++i) {
        const auto& s = app::wheel::kWheelSectors[i];
        EXPECT_FLOAT_EQ(s.startDegrees, app::wheel::kFirstSectorDegrees + 30.0f * static_cast<float>(i));
        ++perBand[static_cast<int>(s.band)];
    }
    for (int n : perBand)
        EXPECT_EQ(n, 3);
    float covered = 0;
    for (const auto& s : app::wheel::WheelDiscSectors())
        covered += s.toDegrees - s.fromDegrees;
    EXPECT_FLOAT_EQ(covered, 360.0f);
}

}  // namespace
