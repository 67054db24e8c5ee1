// The first-run cards on the wheel screen: three in turn, the last with the minimum and its value,
// then never again on this device; Skip ends them at once. They leave the wheel usable.
#include <gtest/gtest.h>

#include "app/ScreenFixture.h"
#include "app/shell/GameSettingsScript.h"
#include "app/shell/IntroCards.h"

namespace {

class IntroCardsTest : public ScreenTest {};

TEST_F(IntroCardsTest, ThreeCardsInTurnThenNeverAgain) {
    player.coinsPerEuro = 10000.0;
    Open("MainScene");
    ASSERT_TRUE(driver.Visible("IntroCard"));
    EXPECT_FALSE(driver.Visible("SpinHint")) << "the card says it";
    EXPECT_FALSE(context.shell.popupOpen) << "no popup: the wheel still takes taps";
    EXPECT_EQ(driver.Text("IntroCardText"),
              "1/3 \u00b7 Spin the wheel: each spin plays a short ad and pays coins.");
    ASSERT_TRUE(driver.Press("IntroNextButton"));
    EXPECT_EQ(driver.Text("IntroCardText").rfind("2/3", 0), 0u);
    ASSERT_TRUE(driver.Press("IntroNextButton"));
    EXPECT_EQ(driver.Text("IntroCardText"),
              "3/3 \u00b7 Cash out at 10,000 coins (\u2248 \u20ac1.00) to a coinbase account.");
    EXPECT_EQ(driver.Label("IntroNextButton"), "Got it");
    ASSERT_TRUE(driver.Press("IntroNextButton"));
    EXPECT_FALSE(driver.Visible("IntroCard"));
    EXPECT_TRUE(driver.Visible("SpinHint"));

    // Remembered on the device: a later start shows none.
    context.device = app::shell::DeviceSettings{};
    Open("MainScene");
    EXPECT_FALSE(driver.Visible("IntroCard"));
}

TEST_F(IntroCardsTest, SkipEndsThemAtOnce) {
    Open("MainScene");
    ASSERT_TRUE(driver.Visible("IntroCard"));
    ASSERT_TRUE(driver.Press("IntroSkipButton"));
    EXPECT_FALSE(driver.Visible("IntroCard"));
    EXPECT_TRUE(context.device.IntroSeen());
}

}  // namespace
