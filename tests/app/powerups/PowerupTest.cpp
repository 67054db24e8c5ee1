#include <gtest/gtest.h>

#include <chrono>

#include "app/ScreenFixture.h"
#include "app/powerups/PowerupHandlerScript.h"

namespace {

using namespace std::chrono_literals;
using PowerupType = Assets::Enums::PowerupEnum::PowerupType;

class PowerupTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        Open("PowerupScene");
        store = driver.scene().FindFirst<PowerupHandlerScript>();
        ASSERT_NE(store, nullptr);
    }

    // Presses a buy button and confirms, as the player would.
    void buy(const std::string& id) {
        ASSERT_TRUE(driver.Press("Buy" + id + "Button"));
        ASSERT_TRUE(driver.Visible("PopupWithCancel"));
        ASSERT_TRUE(driver.Press("PopupWithCancelOkButton"));
    }

    std::shared_ptr<PowerupHandlerScript> store;
};

TEST_F(PowerupTest, ScreenShowsThePricesAndThatNoMultiplierIsActive) {
    EXPECT_EQ(driver.Text("Multiplier11CostText"), "200 Coins");
    EXPECT_EQ(driver.Text("Multiplier15CostText"), "1000 Coins");
    EXPECT_EQ(driver.Text("Multiplier20CostText"), "2000 Coins");
    EXPECT_EQ(driver.Text("BonusCoinText"), "You have no bonus coin multiplier enabled");

    PowerupHandlerScript::Multiplier15Price = 750;  // remote settings
    Open("PowerupScene");
    EXPECT_EQ(driver.Text("Multiplier15CostText"), "750 Coins");
}

TEST_F(PowerupTest, PriceMustBeCoveredAndOnlyTheThreeMultipliersAreSold) {
    PlayerInfo::Balance = 199;
    ASSERT_TRUE(driver.Press("BuyMultiplier11Button"));
    EXPECT_EQ(PopupText(), "You don't have enough coins to purchase powerup");
    EXPECT_EQ(PopupPicture(), "popup/error");
    EXPECT_FALSE(driver.Visible("PopupWithCancel"));
    CloseMessagePopup();

    PlayerInfo::Balance = 100000;
    store->ConfirmPowerupPurchase(3.0f);
    EXPECT_EQ(PopupText(), "You don't have enough coins to purchase powerup");
    CloseMessagePopup();

    PlayerInfo::Balance = 200;
    buy("Multiplier11");
    EXPECT_EQ(PlayerInfo::Balance, 0);
    EXPECT_EQ(PlayerInfo::SpentOnPowerups, 200);
    EXPECT_EQ(PlayerInfo::ActivatedPowerup, PowerupType::Multiplier11);
    EXPECT_EQ(PlayerInfo::CoinMultiplyer, 1.1f);
    EXPECT_EQ(PlayerInfo::PowerupEndTime.get(), clock.LocalNow().AddMinutes(60));
    const auto record = SavedRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->Coins, 0);
    EXPECT_EQ(record->SpentOnPowerups, 200);
    EXPECT_EQ(record->ActivatedPowerup, PowerupType::Multiplier11);
}

TEST_F(PowerupTest, ConfirmationNamesMultiplierAndPriceAndCancelChangesNothing) {
    const std::pair<const char*, const char*> offers[] = {
        {"Multiplier11", "Are you sure you want to purchase 1.1x multiplier for 200"},
        {"Multiplier15", "Are you sure you want to purchase 1.5x multiplier for 1000"},
        {"Multiplier20", "Are you sure you want to purchase 2x multiplier for 2000"},
    };
    PlayerInfo::Balance = 5000;
    for (const auto& [id, text] : offers) {
        ASSERT_TRUE(driver.Press(std::string("Buy") + id + "Button"));
        EXPECT_EQ(driver.Text("PopupWithCancelText"), text);
        EXPECT_EQ(handler().PopupWithCancelPanel->pictureId, "popup/success");
        ASSERT_TRUE(driver.Press("PopupWithCancelCancelButton"));
    }
    EXPECT_EQ(PlayerInfo::Balance, 5000);
    EXPECT_EQ(PlayerInfo::ActivatedPowerup, PowerupType::None);
    EXPECT_FALSE(GameHandlerScript::PopupOpen);
    EXPECT_FALSE(SavedRecord().has_value());
}

TEST_F(PowerupTest, ANewPurchaseReplacesTheActiveOneWithAFullDuration) {
    PlayerInfo::Balance = 3000;
    buy("Multiplier20");
    clock.Advance(20min);
    driver.Frames(1);
    buy("Multiplier15");
    EXPECT_EQ(PlayerInfo::CoinMultiplyer, 1.5f);
    EXPECT_EQ(PlayerInfo::ActivatedPowerup, PowerupType::Multiplier15);
    EXPECT_EQ(PlayerInfo::PowerupEndTime.get(), clock.LocalNow().AddMinutes(60));
    EXPECT_EQ(PlayerInfo::Balance, 0) << "no refund for the replaced one";
    EXPECT_EQ(PlayerInfo::SpentOnPowerups, 3000);
    driver.Frames(1);
    EXPECT_EQ(driver.Text("BonusCoinText"), "You have 1.5x bonus enabled for 60:00");
}

TEST_F(PowerupTest, StatusLineCountsDownWithTheFrameTime) {
    PlayerInfo::Balance = 2000;
    buy("Multiplier20");
    driver.Frames(1, 0.5);
    EXPECT_EQ(driver.Text("BonusCoinText"), "You have 2x bonus enabled for 60:00");
    driver.Frames(1, 0.5);
    EXPECT_EQ(driver.Text("BonusCoinText"), "You have 2x bonus enabled for 59:59");

    // Reopened later, the screen counts from the clock.
    clock.Advance(58min + 58s + 500ms);
    Open("PowerupScene");
    EXPECT_EQ(driver.Text("BonusCoinText"), "You have 2x bonus enabled for 01:01");
}

TEST_F(PowerupTest, TimeTextShowsWholeMinutesAndSeconds) {
    const std::pair<float, const char*> cases[] = {
        {61.5f, "01:01"}, {3600.0f, "60:00"}, {9000.0f, "150:00"}, {59.99f, "00:59"}, {0.4f, "00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(PowerupHandlerScript::TimeText(seconds), text) << seconds;
}

TEST_F(PowerupTest, ScreenCountdownEndsThePowerupWhenItRunsOut) {
    PlayerInfo::Balance = 1000;
    PlayerInfo::PowerupDurationMinutes = 1.0f / 60.0f;  // one second
    buy("Multiplier15");
    driver.Frames(1, 0.6);
    EXPECT_EQ(PlayerInfo::CoinMultiplyer, 1.5f);
    driver.Frames(1, 0.6);
    driver.Frames(1, 0.0);
    EXPECT_EQ(PlayerInfo::ActivatedPowerup, PowerupType::None) << "ended by this screen's own count";
    EXPECT_EQ(PlayerInfo::CoinMultiplyer, 1.0f);
    driver.Frames(1);
    EXPECT_EQ(driver.Text("BonusCoinText"), "You have no bonus coin multiplier enabled");
}

}  // namespace
