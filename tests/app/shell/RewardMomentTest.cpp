// A win's moment (the amount large, what a multiplier added, coins flying to the balance while the
// amount counts up), a plain message after it, and the top bar's powerup badge.
#include <gtest/gtest.h>

#include <chrono>

#include "app/ScreenFixture.h"
#include "app/shell/PopupHandlerScript.h"
#include "app/shell/RewardMoment.h"

using app::shell::PopupHandlerScript;

namespace {

using namespace std::chrono_literals;
using app::shell::BonusBreakdown;
using app::shell::RewardMoment;
using app::shell::WheelBonus;

class RewardMomentTest : public ScreenTest {};

TEST_F(RewardMomentTest, TheBonusOfAMultiplierIsWhatItAddedToTheBaseDrawn) {
    struct Case {
        int32_t reward;
        float multiplier;
        int64_t bonus;
        const char* breakdown;
    };
    // A reward is the base times the multiplier with the fraction dropped, so the base is found by
    // dividing and rounding up. For 38 at 1.1 the division gives 34.5, so the base is 35; 35 x 1.1
    // is 38.5 and pays 38, which leaves a bonus of 3.
    const Case cases[] = {
        {78, 1.5f, 26, "52 + 26 bonus (x1.5)"},
        {38, 1.1f, 3, "35 + 3 bonus (x1.1)"},
        {200, 2.0f, 100, "100 + 100 bonus (x2)"},
        {1, 1.5f, 0, ""},  // 1 x 1.5 pays 1: nothing added
        {40, 1.0f, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reward);
        EXPECT_EQ(WheelBonus(c.reward, c.multiplier), c.bonus);
        // With a bonus of 0 the breakdown is empty, so no line claims an extra that was not paid.
        EXPECT_EQ(BonusBreakdown(c.reward, c.bonus, c.multiplier), c.breakdown);
    }
}

TEST_F(RewardMomentTest, CoinsFlyToTheBalanceWhileTheAmountCountsUpAndThenAllRests) {
    Open("MainScene");
    auto popups = driver.scene().FindFirst<PopupHandlerScript>();
    auto moment = driver.scene().FindFirst<RewardMoment>();
    popups->ShowRewardPopup("You won 78 coins", 78, "52 + 26 bonus (x1.5)");
    EXPECT_EQ(PopupText(), "You won 78 coins") << "the message as it stands";
    EXPECT_EQ(driver.Text("PopupAmount"), "+78");
    EXPECT_EQ(driver.Text("PopupBreakdown"), "52 + 26 bonus (x1.5)");
    ASSERT_TRUE(moment->Running());
    // Copied before any frame runs, as the place the later position is compared with.
    const engine::Rect start = driver.scene().FindNode("RewardCoin0")->rect;
    // The test relies on the frame counts: after 10 the amount is still counting, and after 15
    // more, 25 in all, it has reached its end.
    driver.Frames(10);
    const engine::Rect later = driver.scene().FindNode("RewardCoin0")->rect;
    EXPECT_LT(later.y, start.y) << "on its way up to the balance";
    EXPECT_LT(later.x, start.x);
    const std::string counting = driver.Text("RewardGainText");
    EXPECT_NE(counting, "+0");
    EXPECT_NE(counting, "+78") << "still counting";
    driver.Frames(15);
    EXPECT_EQ(driver.Text("RewardGainText"), "+78");
    // Another message ends it at once; a new win starts it again.
    popups->ShowPopup("Please check your internet connection.", PopupHandlerScript::PopupType::Error, 30);
    EXPECT_FALSE(moment->Running());
    EXPECT_FALSE(driver.Visible("RewardGain"));
    popups->ShowRewardPopup("You won 78 coins", 78, "");
    driver.Frames(25);
    EXPECT_EQ(driver.Text("RewardGainText"), "+78");
    // A whole run's worth of frames on top of the 25 already passed, so the moment must have ended
    // by itself, without a popup being closed.
    driver.Frames(RewardMoment::kFrames);
    EXPECT_FALSE(moment->Running());
    EXPECT_FALSE(driver.Visible("RewardGain"));
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(driver.Visible("RewardCoin" + std::to_string(i)));

    // A plain message after it shows no amount, and its kind's picture again.
    CloseMessagePopup();
    // The same popup showed a win before, so its amount and breakdown have to be cleared, and the
    // picture set again.
    popups->ShowPopup("Please enter valid amount", PopupHandlerScript::PopupType::Error, 30);
    EXPECT_EQ(driver.Text("PopupAmount"), "");
    EXPECT_EQ(driver.Text("PopupBreakdown"), "");
    EXPECT_EQ(PopupPicture(), "popup/error");
}

TEST_F(RewardMomentTest, TheTopBarShowsTheActivePowerupWithItsTimeLeft) {
    // 754.6 seconds is 12 minutes and 34 seconds, with the fraction dropped. In the next line
    // minutes run on past 59, so an hour reads 60:00.
    EXPECT_EQ(app::shell::PowerupBadge::Text(1.5f, 754.6), "x1.5 12:34");
    EXPECT_EQ(app::shell::PowerupBadge::Text(2.0f, 3600), "x2 60:00");
    Open("MainScene");
    driver.Frames(1);
    EXPECT_FALSE(driver.Visible("PowerupBadge"));
    player.wallet.powerup = app::models::PowerupType::Multiplier15;
    player.wallet.multiplier = 1.5f;
    player.wallet.powerupEnds = clock.LocalNow().AddSeconds(90);
    driver.Frames(1);
    EXPECT_TRUE(driver.Visible("PowerupBadge"));
    EXPECT_EQ(driver.Text("PowerupBadgeText"), "x1.5 01:30");
    // 90 seconds less 31 leaves 59. The following 60 go one second past the end, and the badge
    // disappears at the next frame though the wallet's powerup fields were not changed by the
    // test.
    clock.Advance(31s);
    driver.Frames(1);
    EXPECT_EQ(driver.Text("PowerupBadgeText"), "x1.5 00:59");
    clock.Advance(60s);
    driver.Frames(1);
    EXPECT_FALSE(driver.Visible("PowerupBadge")) << "ended";
}

}  // namespace
