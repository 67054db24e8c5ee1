// Survey rewards on "MainScene": the service started for the player, the button that follows the
// service's availability, and what completed and received surveys do.
#include <gtest/gtest.h>

#include "app/ReferralsFixture.h"
#include "app/surveys/SurveyHandlerScript.h"

namespace {

class SurveyTest : public BackendScreenTest {
  protected:
    void SetUp() override {
        BackendScreenTest::SetUp();
        PlayerInfo::UserId = "uid-ann";
        Open("MainScene");
    }
    SurveyHandlerScript& Handler() { return *driver.scene().FindFirst<SurveyHandlerScript>(); }
    static platform::SurveyInfo Worth(int32_t coins) { return {"general", 0.8, 0.5, 4, "Coins", coins}; }
};

TEST_F(SurveyTest, TheServiceStartsForThePlayerAndTheButtonFollowsAvailability) {
    const auto inits = surveys.Initializations();
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].ApiKey, SurveyHandlerScript::apiKey);
    EXPECT_EQ(inits[0].RequestId, "uid-ann");
    EXPECT_EQ(inits[0].IndicatorPosition, 0);
    EXPECT_EQ(inits[0].IndicatorPadding, 30);
    EXPECT_TRUE(inits[0].ReleaseMode && inits[0].RewardMode && inits[0].OfferwallMode);
    EXPECT_EQ(surveys.CompletedSubscribers(), 1u);
    EXPECT_EQ(surveys.ReceivedSubscribers(), 1u);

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

TEST_F(SurveyTest, CompletedSurveysCreditWithoutTheMultiplierAndFeedTheReferrerOnlyWithOne) {
    PlayerInfo::CoinMultiplyer = 2.0f;
    const int writes = storage.Writes();
    surveys.Complete(Worth(25));
    EXPECT_EQ(PlayerInfo::Balance.get(), 25);
    EXPECT_EQ(PlayerInfo::CoinsFromPoll.get(), 25);
    EXPECT_EQ(PlayerInfo::EarnedForRef.get(), 0) << "no referrer, no share";

    PlayerInfo::ReferrerRefCode = "FRIEND";
    surveys.Complete(Worth(25));
    surveys.Complete(Worth(-5));
    EXPECT_EQ(PlayerInfo::Balance.get(), 45);
    EXPECT_EQ(PlayerInfo::CoinsFromPoll.get(), 45);
    EXPECT_EQ(PlayerInfo::EarnedForRef.get(), 20);
    ASSERT_TRUE(Assets::Services::SaveService::WaitForPendingSaves(std::chrono::seconds(5)));
    EXPECT_GE(storage.Writes(), writes + 3) << "each credit starts a save";
}

TEST_F(SurveyTest, NotEligiblePlayersEarnNothingUntilTheNextSurveyArrives) {
    Handler().UserNotEligible();
    surveys.Complete(Worth(30));
    EXPECT_EQ(PlayerInfo::Balance.get(), 0);

    surveys.Receive(std::nullopt);
    EXPECT_EQ(log.Count('I', "offer wall"), 1u);
    surveys.Complete(Worth(30));
    EXPECT_EQ(PlayerInfo::Balance.get(), 30);

    Handler().UserNotEligible();
    surveys.Receive(Worth(40));
    EXPECT_EQ(log.Count('I', "reward 40 Coins"), 1u);
    surveys.Complete(Worth(40));
    EXPECT_EQ(PlayerInfo::Balance.get(), 70);
}

}  // namespace
