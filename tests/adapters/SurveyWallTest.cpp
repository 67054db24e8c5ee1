// The survey wall: offers that come and go with the clock, the panel a frontend answers through, and
// notifications that reach subscribers on the main queue.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/surveys/SurveyWall.h"
#include "base/Executors.h"
#include "support/FakeClock.h"
#include "support/ScriptedRandom.h"

namespace {

using namespace std::chrono_literals;
using adapters::SurveyDefinition;
using adapters::SurveyWall;
using adapters::SurveyWallTiming;

// A key in the form Initialize accepts: with it InitializeError stays empty, while the refusal
// test shows that "not-a-key" leaves an error and no offers.
constexpr const char* kKey = "6f1c2a7e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

// Builds one entry of the wall's bank. The class is "class-" plus the title, so survey("C", 3) is
// the entry an offer of "class-C" finds. `screenOut` lists the choices of the first question that
// end the survey without pay; left empty, no answer screens out.
SurveyDefinition survey(std::string title, int32_t coins, std::vector<int> screenOut = {}) {
    return {title,
            {"class-" + title, 1.0, 0.5, 3, "Coins", coins, {}},
            {{"First?", {"A", "B"}, screenOut}, {"Second?", {"Yes", "No", "Maybe"}, {}}}};
}

// What the subscribers were told, in order of delivery. `received` holds optionals because an
// offer wall announces itself with an empty value, while a single offer comes with its details.
struct Received {
    std::vector<std::optional<platform::SurveyInfo>> received;
    std::vector<platform::SurveyInfo> started;
    std::vector<platform::SurveyInfo> completed;
};

class SurveyWallTest : public ::testing::Test {
  protected:
    // The main queue is shared between tests, so it is emptied before and after each one. TearDown
    // clears it rather than draining it: the callbacks write to a test's local Received, which is
    // gone by then.
    void SetUp() override {
        base::bindMainThread();
        base::mainQueue().Clear();
    }
    void TearDown() override { base::mainQueue().Clear(); }

    // Without `offerwall` the wall makes one offer at a time and describes it in its notification;
    // with it, several offers stand side by side.
    platform::SurveyParams params(bool offerwall = false) {
        platform::SurveyParams p;
        p.ApiKey = kKey;
        p.OfferwallMode = offerwall;
        p.RequestId = "player-1";
        return p;
    }
    // The callbacks hold `into` by reference, so it must still exist whenever the main queue is
    // drained.
    void listen(SurveyWall& wall, Received& into) {
        wall.SubscribeSurveyReceived(
            [&into](const std::optional<platform::SurveyInfo>& s) { into.received.push_back(s); });
        wall.SubscribeSurveyStarted([&into](const platform::SurveyInfo& s) { into.started.push_back(s); });
        wall.SubscribeSurveyCompleted(
            [&into](const platform::SurveyInfo& s) { into.completed.push_back(s); });
    }
    // Answers the shown survey through the overlay, choice by choice.
    static void answer(SurveyWall& wall, std::vector<int> choices) {
        // Choices count from zero and go to the questions in order: {0, 2} answers "A" to the
        // first question and "Maybe" to the second.
        for (int c : choices)
            wall.Activate("answer:" + std::to_string(c));
    }

