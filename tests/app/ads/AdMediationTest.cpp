#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/ScreenFixture.h"
#include "app/ads/InterstitialAdMediation.h"
#include "app/ads/RewardedAdMediation.h"

namespace {

using Assets::Scripts::Ads::InterstitialAdMediation;
using Assets::Scripts::Ads::RewardedAdMediation;
using AdResult = Assets::Enums::AdResultEnum::AdResult;

class AdMediationTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        Open("MainScene");
        interstitial = GameHandlerScript::Interstitial();
        rewarded = GameHandlerScript::RewardedrAd();
        ASSERT_NE(ads.Interstitial(), nullptr) << "initialisation made the ads";
        ASSERT_NE(ads.Rewarded(), nullptr);
    }

    // Results the caller received, in order.
    std::vector<AdResult> results;
    std::function<void(AdResult)> record() {
        return [this](AdResult r) { results.push_back(r); };
    }

    std::shared_ptr<InterstitialAdMediation> interstitial;
    std::shared_ptr<RewardedAdMediation> rewarded;
};

TEST_F(AdMediationTest, InitialisationSubscribesAndStartsLoadingEachAd) {
    EXPECT_EQ(ads.initializations, 2);
    EXPECT_EQ(ads.Interstitial()->UnitId(), "Interstitial_Android");
    EXPECT_EQ(ads.Rewarded()->UnitId(), "Rewarded_Android");
    EXPECT_EQ(ads.Interstitial()->loads, 1);
    EXPECT_EQ(ads.Rewarded()->loads, 1);
}

TEST_F(AdMediationTest, AskedAdOrTheOtherOneIsShownAndReportsOnce) {
    enum Kind { I, R, None };
    struct Case {
        Kind asked;
        bool interstitialReady;
        bool rewardedReady;
        Kind shown;
    };
    const Case cases[] = {
        {I, true, true, I}, {I, true, false, I}, {I, false, true, R}, {I, false, false, None},
        {R, true, true, R}, {R, false, true, R}, {R, true, false, I}, {R, false, false, None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "asked " << c.asked << " ready " << c.interstitialReady << "/" << c.rewardedReady);
        results.clear();
        auto iAd = ads.Interstitial();
        auto rAd = ads.Rewarded();
        iAd->SetReady(c.interstitialReady);
        rAd->SetReady(c.rewardedReady);
        const int iLoads = iAd->loads, rLoads = rAd->loads;
        const int watched = PlayerInfo::AdsWatched;

        if (c.asked == I) {
            interstitial->ShowAd(record());
        } else {
            rewarded->ShowAd(record());
        }

        if (c.shown == None) {
            EXPECT_EQ(results, std::vector<AdResult>{AdResult::Failed}) << "before ShowAd returned";
            EXPECT_EQ(iAd->loads, iLoads + 1);
            EXPECT_EQ(rAd->loads, rLoads + 1);
            EXPECT_EQ(ads.Showing(), nullptr);
        } else {
            auto shown = ads.Showing();
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->Rewarded(), c.shown == R);
            EXPECT_TRUE(results.empty());
            const bool fellBack = c.shown != c.asked;
            EXPECT_EQ((c.asked == I ? iAd : rAd)->loads,
                      (c.asked == I ? iLoads : rLoads) + (fellBack ? 1 : 0))
                << "a controller whose ad is not ready starts loading it";
            ASSERT_TRUE(shown->Close());
            EXPECT_EQ(results, std::vector<AdResult>{AdResult::Finished});
            EXPECT_EQ(PlayerInfo::AdsWatched, watched + 1);
            EXPECT_EQ(shown->State(), platform::AdState::Loading) << "the next ad is on its way";
        }
        EXPECT_TRUE(interstitial->onAdFinished.empty());
        EXPECT_TRUE(rewarded->onAdFinished.empty());
    }
}

