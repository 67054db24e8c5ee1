/*
 * Buys coin multipliers on the powerup screen and follows what a purchase does to the wallet, the
 * saved record, the popups and the status line. A purchase goes from a buy button through a
 * confirmation to the server, whose answer sets balance, multiplier and end time. Two measures of
 * time matter: the status line counts down by frame time, while the multiplier itself ends by the
 * clock. Tests move the two separately, by stepping frames or by advancing the clock.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/ScreenFixture.h"
#include "app/powerups/PowerupHandlerScript.h"

using app::powerups::PowerupHandlerScript;

namespace {

using namespace std::chrono_literals;
using PowerupType = app::enums::PowerupEnum::PowerupType;

class PowerupTest : public ScreenTest {
  protected:
    // Looks up the screen's handler after the scene is open. If it is missing, the fatal failure
    // skips the test body.
    void SetUp() override {
        ScreenTest::SetUp();
        Open("PowerupScene");
        store = driver.scene().FindFirst<PowerupHandlerScript>();
        ASSERT_NE(store, nullptr);
    }

    // Presses a buy button and confirms, as the player would, and waits for the server's answer.
    void buy(const std::string& id) {
        // Works only when the device believes the price is covered, since otherwise an error popup
        // opens in place of the confirmation. A refusal by the server still counts as finished
        // here, so callers check the popup or the wallet.
        ASSERT_TRUE(driver.Press("Buy" + id + "Button"));
        ASSERT_TRUE(driver.Visible("PopupWithCancel"));
        ASSERT_TRUE(driver.Press("PopupWithCancelOkButton"));
        ASSERT_TRUE(DrainUntil([&] { return !store->IsBuying(); }));
    }

    // The player's coins, on the server and as the device last saw them.
    void setBalance(int32_t coins) {
        // Sets both sides because the device checks the price first and the server decides
        // afterwards. A test that wants them to disagree changes the server's balance after this
        // call.
        economy.SetBalance(coins);
        player.wallet.balance = coins;
    }

    // Seconds from now to the end of the powerup the device holds.
    double secondsLeft() { return player.wallet.powerupEnds.SecondsSince(clock.LocalNow()); }

    std::shared_ptr<PowerupHandlerScript> store;
};

TEST_F(PowerupTest, ScreenShowsThePricesAndThatNoMultiplierIsActive) {
    EXPECT_EQ(driver.Text("Multiplier11CostText"), "200 Coins");
    EXPECT_EQ(driver.Text("Multiplier15CostText"), "1,000 Coins") << "with thousands separators";
    EXPECT_EQ(driver.Text("Multiplier20CostText"), "2,000 Coins");
    EXPECT_EQ(driver.Text("BonusCoinText"), "You have no bonus coin multiplier enabled");

    // The cost text is read again after the scene has been reopened, so the changed price is
    // expected on a newly opened screen.
    player.economy.powerupPrices.multiplier15 = 750;  // remote settings
    Open("PowerupScene");
    EXPECT_EQ(driver.Text("Multiplier15CostText"), "750 Coins");
}

TEST_F(PowerupTest, PriceMustBeCoveredAndOnlyTheThreeMultipliersAreSold) {
    // One coin below the price of 200, so the purchase stops on the device and no confirmation
    // opens.
    setBalance(199);
    ASSERT_TRUE(driver.Press("BuyMultiplier11Button"));
    EXPECT_EQ(PopupText(), "You don't have enough coins to purchase powerup");
    EXPECT_EQ(PopupPicture(), "popup/error");
    EXPECT_FALSE(driver.Visible("PopupWithCancel"));
    CloseMessagePopup();

    setBalance(100000);
    // No button offers 3x, so the handler is called directly. The balance would cover any of the
    // real prices, which shows that the multiplier itself is refused, though with the same
    // message.
    store->ConfirmPowerupPurchase(3.0f);
    EXPECT_EQ(PopupText(), "You don't have enough coins to purchase powerup");
    CloseMessagePopup();

    // The device believes 200, the server holds less: the server's refusal and balance show.
    setBalance(200);
    economy.SetBalance(150);
    buy("Multiplier11");
    EXPECT_EQ(PopupText(), "You don't have enough coins to purchase powerup");
    EXPECT_EQ(PopupPicture(), "popup/error");
    EXPECT_EQ(player.wallet.balance, 150);
    EXPECT_EQ(player.wallet.powerup, PowerupType::None);
    CloseMessagePopup();

    // Exactly the price is enough, leaving 0 coins. Multiplier, end time and spent total are then
    // compared on the device, and the server and the saved record are checked as well.
    setBalance(200);
    buy("Multiplier11");
    EXPECT_EQ(PopupPicture(), "popup/success") << "the purchase's message";
    EXPECT_EQ(player.wallet.balance, 0);
    EXPECT_EQ(player.wallet.spentOnPowerups, 200);
    EXPECT_EQ(player.wallet.powerup, PowerupType::Multiplier11);
    EXPECT_EQ(player.wallet.multiplier, 1.1f);
    EXPECT_NEAR(secondsLeft(), 3600, 0.01) << "the server's end";
    EXPECT_EQ(economy.wallet().multiplier, 1.1f);
    EXPECT_EQ(economy.wallet().balance, 0);
    const auto record = SavedRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->Coins, 0);
    EXPECT_EQ(record->SpentOnPowerups, 200);
    EXPECT_EQ(record->ActivatedPowerup, PowerupType::Multiplier11);
}

// The dialog writes prices without separators, 1000 rather than the 1,000 of the price list. After
// three cancelled offers nothing may have been saved at all, so no record exists.
TEST_F(PowerupTest, ConfirmationNamesMultiplierAndPriceAndCancelChangesNothing) {
    const std::pair<const char*, const char*> offers[] = {
        {"Multiplier11", "Are you sure you want to purchase 1.1x multiplier for 200"},
        {"Multiplier15", "Are you sure you want to purchase 1.5x multiplier for 1000"},
        {"Multiplier20", "Are you sure you want to purchase 2x multiplier for 2000"},
    };
    setBalance(5000);
    for (const auto& [id, text] : offers) {
        ASSERT_TRUE(driver.Press(std::string("Buy") + id + "Button"));
        EXPECT_EQ(driver.Text("PopupWithCancelText"), text);
        EXPECT_EQ(handler().PopupWithCancelPanel->pictureId, "popup/success");
        ASSERT_TRUE(driver.Press("PopupWithCancelCancelButton"));
    }
    EXPECT_EQ(player.wallet.balance, 5000);
    EXPECT_EQ(player.wallet.powerup, PowerupType::None);
    EXPECT_FALSE(context.shell.popupOpen);
    EXPECT_FALSE(SavedRecord().has_value());
}

TEST_F(PowerupTest, ANewPurchaseReplacesTheActiveOneWithAFullDuration) {
    // Covers exactly both purchases, 2000 and then 1000, so a final balance of 0 proves that
    // nothing was refunded.
    setBalance(3000);
    driver.engine().TakeSounds();
    buy("Multiplier20");
    // Done: a message with how long it lasts, and the purchase's sound.
    EXPECT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(),
              "Your x2 powerup is on for the next 60 minutes: every wheel reward is multiplied.");
    EXPECT_EQ(PopupPicture(), "popup/success");
    EXPECT_EQ(driver.engine().TakeSounds(), (std::vector<std::string>{"purchase"}));
    CloseMessagePopup();
    // 60 minutes less 20 gives the 40:00 that the warning has to show. The frame after it lets the
    // screen catch up with the clock.
    clock.Advance(20min);
    driver.Frames(1);
    // Buying over it warns first that the active one ends.
    ASSERT_TRUE(driver.Press("BuyMultiplier15Button"));
    EXPECT_EQ(driver.Text("PopupWithCancelText"),
              "Are you sure you want to purchase 1.5x multiplier for 1000\n\n"
              "Your active x2 powerup (40:00 left) ends now: powerups do not stack.");
    EXPECT_EQ(handler().PopupWithCancelPanel->pictureId, "popup/warning");
    ASSERT_TRUE(driver.Press("PopupWithCancelCancelButton"));
    buy("Multiplier15");
    EXPECT_EQ(player.wallet.multiplier, 1.5f);
    EXPECT_EQ(player.wallet.powerup, PowerupType::Multiplier15);
    // A full hour again: the 40 minutes left on the first powerup are neither added nor kept.
    EXPECT_NEAR(secondsLeft(), 3600, 0.01);
    EXPECT_EQ(player.wallet.balance, 0) << "no refund for the replaced one";
    EXPECT_EQ(player.wallet.spentOnPowerups, 3000);
    driver.Frames(1);
    EXPECT_EQ(driver.Text("BonusCoinText"), "You have 1.5x bonus enabled for 60:00");
}

TEST_F(PowerupTest, StatusLineCountsDownWithTheFrameTime) {
    setBalance(2000);
    buy("Multiplier20");
    // The second argument is the length of the frame in seconds. This frame still shows 60:00,
    // although 3599.5 seconds would be cut to 59:59, so its own half second is not yet in the
    // text.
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
    // Fractions are cut, not rounded, so 59.99 gives 00:59. Minutes are not turned into hours:
    // 9000 seconds read 150:00.
    const std::pair<float, const char*> cases[] = {
        {61.5f, "01:01"}, {3600.0f, "60:00"}, {9000.0f, "150:00"}, {59.99f, "00:59"}, {0.4f, "00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(PowerupHandlerScript::TimeText(seconds), text) << seconds;
}

TEST_F(PowerupTest, ScreenCountdownRunningOutEndsOnlyWhatTheScreenShows) {
    setBalance(1000);
    buy("Multiplier15");
    // Leaves 0.6 seconds on the screen's count, which the 0.7 second frame below uses up. The
    // frames of zero length let the screen update without any time passing.
    driver.Frames(1, 3599.4);  // frames that take longer than the clock moves
    driver.Frames(1, 0.0);
    EXPECT_EQ(player.wallet.multiplier, 1.5f);
    driver.Frames(1, 0.7);
    driver.Frames(1, 0.0);
    EXPECT_EQ(driver.Text("BonusCoinText"), "You have no bonus coin multiplier enabled");
    EXPECT_EQ(player.wallet.powerup, PowerupType::Multiplier15)
        << "the server's multiplier ends by the clock, not by a screen's count";
    // Now the clock passes the end the server gave, and one frame is enough to bring the
    // multiplier back to 1.
    clock.Advance(60min);
    driver.Frames(1);
    EXPECT_EQ(player.wallet.multiplier, 1.0f);
    EXPECT_EQ(driver.Text("BonusCoinText"), "You have no bonus coin multiplier enabled");
}

// The frames that run while the purchase is with the server must not undo what its answer brings.
TEST_F(PowerupTest, TheFirstPurchaseShowsAtOnceWhileFramesRun) {
    setBalance(1000);
    ASSERT_TRUE(driver.Press("BuyMultiplier11Button"));
    ASSERT_TRUE(driver.Press("PopupWithCancelOkButton"));
    // Waits with RunUntil rather than through buy(), so that frames run between the press and the
    // answer.
    ASSERT_TRUE(driver.RunUntil([&] { return !store->IsBuying(); }));
    driver.Frames(2);
    EXPECT_EQ(player.wallet.powerup, PowerupType::Multiplier11);
    // Accepts any time from 59:50 to 59:59, because the number of frames run while waiting is not
    // fixed. rfind with position 0 tests for a prefix.
    EXPECT_EQ(driver.Text("BonusCoinText").rfind("You have 1.1x bonus enabled for 59:5", 0), 0u)
        << driver.Text("BonusCoinText");
    EXPECT_EQ(player.wallet.balance, 800);
}

}  // namespace