    testsupport::FakeClock clock;
    testsupport::ScriptedRandom random;
    // The tests advance the clock by these steps: the first offer comes 10s after Initialize,
    // leaves after 60s if nobody starts it, and the next follows 30s later. The last value is the
    // number of offers an offer wall holds.
    SurveyWallTiming timing{10s, 60s, 30s, 30s, 2};
};

TEST_F(SurveyWallTest, OffersArriveExpireAndReturnWithTheClock) {
    // With one survey in the bank, the offer is known whatever the random source draws.
    SurveyWall wall(clock, random, {survey("Only", 40)}, timing);
    Received got;
    listen(wall, got);
    EXPECT_FALSE(wall.IsSurveyAvailable()) << "nothing before Initialize";

    wall.Initialize(params());
    EXPECT_FALSE(wall.IsSurveyAvailable());
    clock.Advance(10s);
    EXPECT_TRUE(wall.IsSurveyAvailable());
    EXPECT_TRUE(got.received.empty()) << "notifications wait for the main queue";
    base::mainQueue().Drain();
    ASSERT_EQ(got.received.size(), 1u);
    ASSERT_TRUE(got.received[0].has_value());
    EXPECT_EQ(got.received[0]->RewardValue, 40);

    // The offer came at 10s, so this reaches 70s, exactly the end of its 60s life.
    clock.Advance(60s);
    EXPECT_FALSE(wall.IsSurveyAvailable()) << "an offer nobody starts is withdrawn";
    clock.Advance(30s);
    wall.Tick();
    EXPECT_TRUE(wall.IsSurveyAvailable()) << "the next offer arrives after the pause";
}

TEST_F(SurveyWallTest, AnsweringEveryQuestionCompletesOnceAndScreeningOutPaysNothing) {
    // Choice 1, "B", on the first question of "Picky" screens the player out; "Paid" has no such
    // answer.
    SurveyWall wall(clock, random, {survey("Paid", 55), survey("Picky", 70, {1})}, timing);
    Received got;
    listen(wall, got);
    auto p = params(true);
    wall.Initialize(p);
    clock.Advance(10s);
    wall.Tick();
    ASSERT_EQ(wall.OfferTitles().size(), 2u);

    wall.ShowSurveyPanel();
    auto view = wall.CurrentOverlay();
    ASSERT_TRUE(view.has_value());
    ASSERT_EQ(view->Actions.size(), 3u);  // two offers and close
    // The test does not rely on the order of the two offers; it looks up where "Paid" stands,
    // because "open:" takes a position on the wall.
    const auto titles = wall.OfferTitles();
    const int paid = titles[0] == "Paid" ? 0 : 1;

    wall.Activate("open:" + std::to_string(paid));
    view = wall.CurrentOverlay();
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->Title, "Paid");
    EXPECT_EQ(view->Lines[0], "Question 1 of 2");
    base::mainQueue().Drain();
    ASSERT_EQ(got.started.size(), 1u) << "opening a survey begins it (its server half serves it then)";
    EXPECT_EQ(got.started[0].RewardValue, 55);
    // The second answer is the last one, so it completes the survey, queues the notification and
    // takes "Paid" off the wall.
    answer(wall, {0, 2});
    base::mainQueue().Drain();
    ASSERT_EQ(got.completed.size(), 1u);
    EXPECT_EQ(got.completed[0].RewardValue, 55);
    EXPECT_EQ(wall.OfferTitles(), std::vector<std::string>{"Picky"});
    wall.Activate("answer:0");  // the finished survey takes no more answers
    base::mainQueue().Drain();
    EXPECT_EQ(got.completed.size(), 1u);

    wall.Activate("close");
    EXPECT_FALSE(wall.CurrentOverlay().has_value());
    wall.ShowSurveyPanel();
    // "Picky" is now the one offer left, so it stands at position 0.
    wall.Activate("open:0");
    answer(wall, {1});  // the screening answer
    base::mainQueue().Drain();
    EXPECT_EQ(got.completed.size(), 1u);
    EXPECT_TRUE(wall.OfferTitles().empty());

    // Without reward mode a completed survey reports no coins.
    p.RewardMode = false;
    // The first player has used up both surveys; after Initialize with another request id the wall
    // has offers again.
    p.RequestId = "player-2";
    wall.Initialize(p);
    clock.Advance(10s);
    wall.ShowSurveyPanel();
    wall.Activate("open:0");
    // Either survey may stand at position 0. Choice 0 screens out of neither, so these two answers
    // complete whichever was opened.
    answer(wall, {0, 0});
    base::mainQueue().Drain();
    ASSERT_EQ(got.completed.size(), 2u);
    EXPECT_EQ(got.completed[1].RewardValue, 0);
    // Three surveys were opened: "Paid", "Picky" and this one. Being screened out does not take
    // back the started notification.
    ASSERT_EQ(got.started.size(), 3u);
    EXPECT_EQ(got.started[2].RewardValue, 0);
}

TEST_F(SurveyWallTest, OfferWallReportsItselfWithoutADescription) {
    SurveyWall wall(clock, random, {survey("A", 1), survey("B", 2), survey("C", 3)}, timing);
    Received got;
    listen(wall, got);
    wall.Initialize(params(true));
    clock.Advance(10s);
    wall.Tick();
    EXPECT_EQ(wall.OfferTitles().size(), 2u) << "the wall holds its size";
    base::mainQueue().Drain();
    // Two offers arrived, but the wall is announced once as a whole, not once per offer.
    ASSERT_EQ(got.received.size(), 1u);
    EXPECT_FALSE(got.received[0].has_value());
}