TEST_F(AdMediationTest, FailedShowReportsFailedOnceAndReloads) {
    ads.Interstitial()->SetReady(true);
    ads.Interstitial()->failNextShow = true;
    const int loads = ads.Interstitial()->loads;
    interstitial->ShowAd(record());
    EXPECT_EQ(results, std::vector<AdResult>{AdResult::Failed});
    EXPECT_EQ(ads.Interstitial()->loads, loads + 1);

    // A showing ad that fails later reaches only its own caller.
    ads.Rewarded()->SetReady(true);
    rewarded->ShowAd(record());
    interstitial->AdFailedToShow();  // a stray notice for the other controller
    EXPECT_EQ(results.size(), 1u);
    ASSERT_TRUE(ads.Rewarded()->FailShowing());
    EXPECT_EQ(results, (std::vector<AdResult>{AdResult::Failed, AdResult::Failed}));
    EXPECT_EQ(PlayerInfo::AdsWatched, 0);
}

TEST_F(AdMediationTest, OnlyTheCountedInterstitialUnitRaisesAdsWatched) {
    interstitial->InterstitialAdroidAdUnitId = "Interstitial_Test";
    ads.Interstitial()->SetReady(true);
    interstitial->ShowAd(record());
    ASSERT_TRUE(ads.Interstitial()->Close());
    EXPECT_EQ(results, std::vector<AdResult>{AdResult::Finished});
    EXPECT_EQ(PlayerInfo::AdsWatched, 0);

    rewarded->rewardedAndroidAdUnitId = "anything";
    ads.Rewarded()->SetReady(true);
    rewarded->ShowAd(record());
    ASSERT_TRUE(ads.Rewarded()->Close());
    EXPECT_EQ(PlayerInfo::AdsWatched, 1) << "every closed rewarded ad counts";
}

TEST_F(AdMediationTest, ASecondRequestWhileAnAdShowsFailsAloneAndTheFirstGetsItsOutcome) {
    ads.Interstitial()->SetReady(true);
    std::vector<AdResult> first;
    interstitial->ShowAd([&](AdResult r) { first.push_back(r); });
    interstitial->ShowAd(record());
    EXPECT_EQ(results, std::vector<AdResult>{AdResult::Failed});
    EXPECT_TRUE(first.empty());
    ASSERT_TRUE(ads.Interstitial()->Close());
    EXPECT_EQ(first, std::vector<AdResult>{AdResult::Finished});
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(AdMediationTest, ACallerAskingAgainFromItsCallbackGetsItsOwnResult) {
    ads.Interstitial()->SetReady(true);
    interstitial->ShowAd([&](AdResult r) {
        results.push_back(r);
        ads.Interstitial()->SetReady(true);
        interstitial->ShowAd(record());
    });
    ASSERT_TRUE(ads.Interstitial()->Close());
    EXPECT_EQ(results, std::vector<AdResult>{AdResult::Finished});
    ASSERT_NE(ads.Showing(), nullptr) << "the retry shows";
    ASSERT_TRUE(ads.Interstitial()->Close());
    EXPECT_EQ(results, (std::vector<AdResult>{AdResult::Finished, AdResult::Finished}));
}

class AdInitialisationTest : public ScreenTest {};

TEST_F(AdInitialisationTest, FailedInitialisationIsLoggedAndEveryRequestFallsBackOrFails) {
    ads.init = testsupport::FakeAdService::Init::Fail;
    Open("MainScene");
    EXPECT_EQ(ads.Interstitial(), nullptr);
    EXPECT_EQ(log.Count('E', "ad services failed to initialise"), 2u);
    std::optional<AdResult> result;
    GameHandlerScript::RewardedrAd()->ShowAd([&](AdResult r) { result = r; });
    EXPECT_EQ(result, AdResult::Failed);
}

TEST_F(AdInitialisationTest, InitialisationEndingAfterTheScreenLeftIsDropped) {
    ads.init = testsupport::FakeAdService::Init::Hold;
    Open("MainScene");
    EXPECT_EQ(ads.Interstitial(), nullptr);
    driver.Register("Bare", [](engine::Scene& s) { s.root().AddChild("Nothing"); });
    Open("Bare");
    ads.CompleteHeldInitializations();  // the main screen's controllers are gone
    driver.Frames(1);
    EXPECT_EQ(ads.Interstitial(), nullptr);
}

}  // namespace
