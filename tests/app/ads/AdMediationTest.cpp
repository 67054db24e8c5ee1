/*
 * Drives the interstitial and rewarded ad controllers of the main screen against a fake ad service
 * and a fake server. A test makes an ad ready and asks a controller to show it with a recording
 * callback. It then runs frames until the server has served the ad and, after the close, until the
 * outcome has reached the caller. The checks compare what the caller got, how often each ad was
 * loaded, and what the player's wallet and the server's wallet counted. A smaller fixture at the
 * end covers initialisation that fails or finishes too late.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/ScreenFixture.h"
#include "app/ads/InterstitialAdMediation.h"
#include "app/ads/RewardedAdMediation.h"

using app::shell::GameHandlerScript;

namespace {

using app::ads::InterstitialAdMediation;
using app::ads::RewardedAdMediation;
using AdResult = app::enums::AdResultEnum::AdResult;
using Listener = app::ads::AdMediation::Listener;
using testsupport::Outcome;

class AdMediationTest : public ScreenTest {
  protected:
    // The controllers are fetched after the scene is open, because opening it is what creates the
    // ads they work with.
    void SetUp() override {
        ScreenTest::SetUp();
        Open("MainScene");
        interstitial = GameHandlerScript::Interstitial();
        rewarded = GameHandlerScript::RewardedrAd();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use both
        // fake ads without checking them for null.
        ASSERT_NE(ads.Interstitial(), nullptr) << "initialisation made the ads";
        ASSERT_NE(ads.Rewarded(), nullptr);
    }

    // Results the caller received, in order, and the tokens that came with them.
    std::vector<AdResult> results;
    // Filled in step with `results`, one token per result. An empty token means that the server
    // did not vouch for the view.
    std::vector<std::string> tokens;
    // Every listener made here appends to the same two vectors, so the size of `results` is the
    // total number of reports, and a double report shows up as an extra element.
    Listener record() {
        return [this](AdResult r, const std::string& token) {
            results.push_back(r);
            tokens.push_back(token);
        };
    }

    // The ad showing once the server has served it (null when none came up).
    std::shared_ptr<testsupport::FakeAd> Served() {
        // The outcome of the wait is not checked here. A test that wants a clear failure asserts
        // that the returned pointer is not null.
        driver.RunUntil([&] { return ads.Showing() != nullptr; });
        return ads.Showing();
    }
    // Closes `ad` and runs frames until the server's completion reached the caller.
    void CloseAndWait(testsupport::FakeAd& ad) {
        // The size is taken before the close, so a result delivered inside Close() itself also
        // ends the wait.
        const std::size_t before = results.size();
        ASSERT_TRUE(ad.Close());
        ASSERT_TRUE(driver.RunUntil([&] { return results.size() > before; }));
    }

    std::shared_ptr<InterstitialAdMediation> interstitial;
    std::shared_ptr<RewardedAdMediation> rewarded;
};

// Nothing is asked of the controllers here: opening the main screen is enough to initialise, make
// both ads and start one load for each.
TEST_F(AdMediationTest, InitialisationSubscribesAndStartsLoadingEachAd) {
    EXPECT_EQ(ads.initializations, 2);
    EXPECT_EQ(ads.Interstitial()->UnitId(), "Interstitial_Android");
    EXPECT_EQ(ads.Rewarded()->UnitId(), "Rewarded_Android");
    EXPECT_EQ(ads.Interstitial()->loads, 1);
    EXPECT_EQ(ads.Rewarded()->loads, 1);
}

// Walks through each combination of asked ad and readiness. The asked ad wins when it is ready,
// the other one stands in when it is not, and with neither ready the request fails.
TEST_F(AdMediationTest, AskedAdOrTheOtherOneIsShownAndReportsOnce) {
    enum Kind { I, R, None };
    struct Case {
        Kind asked;
        bool interstitialReady;
        bool rewardedReady;
        Kind shown;
    };
    // Example: {I, false, true, R} asks for the interstitial while only the rewarded ad is ready,
    // so the rewarded ad shows and the interstitial starts one load.
    const Case cases[] = {
        {I, true, true, I}, {I, true, false, I}, {I, false, true, R}, {I, false, false, None},
        {R, true, true, R}, {R, false, true, R}, {R, true, false, I}, {R, false, false, None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "asked " << c.asked << " ready " << c.interstitialReady << "/" << c.rewardedReady);
        // Only the results are emptied between rows. The tokens keep growing, which is why the
        // check below looks at the last one.
        results.clear();
        auto iAd = ads.Interstitial();
        auto rAd = ads.Rewarded();
        iAd->SetReady(c.interstitialReady);
        rAd->SetReady(c.rewardedReady);
        // Loads and watched ads add up over the rows, so each row compares with the counts taken
        // at its start.
        const int iLoads = iAd->loads, rLoads = rAd->loads;
        const int watched = player.wallet.adsWatched;

        if (c.asked == I) {
            interstitial->ShowAd(record());
        } else {
            rewarded->ShowAd(record());
        }

        if (c.shown == None) {
            // No frame runs between ShowAd and this check: with nothing to show, the failure
            // arrives during the call. Both controllers were tried, so both started a load.
            EXPECT_EQ(results, std::vector<AdResult>{AdResult::Failed}) << "before ShowAd returned";
            EXPECT_EQ(iAd->loads, iLoads + 1);
            EXPECT_EQ(rAd->loads, rLoads + 1);
            EXPECT_EQ(ads.Showing(), nullptr);
        } else {
            auto shown = Served();
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->Rewarded(), c.shown == R);
            EXPECT_TRUE(results.empty());
            const bool fellBack = c.shown != c.asked;
            // Checked before the close, because closing the shown ad starts another load and would
            // blur the count. Only a fallback adds one here.
            EXPECT_EQ((c.asked == I ? iAd : rAd)->loads,
                      (c.asked == I ? iLoads : rLoads) + (fellBack ? 1 : 0))
                << "a controller whose ad is not ready starts loading it";
            CloseAndWait(*shown);
            EXPECT_EQ(results, std::vector<AdResult>{AdResult::Finished});
            EXPECT_FALSE(tokens.back().empty()) << "the server vouched for the view";
            EXPECT_EQ(player.wallet.adsWatched, watched + 1);
            EXPECT_EQ(economy.wallet().adsWatched, watched + 1) << "the server counted it";
            EXPECT_EQ(shown->State(), platform::AdState::Loading) << "the next ad is on its way";
        }
        // No listener may stay behind on either controller, or it would also receive the outcome
        // of the next request.
        EXPECT_TRUE(interstitial->onAdFinished.empty());
        EXPECT_TRUE(rewarded->onAdFinished.empty());
    }
}

// Covers both moments of failure: an ad that never comes up, and one that breaks off while it is
// showing.
TEST_F(AdMediationTest, FailedShowReportsFailedOnceAndReloads) {
    ads.Interstitial()->SetReady(true);
    ads.Interstitial()->failNextShow = true;
    const int loads = ads.Interstitial()->loads;
    interstitial->ShowAd(record());
    // Frames are needed even for a failing show, since the server has to serve the ad before the
    // show is tried.
    ASSERT_TRUE(driver.RunUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<AdResult>{AdResult::Failed});
    EXPECT_EQ(ads.Interstitial()->loads, loads + 1);

    // A showing ad that fails later reaches only its own caller.
    ads.Rewarded()->SetReady(true);
    rewarded->ShowAd(record());
    ASSERT_NE(Served(), nullptr);
    interstitial->AdFailedToShow();  // a stray notice for the other controller
    EXPECT_EQ(results.size(), 1u);
    ASSERT_TRUE(ads.Rewarded()->FailShowing());
    // The second Failed comes from the rewarded request alone. The stray notice above added
    // nothing, as the size check before it proves.
    EXPECT_EQ(results, (std::vector<AdResult>{AdResult::Failed, AdResult::Failed}));
    EXPECT_EQ(player.wallet.adsWatched, 0);
}

// The interstitial's unit id decides whether the server takes part, while the rewarded ad goes
// through the server under a changed id too.
TEST_F(AdMediationTest, OnlyTheCountedInterstitialUnitRaisesAdsWatched) {
    interstitial->InterstitialAdroidAdUnitId = "Interstitial_Test";
    ads.Interstitial()->SetReady(true);
    interstitial->ShowAd(record());
    // No frames are run first: without a server call the ad is up when ShowAd returns, and its
    // result arrives within Close().
    ASSERT_NE(ads.Showing(), nullptr) << "shown for its own sake, without the server";
    ASSERT_TRUE(ads.Interstitial()->Close());
    EXPECT_EQ(results, std::vector<AdResult>{AdResult::Finished});
    EXPECT_EQ(tokens, std::vector<std::string>{""}) << "nothing the server could pay for";
    EXPECT_EQ(player.wallet.adsWatched, 0);
    EXPECT_EQ(economy.Calls("adServe"), 0);

    rewarded->rewardedAndroidAdUnitId = "anything";
    ads.Rewarded()->SetReady(true);
    rewarded->ShowAd(record());
    CloseAndWait(*Served());
    EXPECT_EQ(player.wallet.adsWatched, 1) << "every closed rewarded ad counts";
}

TEST_F(AdMediationTest, TheServerServesTheAdSetsItsMinimumAndVouchesForTheClose) {
    economy.SetAdMinimumViewMillis(3000);
    ads.Rewarded()->SetReady(true);
    rewarded->ShowAd(record());
    EXPECT_EQ(ads.Showing(), nullptr) << "not shown before the server served it";
    auto shown = Served();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->minimumViewingTime, std::chrono::milliseconds(3000));
    const auto calls = backend.functions.Calls();
    ASSERT_FALSE(calls.empty());
    // While the ad is up, the latest backend call is still the one that served it, and it names
    // the unit to be shown.
    EXPECT_EQ(calls.back().first, "adServe");
    EXPECT_EQ(platform::FunctionValueText(calls.back().second.at("unit")), "Rewarded_Android");

    // Closed too early for the server's clock: the ad ends, but nothing vouches for it.
    CloseAndWait(*shown);
    EXPECT_EQ(results, std::vector<AdResult>{AdResult::Finished});
    EXPECT_EQ(tokens, std::vector<std::string>{""});
    EXPECT_EQ(economy.wallet().adsWatched, 0);

    ads.Rewarded()->SetReady(true);
    rewarded->ShowAd(record());
    shown = Served();
    ASSERT_NE(shown, nullptr);
    // Exactly the minimum of 3000 ms is enough. The earlier close came after 0 ms and got an empty
    // token.
    clock.Advance(std::chrono::milliseconds(3000));
    CloseAndWait(*shown);
    EXPECT_FALSE(tokens.back().empty());
    EXPECT_EQ(economy.wallet().adsWatched, 1);
    EXPECT_EQ(player.wallet.adsWatched, 1) << "the server's count";
}

// When serving fails, the loaded ad is not used up: the caller gets Failed, and the ad stays ready
// without a new load.
TEST_F(AdMediationTest, NoAdIsShownThatTheServerDidNotServe) {
    economy.Script("adServe", Outcome::Fault, "cannot reach the backend");
    ads.Interstitial()->SetReady(true);
    interstitial->ShowAd(record());
    ASSERT_TRUE(driver.RunUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<AdResult>{AdResult::Failed});
    EXPECT_EQ(ads.Interstitial()->shows, 0);
    EXPECT_EQ(ads.Interstitial()->State(), platform::AdState::Loaded) << "kept for the next request";
    EXPECT_TRUE(interstitial->IsAdReady());
    EXPECT_EQ(log.Count('E', "no ad served for Interstitial_Android"), 1u);
}

TEST_F(AdMediationTest, ASecondRequestWhileAnAdShowsFailsAloneAndTheFirstGetsItsOutcome) {
    ads.Interstitial()->SetReady(true);
    std::vector<AdResult> first;
    interstitial->ShowAd([&](AdResult r, const std::string&) { first.push_back(r); });
    // Sent before any frame has run, so the first request is still waiting for the server when
    // this one is refused.
    interstitial->ShowAd(record());
    EXPECT_EQ(results, std::vector<AdResult>{AdResult::Failed}) << "also while the first is being served";
    ASSERT_NE(Served(), nullptr);
    EXPECT_TRUE(first.empty());
    ASSERT_TRUE(ads.Interstitial()->Close());
    ASSERT_TRUE(driver.RunUntil([&] { return !first.empty(); }));
    EXPECT_EQ(first, std::vector<AdResult>{AdResult::Finished});
    EXPECT_EQ(results.size(), 1u);
}

// The controller must be free again before it calls the listener. Otherwise the nested request
// would be refused as a second one and add a Failed result.
TEST_F(AdMediationTest, ACallerAskingAgainFromItsCallbackGetsItsOwnResult) {
    ads.Interstitial()->SetReady(true);
    interstitial->ShowAd([&](AdResult r, const std::string& token) {
        results.push_back(r);
        tokens.push_back(token);
        // The ad that just closed is loading again, so it has to be made ready before the nested
        // request can show it.
        ads.Interstitial()->SetReady(true);
        interstitial->ShowAd(record());
    });
    CloseAndWait(*Served());
    EXPECT_EQ(results, std::vector<AdResult>{AdResult::Finished});
    ASSERT_NE(Served(), nullptr) << "the retry shows";
    CloseAndWait(*ads.Showing());
    EXPECT_EQ(results, (std::vector<AdResult>{AdResult::Finished, AdResult::Finished}));
    EXPECT_NE(tokens[0], tokens[1]) << "one token per view";
}

// Does not open a scene in SetUp, because these tests must choose how initialisation behaves
// before the main screen starts it.
class AdInitialisationTest : public ScreenTest {};

TEST_F(AdInitialisationTest, FailedInitialisationIsLoggedAndEveryRequestFallsBackOrFails) {
    ads.init = testsupport::FakeAdService::Init::Fail;
    Open("MainScene");
    EXPECT_EQ(ads.Interstitial(), nullptr);
    EXPECT_EQ(log.Count('E', "ad services failed to initialise"), 2u);
    std::optional<AdResult> result;
    GameHandlerScript::RewardedrAd()->ShowAd([&](AdResult r, const std::string&) { result = r; });
    // An empty optional does not equal Failed, so this also proves that the callback ran, and that
    // it ran within ShowAd.
    EXPECT_EQ(result, AdResult::Failed);
}

TEST_F(AdInitialisationTest, InitialisationEndingAfterTheScreenLeftIsDropped) {
    ads.init = testsupport::FakeAdService::Init::Hold;
    Open("MainScene");
    EXPECT_EQ(ads.Interstitial(), nullptr);
    // A scene with a single plain child, so that opening it leaves nothing on screen that could
    // make ads of its own.
    driver.Register("Bare", [](engine::Scene& s) { s.root().AddChild("Nothing"); });
    Open("Bare");
    ads.CompleteHeldInitializations();  // the main screen's controllers are gone
    driver.Frames(1);
    EXPECT_EQ(ads.Interstitial(), nullptr);
}

}  // namespace