TEST_F(SurveyWallTest, RefusesAKeyOfTheWrongFormAndDropsNotificationsNobodyWaitsFor) {
    Received got;
    {
        // The inner scope ends the wall before the queue is drained, while `got` outlives both.
        SurveyWall wall(clock, random, {survey("Only", 5)}, timing);
        auto p = params();
        p.ApiKey = "not-a-key";
        wall.Initialize(p);
        clock.Advance(10s);
        EXPECT_FALSE(wall.IsSurveyAvailable());
        EXPECT_FALSE(wall.InitializeError().empty());

        // A later Initialize with a good key clears the error and starts the wait for an offer
        // afresh, hence the second 10s.
        wall.Initialize(params());
        EXPECT_TRUE(wall.InitializeError().empty());
        clock.Advance(10s);
        const auto id = wall.SubscribeSurveyReceived(
            [&got](const std::optional<platform::SurveyInfo>& s) { got.received.push_back(s); });
        EXPECT_TRUE(wall.IsSurveyAvailable());
        // The offer's notification is already queued here, so leaving must also stop a delivery
        // that is still waiting.
        wall.Unsubscribe(id);
        listen(wall, got);
        // 60s for the first offer to lapse plus 30s of pause bring a second offer, this time with
        // subscribers, whose notification is still queued when the wall goes.
        clock.Advance(60s + 30s);
        wall.Tick();
    }
    // The wall is gone; its queued notifications run against nothing.
    base::mainQueue().Drain();
    EXPECT_TRUE(got.received.empty());
}

// Once the server half made offers, the wall shows only those: the offer's reward and length, its
// id in the notifications, an offer of a class the bank lacks left out, a finished one not again.
TEST_F(SurveyWallTest, WithTheServerHalfsOffersTheWallShowsOnlyThose) {
    SurveyWall wall(clock, random, {survey("A", 1), survey("B", 2), survey("C", 3)}, timing);
    Received got;
    listen(wall, got);
    wall.Initialize(params(true));
    // An empty list is not the same as no list: after this call the bank's own surveys are no
    // longer offered, even once the 10s have passed.
    wall.SetOffers({});
    clock.Advance(10s);
    EXPECT_FALSE(wall.IsSurveyAvailable()) << "no offer made yet: the bank alone offers nothing";

    auto offer = [](const char* surveyClass, int32_t reward, double minutes, const char* id) {
        return platform::SurveyInfo{surveyClass, 0, 0, minutes, "Coins", reward, id};
    };
    // The unknown class is dropped and the others keep the order of the list. Their rewards
    // replace those of the bank: "C" pays 120 here, not 3.
    wall.SetOffers({offer("class-unknown", 9, 1, "o0"), offer("class-C", 120, 1.0, "o1"),
                    offer("class-A", 25, 0.67, "o2")});
    EXPECT_EQ(wall.OfferTitles(), (std::vector<std::string>{"C", "A"}));
    wall.ShowSurveyPanel();
    auto view = wall.CurrentOverlay();
    ASSERT_TRUE(view.has_value());
    ASSERT_GE(view->Lines.size(), 2u);
    EXPECT_EQ(view->Lines[0], "C: 120 Coins, about 1 min");
    // 0.67 minutes is shown as one whole minute.
    EXPECT_EQ(view->Lines[1], "A: 25 Coins, about 1 min");

    wall.Activate("open:0");
    answer(wall, {0, 0});
    base::mainQueue().Drain();
    ASSERT_EQ(got.started.size(), 1u);
    EXPECT_EQ(got.started[0].OfferId, "o1");
    ASSERT_EQ(got.completed.size(), 1u);
    EXPECT_EQ(got.completed[0].OfferId, "o1");
    EXPECT_EQ(got.completed[0].RewardValue, 120);
    wall.Activate("close");

    // The same list again (asked before the server took the completion): the finished offer stays
    // off; an offer the server no longer makes leaves the wall.
    wall.SetOffers({offer("class-C", 120, 1.0, "o1"), offer("class-A", 25, 0.67, "o2")});
    EXPECT_EQ(wall.OfferTitles(), std::vector<std::string>{"A"});
    // "A" is missing from this list and goes; "B" is looked for after the 30s pause and a Tick.
    wall.SetOffers({offer("class-B", 60, 1.0, "o3")});
    clock.Advance(30s);
    wall.Tick();
    EXPECT_EQ(wall.OfferTitles(), std::vector<std::string>{"B"});
}

}  // namespace
