/*
 * Takes local ads through initializing, loading, showing and closing on a fake clock and scripted
 * random draws, so no test waits in real time. Time moves only through clock.Advance; a Tick or a
 * question about an ad's state then notices what has fallen due. Notifications wait in the main
 * queue until frame drains it, and subscribers add one letter for each to a log. Tests therefore
 * advance, tick or ask, drain, and compare the log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "adapters/ads/LocalAdNetwork.h"
#include "base/Executors.h"
#include "support/FakeClock.h"
#include "support/ScriptedRandom.h"

namespace {

using namespace std::chrono_literals;
using adapters::LocalAdNetwork;
using adapters::LocalAdSettings;
using platform::AdState;

class LocalAdNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base::bindMainThread();
        // The queue is shared by the whole process. It is cleared before and after each test, so
        // that no leftover callback runs later with pointers into a fixture that is gone.
        base::mainQueue().Clear();
    }
    void TearDown() override { base::mainQueue().Clear(); }

    LocalAdSettings settings(double fillRate = 1.0) {
        LocalAdSettings s;
        s.FillRate = fillRate;
        s.LoadTime = 2s;
        s.MinimumViewingTime = 5s;
        s.InitializeTime = 1s;
        return s;
    }

    // What the ad's subscribers heard, in order: 'L'oaded, 'F'ailed to show, 'C'losed.
    std::string& subscribe(platform::Ad& ad) {
        // A deque keeps references to its elements valid when it grows at the end. The callbacks
        // and callers hold on to these strings, which a growing vector would move.
        heard.emplace_back();
        std::string* log = &heard.back();
        ad.Subscribe({[log] { *log += 'L'; }, [log] { *log += 'F'; }, [log] { *log += 'C'; }});
        return *log;
    }
    // Notifications are posted to the main queue; a frame drains it.
    void frame() { base::mainQueue().Drain(); }

    testsupport::FakeClock clock;
    testsupport::ScriptedRandom random{7};
    std::deque<std::string> heard;
};

TEST_F(LocalAdNetworkTest, InitializeEndsAfterItsTimeOnTheMainThreadAndOnlyOnce) {
    LocalAdNetwork network(clock, random, settings());
    auto first = network.Initialize();
    // Asked for while the first is still pending: both tasks end at the same moment, with no
    // second waiting time.
    auto second = network.Initialize();
    network.Tick();
    frame();
    EXPECT_FALSE(first.IsDone());

    clock.Advance(1s);
    network.Tick();
    EXPECT_FALSE(first.IsDone()) << "completion waits for the main queue";
    frame();
    EXPECT_TRUE(first.IsCompleted());
    EXPECT_TRUE(second.IsCompleted());
}

TEST_F(LocalAdNetworkTest, LoadTakesItsTimeAndReportsLoadedOnTheMainQueue) {
    LocalAdNetwork network(clock, random, settings());
    auto ad = network.CreateInterstitial("Interstitial_Android");
    std::string& log = subscribe(*ad);
    ad->Load();
    EXPECT_EQ(ad->State(), AdState::Loading);
    // One millisecond short of the 2 s load time, and the next step reaches it exactly. No Tick is
    // needed, since asking for the state notices the finished load.
    clock.Advance(1999ms);
    EXPECT_EQ(ad->State(), AdState::Loading);
    clock.Advance(1ms);
    EXPECT_EQ(ad->State(), AdState::Loaded);
    EXPECT_EQ(log, "") << "never inside the call that found it due";
    frame();
    EXPECT_EQ(log, "L");

    ad->Load();  // already loaded: nothing starts again
    // Longer than a whole load, so a load wrongly started again would have added a second L by
    // now.
    clock.Advance(5s);
    frame();
    EXPECT_EQ(log, "L");
}

// A draw fills the load when it is at most the fill rate times 10000: at 0.25, 2500 brings an ad
// and 2501 does not. At 0.0 even the lowest draw, 1, brings none.
TEST_F(LocalAdNetworkTest, FillRateDecidesWhetherALoadBringsAnAd) {
    struct Case {
        double fillRate;
        int32_t draw;  // of 1 to 10000
        AdState after;
    };
    const Case cases[] = {
        {1.0, 10000, AdState::Loaded},
        {0.0, 1, AdState::Unloaded},
        {0.25, 2500, AdState::Loaded},
        {0.25, 2501, AdState::Unloaded},
    };
    for (const auto& c : cases) {
        LocalAdNetwork network(clock, random, settings(c.fillRate));
        auto ad = network.CreateRewarded("Rewarded_Android");
        std::string& log = subscribe(*ad);
        ad->Load();
        // Pushed after Load and before the time is up, so the draw is ready when the load falls
        // due.
        random.PushInt(c.draw);
        clock.Advance(2s);
        network.Tick();
        frame();
        EXPECT_EQ(ad->State(), c.after) << "fill rate " << c.fillRate << " draw " << c.draw;
        EXPECT_EQ(log, c.after == AdState::Loaded ? "L" : "") << "an unfilled load is silent";
    }
}

TEST_F(LocalAdNetworkTest, ShownAdCountsDownAndClosesOnlyAfterTheMinimumViewingTime) {
    LocalAdNetwork network(clock, random, settings());
    auto ad = network.CreateRewarded("Rewarded_Android");
    std::string& log = subscribe(*ad);
    ad->Load();
    clock.Advance(2s);
    ASSERT_EQ(ad->State(), AdState::Loaded);
    // Delivers the L now, so that whatever the log gains later comes from showing the ad.
    frame();

    ad->Show();
    EXPECT_EQ(ad->State(), AdState::Showing);
    auto shown = network.Showing();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->UnitId, "Rewarded_Android");
    EXPECT_TRUE(shown->Rewarded);
    EXPECT_FALSE(shown->PictureId.empty());
    EXPECT_FALSE(shown->Caption.empty());
    EXPECT_DOUBLE_EQ(shown->SecondsLeft, 5.0);
    EXPECT_FALSE(shown->Closable);

    auto overlay = network.CurrentOverlay();
    ASSERT_TRUE(overlay.has_value());
    ASSERT_EQ(overlay->Actions.size(), 1u);
    EXPECT_FALSE(overlay->Actions[0].Enabled);

    clock.Advance(4500ms);
    // 5 - 4.5 = 0.5 s are left. The close button and the direct Close call must both refuse.
    EXPECT_DOUBLE_EQ(network.Showing()->SecondsLeft, 0.5);
    network.Activate("close");
    EXPECT_FALSE(network.Close());
    frame();
    EXPECT_EQ(log, "L") << "an early close does nothing";

    // Brings the viewing time to exactly 5 s, the first moment at which closing is allowed.
    clock.Advance(500ms);
    EXPECT_TRUE(network.CurrentOverlay()->Actions[0].Enabled);
    network.Activate("close");
    EXPECT_FALSE(network.Showing().has_value());
    EXPECT_EQ(ad->State(), AdState::Unloaded);
    frame();
    EXPECT_EQ(log, "LC");
    EXPECT_FALSE(network.Close()) << "nothing shows any more";
}

TEST_F(LocalAdNetworkTest, AnAdAskedForALongerMinimumStaysUpThatLong) {
    LocalAdNetwork network(clock, random, settings());
    auto ad = network.CreateInterstitial("Interstitial_Android");
    std::string& log = subscribe(*ad);
    // The longer of the asked time and the setting's 5 s counts: 8 s stays 8 s, and 1 s becomes 5
    // s. The second round also shows that the earlier 8 s is not kept.
    for (auto [asked, closable] : {std::pair{8s, 8s}, std::pair{1s, 5s}}) {
        ad->SetMinimumViewingTime(asked);
        ad->Load();
        clock.Advance(2s);
        ASSERT_EQ(ad->State(), AdState::Loaded);
        ad->Show();
        EXPECT_DOUBLE_EQ(network.Showing()->SecondsLeft, std::chrono::duration<double>(closable).count());
        clock.Advance(closable - 1ms);
        EXPECT_FALSE(network.Close()) << "asked " << asked.count() << " s";
        clock.Advance(1ms);
        EXPECT_TRUE(network.Close()) << "asked " << asked.count() << " s";
    }
    // Nothing was drained inside the loop, so both rounds arrive here together and in order.
    frame();
    EXPECT_EQ(log, "LCLC");
}

// The app waits for one answer to each Show, so a refused show must report a failure just as one
// that breaks off does.
TEST_F(LocalAdNetworkTest, EveryShowEndsInExactlyOneFailureOrClose) {
    LocalAdNetwork network(clock, random, settings());
    auto interstitial = network.CreateInterstitial("Interstitial_Android");
    auto rewarded = network.CreateRewarded("Rewarded_Android");
    std::string& iLog = subscribe(*interstitial);
    std::string& rLog = subscribe(*rewarded);

    interstitial->Show();  // not loaded
    frame();
    EXPECT_EQ(iLog, "F");

    interstitial->Load();
    rewarded->Load();
    clock.Advance(2s);
    // A single Tick finishes both loads.
    network.Tick();
    frame();
    interstitial->Show();
    rewarded->Show();  // the screen is taken: fails, stays loaded for later
    frame();
    EXPECT_EQ(rLog, "LF");
    EXPECT_EQ(rewarded->State(), AdState::Loaded);

    // Ends the showing ad with F in place of C. The ad is used up and must be loaded again, unlike
    // the refused one, which kept its state.
    EXPECT_TRUE(network.FailShowing());
    frame();
    EXPECT_EQ(iLog, "FLF");
    EXPECT_EQ(interstitial->State(), AdState::Unloaded);
    EXPECT_FALSE(network.FailShowing());
}

TEST_F(LocalAdNetworkTest, NotificationsOfAnAdThatIsGoneAreDropped) {
    LocalAdNetwork network(clock, random, settings());
    int heardAfterRelease = 0;
    {
        auto ad = network.CreateInterstitial("Interstitial_Android");
        ad->Subscribe({[&] { ++heardAfterRelease; }, {}, {}});
        ad->Load();
        clock.Advance(2s);
        network.Tick();  // Loaded is posted
    }
    // The ad was destroyed after its notification was posted. Draining must skip the callback,
    // which may refer to things that went with the ad.
    frame();
    EXPECT_EQ(heardAfterRelease, 0);
}

}  // namespace
