// Survey rewards on "MainScene": the service started for the player with the server half's offers,
// the button that follows the service's availability, and the server half that serves a begun offer
// and pays its completion.
#include <gtest/gtest.h>

#include "app/ReferralsFixture.h"
#include "app/surveys/SurveyHandlerScript.h"
#include "rules/Surveys.h"

using app::surveys::SurveyHandlerScript;

namespace {

class SurveyTest : public BackendScreenTest {
  protected:
    void SetUp() override {
        BackendScreenTest::SetUp();
        player.account.userId = "uid-ann";
        Open("MainScene");
        ASSERT_TRUE(driver.RunUntil([&] { return !surveys.Offers().empty(); }));
    }
    SurveyHandlerScript& Handler() { return *driver.scene().FindFirst<SurveyHandlerScript>(); }
    // Every completion report started so far has ended (the wallet of its reply applied).
    bool Reported() {
        return driver.RunUntil(
            [&] { return context.surveys.reportsRunning.load() == 0 && context.coins.PendingCalls() == 0; });
    }
    // The server half's offer of a class as the wall's notifications carry it.
    platform::SurveyInfo Survey(const char* surveyClass) { return surveys.Offered(surveyClass); }
};

TEST_F(SurveyTest, TheServiceStartsForThePlayerAndTheButtonFollowsAvailability) {
    const auto inits = surveys.Initializations();
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].ApiKey, context.settings.surveyApiKey);
    EXPECT_EQ(inits[0].RequestId, "uid-ann");
    EXPECT_EQ(inits[0].IndicatorPosition, 0);
    EXPECT_EQ(inits[0].IndicatorPadding, 30);
    EXPECT_TRUE(inits[0].ReleaseMode && inits[0].RewardMode && inits[0].OfferwallMode);
    EXPECT_EQ(surveys.CompletedSubscribers(), 1u);
    EXPECT_EQ(surveys.ReceivedSubscribers(), 1u);
    // The wall gets the server half's offers, with the rewards and lengths of the server's list.
    EXPECT_EQ(economy.Calls("surveyOffers"), 1);
    ASSERT_EQ(surveys.Offers().size(), std::size(rules::surveys::offers));
    for (const auto& offer : surveys.Offers()) {
        const auto* listed = rules::surveys::offerOf(offer.SurveyClass);
        ASSERT_NE(listed, nullptr) << offer.SurveyClass;
        EXPECT_EQ(offer.RewardValue, listed->reward);
        EXPECT_DOUBLE_EQ(offer.Loi * 60, listed->lengthSeconds);
        EXPECT_FALSE(offer.OfferId.empty());
    }

    EXPECT_FALSE(driver.Visible("SurveyButton"));
    surveys.SetAvailable(true);
    driver.Frames(1);
    ASSERT_TRUE(driver.Visible("SurveyButton"));
    ASSERT_TRUE(driver.Press("SurveyButton"));
    EXPECT_EQ(surveys.PanelsShown(), 1);
    surveys.SetAvailable(false);
    driver.Frames(1);
    EXPECT_FALSE(driver.Visible("SurveyButton"));

    // Leaving the screen stops listening.
    Open("PowerupScene");
    EXPECT_EQ(surveys.CompletedSubscribers(), 0u);
    EXPECT_EQ(surveys.ReceivedSubscribers(), 0u);
}

TEST_F(SurveyTest, ABegunSurveyIsServedAndItsCompletionPaidFromTheServersList) {
    player.wallet.multiplier = 2.0f;  // surveys pay without it
    player.wallet.balance = 999;      // the device's figure loses to the server's
    economy.SetBalance(100);
    const int writes = storage.Writes();
    const auto food = Survey("food");
    surveys.Start(food);
    surveys.Complete(food);
    ASSERT_TRUE(Reported());
    EXPECT_EQ(player.wallet.balance, 140);
    EXPECT_EQ(player.wallet.coinsFromSurveys, 40);
    EXPECT_EQ(economy.Calls("surveyServe"), 1);
    // The answered offer is used up: the wall is given the server half's offers again.
    ASSERT_TRUE(
        driver.RunUntil([&] { return economy.Calls("surveyOffers") == 2 && surveys.OfferUpdates() == 3; }));
    EXPECT_NE(Survey("food").OfferId, food.OfferId);
    ASSERT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));
    EXPECT_GT(storage.Writes(), writes) << "the server's wallet is saved as the offline cache";

    // The server counts only what it served: a survey finished in less than its minimum time is
    // refused and pays nothing; one that took long enough pays.
    economy.SetSurveyMinimumMillis(60'000);
    surveys.Start(Survey("gaming"));
    surveys.Complete(Survey("gaming"));
    ASSERT_TRUE(Reported());
    EXPECT_EQ(economy.Calls("surveyComplete"), 2);
    EXPECT_EQ(player.wallet.balance, 140);
    surveys.Start(Survey("gaming"));
    ASSERT_TRUE(driver.RunUntil([&] { return economy.Answered("surveyServe") == 3; }));
    clock.Advance(std::chrono::minutes(2));
    surveys.Complete(Survey("gaming"));
    ASSERT_TRUE(Reported());
    EXPECT_EQ(player.wallet.balance, 240);
    EXPECT_EQ(economy.wallet().coinsFromPoll, 140);
}

TEST_F(SurveyTest, ACompletionTheServerCannotTakeChangesNothingAndIsLogged) {
    economy.SetBalance(50);
    player.wallet.balance = 50;
    surveys.Start(Survey("media"));
    economy.Script("surveyComplete", testsupport::Outcome::Fault, "that survey was completed before");
    surveys.Complete(Survey("media"));
    ASSERT_TRUE(Reported());
    EXPECT_EQ(log.Count('E', "completed before"), 1u);
    EXPECT_EQ(player.wallet.balance, 50);
    EXPECT_EQ(economy.wallet().coinsFromPoll, 0);

    // Without a reward (the wall outside reward mode), or for a survey that answers no offer of the
    // server half, nothing is claimed at all.
    auto unpaid = Survey("media");
    unpaid.RewardValue = 0;
    auto unoffered = Survey("finance");
    unoffered.OfferId.clear();
    for (const auto& survey : {unpaid, unoffered}) {
        surveys.Start(survey);
        surveys.Complete(survey);
    }
    ASSERT_TRUE(Reported());
    EXPECT_EQ(economy.Calls("surveyComplete"), 1);
}

TEST_F(SurveyTest, NotEligiblePlayersEarnNothingUntilTheNextSurveyArrives) {
    Handler().UserNotEligible();
    surveys.Start(Survey("consumer"));
    surveys.Complete(Survey("consumer"));
    ASSERT_TRUE(Reported());
    EXPECT_EQ(economy.Calls("surveyComplete"), 0);

    surveys.Receive(std::nullopt);
    EXPECT_EQ(log.Count('I', "offer wall"), 1u);
    surveys.Complete(Survey("consumer"));  // begun before this screen listened: served now
    ASSERT_TRUE(Reported());
    EXPECT_EQ(player.wallet.balance, 25);

    Handler().UserNotEligible();
    surveys.Receive(Survey("food"));
    EXPECT_EQ(log.Count('I', "reward 40 Coins"), 1u);
    surveys.Start(Survey("food"));
    surveys.Complete(Survey("food"));
    ASSERT_TRUE(Reported());
    EXPECT_EQ(player.wallet.balance, 65);
}

}  // namespace
