/*
 * Plays the high-low betting screen through its buttons, slider and input field against a scripted
 * random source, ad provider and game server. A bet passes the device's own stake checks, then an
 * ad draw that may put an interstitial first, then the server call that fixes the outcome. Only
 * after that do numbers roll for sixty frames, and the sixty-first frame pays out, saves and opens
 * the result popup. Tests therefore script the draws and the server's number before pressing a
 * button, and step frames by exact counts. Device wallet and server wallet are separate state, set
 * together by a helper and compared again after settlement.
 */
#include <gtest/gtest.h>

#include <utility>

#include <fmt/format.h>

#include "app/ScreenFixture.h"
#include "app/highlow/HighLowHandler.h"
#include "base/Text.h"
#include "rules/HighLow.h"

using app::highlow::HighLowHandler;

namespace {

class HighLowTest : public ScreenTest {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so tests may use `game` without
    // checking it for null.
    void SetUp() override {
        ScreenTest::SetUp();
        Open("HighLowScene");
        game = driver.scene().FindFirst<HighLowHandler>();
        ASSERT_NE(game, nullptr);
    }

    // Scripts one bet: the ad draw (2 asks for an interstitial), sixty rolling numbers, and the
    // number the server draws.
    void scriptBet(int32_t adDraw, int32_t finalNumber) {
        // The ad draw is pushed first because the bet draws it before any number rolls. The sixty
        // values 1000 to 1059 match the sixty rolling frames, so frame k shows 1000 + k - 1.
        random.PushInt(adDraw);
        for (int i = 0; i < 60; ++i)
            random.PushInt(1000 + i);
        economy.NextNumber(finalNumber);
    }

    // The player's coins, on the server and as the device last saw them.
    void setBalance(int32_t coins) {
        // The stake is checked on the device against player.wallet, while the bet is settled from
        // the server's wallet, so both need the same coins. Winnings are cleared on both sides so
        // that a test can expect exactly -stake after a bet, whatever was played before.
        auto wallet = economy.wallet();
        wallet.balance = coins;
        wallet.highLowWinnings = 0;
        economy.SetWallet(wallet);
        player.wallet.balance = coins;
        player.wallet.highLowWinnings = 0;
    }

    // Waits for the server's answer to the bet just placed.
    void answered() {
        // The condition also holds when no request has started, so this returns at once for a
        // refused stake or while an ad is still pending. An ASSERT here ends only this helper, not
        // the calling test.
        ASSERT_TRUE(DrainUntil([&] { return !game->IsAskingTheServer(); }));
    }
    // Closes the interstitial that preceded a bet and waits for the server's answer to the bet.
    void closeAdAndAnswer() {
        ASSERT_TRUE(ads.Showing()->Close());
        // answered() would not do here: no request is running while the ad is up, so its condition
        // is already true. A roll or a popup is the sign that an answer has come, whether the bet
        // was accepted or refused.
        ASSERT_TRUE(DrainUntil([&] { return game->IsRolling() || PopupShown(); }));
    }

    // Places a bet with the field holding exactly `stake` (the field takes only digits from typing;
    // its checks still meet any text); without an ad it waits for the server's answer.
    void bet(const std::string& stake, bool high) {
        // Writing the text directly passes by the digit filter that driver.Type goes through,
        // which is how "abc" or "-5" can reach the stake checks.
        game->amountInputField->text = stake;
        ASSERT_TRUE(driver.Press(high ? "HighButton" : "LowButton"));
        answered();
    }

    // Belongs to the scene that was open when it was looked up. A test that opens the scene again
    // has to look it up again.
    std::shared_ptr<HighLowHandler> game;
};

// The first failing check decides the message, so some stakes break two rules on purpose: 200000
// with a balance of 100 is over both the balance and the highest bet, and the balance is reported.
// The highest-bet message needs a balance that covers the stake, hence 200000 coins for 100001.
TEST_F(HighLowTest, StakeIsCheckedInOrderBeforeAnythingChanges) {
    struct Case {
        const char* typed;
        int32_t balance;
        const char* refusal;  // null: accepted
    };
    // 2147483648 is one more than an int32_t holds, so it counts as unreadable rather than too
    // high. "-5" does parse and fails on the lowest bet instead. Surrounding spaces and a leading
    // plus are accepted, and a stake equal to the whole balance is allowed, as "+30" with 30 coins
    // shows.
    const Case cases[] = {
        {"", 1000, "Please enter valid amount"},
        {"abc", 1000, "Please enter valid amount"},
        {"40 coins", 1000, "Please enter valid amount"},
        {"2147483648", 1000, "Please enter valid amount"},
        {"200000", 100, "You don't have enough coins"},
        {"500", 100, "You don't have enough coins"},
        {"29", 1000, "Lowest bet is 30"},
        {"-5", 1000, "Lowest bet is 30"},
        {"100001", 200000, "Highest bet is 100000"},
        {" 40 ", 1000, nullptr},
        {"+30", 30, nullptr},
        {"100000", 100000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        setBalance(c.balance);
        // Only accepted stakes get as far as the ad draw. A value pushed for a refused one would
        // stay queued and fail the check at the end of the round.
        if (c.refusal == nullptr)
            random.PushInt(1);  // no ad
        bet(c.typed, true);
        if (c.refusal != nullptr) {
            EXPECT_TRUE(PopupShown());
            EXPECT_EQ(PopupText(), c.refusal);
            EXPECT_EQ(PopupPicture(), "popup/error");
            EXPECT_EQ(player.wallet.balance, c.balance);
            CloseMessagePopup();
        } else {
            EXPECT_FALSE(PopupShown());
            int32_t stake = 0;
            // Parses the typed text with the base helper, so " 40 " gives 40 and the balance is
            // expected to be 960.
            ASSERT_TRUE(base::parseInt32(c.typed, stake));
            EXPECT_EQ(player.wallet.balance, c.balance - stake) << "the stake is taken at once";
            EXPECT_EQ(player.wallet.highLowWinnings, -stake);
            // Sixty rolling frames and one that settles. The server's number is not scripted here,
            // so the popup may tell a win or a loss and is closed unread.
            driver.Frames(61);  // the bet settles before the next one can be placed
            CloseMessagePopup();
        }
        EXPECT_EQ(random.PendingScripted(), 0u);
    }
}

// Chips replace the field's text with an amount between 30 and 100000. The hint follows the
// balance, so each change of balance needs a frame before the placeholder is read.
TEST_F(HighLowTest, TheFieldTakesDigitsAndTheChipsAndHintsKeepToTheAllowedRange) {
    setBalance(1000);
    driver.Frames(1);
    EXPECT_EQ(game->amountInputField->placeholder, "Bet 30 to 1,000");
    ASSERT_TRUE(driver.Type("AmountInput", "abc-1.5"));
    // Letters, the minus and the point are dropped one by one: "abc-1.5" leaves 15, not 1 or -1.
    // The next Type replaces this text rather than adding to it.
    EXPECT_EQ(game->amountInputField->text, "15");
    ASSERT_TRUE(driver.Type("AmountInput", " 2,500 coins"));
    EXPECT_EQ(game->amountInputField->text, "2500");

    struct Chip {
        const char* typed;
        int32_t balance;
        const char* button;
        const char* after;
    };
    // An empty field stands for the highest bet the balance allows, and the cap comes before the
    // halving: with 250000 coins, 100000 / 2 gives 50000, not 125000 cut to 100000. Half of 40 is
    // 20, which is raised to 30. The lower limit wins even over the balance, so 10 coins still
    // give 30.
    const Chip chips[] = {
        {"400", 1000, "HalfStakeButton", "200"}, {"", 1000, "HalfStakeButton", "500"},
        {"40", 1000, "HalfStakeButton", "30"},   {"", 250000, "HalfStakeButton", "50000"},
        {"", 1000, "MaxStakeButton", "1000"},    {"5", 250000, "MaxStakeButton", "100000"},
        {"", 10, "MaxStakeButton", "30"},
    };
    for (const Chip& c : chips) {
        SCOPED_TRACE(std::string(c.button) + " on \"" + c.typed + "\"");
        setBalance(c.balance);
        game->amountInputField->text = c.typed;
        ASSERT_TRUE(driver.Press(c.button));
        EXPECT_EQ(game->amountInputField->text, c.after);
    }
    setBalance(250000);
    driver.Frames(1);
    EXPECT_EQ(game->amountInputField->placeholder, "Bet 30 to 100,000");
    // With fewer than 30 coins there is no range to offer, so the hint names only the lowest bet.
    setBalance(12);
    driver.Frames(1);
    EXPECT_EQ(game->amountInputField->placeholder, "Bets from 30");
}

// The payout is the stake times the multiplier, shown in coins only for a stake that could be
// placed. For an empty, too low or uncovered stake the preview falls back to the multiplier alone,
// while the chance stays.
TEST_F(HighLowTest, ThePreviewNamesThePayoutAndTheChanceForTheMultiplierChosen) {
    setBalance(1000);
    struct Case {
        float multiplier;
        const char* typed;
        const char* preview;
    };
    // At x2 the numbers 1 to 4749 win a low bet, and 4749 / 9999 is 47.5%. At x10 it is 949 /
    // 9999, or 9.5%.
    const Case cases[] = {
        {2, "100", "A win pays 200 coins \u00b7 47.5% chance"},
        {10, "100", "A win pays 1,000 coins \u00b7 9.5% chance"},
        {3, "", "A win pays 3x your bet \u00b7 31.7% chance"},
        {2, "29", "A win pays 2x your bet \u00b7 47.5% chance"},    // below the lowest stake
        {2, "5000", "A win pays 2x your bet \u00b7 47.5% chance"},  // more than the balance
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(driver.Slide("MultiplierSlider", c.multiplier));
        game->amountInputField->text = c.typed;
        driver.Frames(1);
        EXPECT_EQ(driver.Text("StakePreview"), c.preview);
    }
    // The preview's chance is the share of numbers that win, as the game settles them.
    for (int m = 1; m <= 10; ++m) {
        // Counts the winners among all 9999 numbers with the same rule functions, so a change to
        // the borders that the preview does not follow fails here.
        const auto b = rules::highlow::borders(static_cast<float>(m));
        int wins = 0;
        for (int n = 1; n <= 9999; ++n)
            wins += rules::highlow::wins(1, n, b);
        ASSERT_TRUE(driver.Slide("MultiplierSlider", static_cast<float>(m)));
        driver.Frames(1);
        EXPECT_NE(driver.Text("StakePreview").find(fmt::format("{:.1f}%", 100.0 * wins / 9999)),
                  std::string::npos)
            << m << ": " << driver.Text("StakePreview");
    }
}

TEST_F(HighLowTest, SliderSetsTheBordersAndTheCaptions) {
    struct Case {
        float s;
        int32_t upper, lower;
    };
    // The expected values fit a lower border of 9500 / s and an upper one of 10000 minus that,
    // both cut to whole numbers: at 3, 3166.67 becomes 3166 and 6833.33 becomes 6833. At 1 the two
    // overlap, so numbers between 500 and 9500 win either way.
    const Case cases[] = {{1, 500, 9500}, {2, 5250, 4750}, {3, 6833, 3166}, {10, 9050, 950}};
    for (const auto& c : cases) {
        ASSERT_TRUE(driver.Slide("MultiplierSlider", c.s));
        // The slider moves at once, but the captions are read only after a frame has run.
        driver.Frames(1);
        EXPECT_EQ(game->UpperBorder(), c.upper) << c.s;
        EXPECT_EQ(game->LowerBorder(), c.lower) << c.s;
        EXPECT_EQ(driver.Text("DescriptionText"),
                  "To win, bet Hi and get number higher than " + std::to_string(c.upper) +
                      " or bet LO and get number lower than " + std::to_string(c.lower));
        EXPECT_EQ(driver.Text("MultiplyText"), "Multiply by " + base::shortestFloat(c.s) + "x");
    }
    // The slider keeps to whole multipliers from 1 to 10.
    driver.Slide("MultiplierSlider", 2.4f);
    // 2.4 snaps to the nearest whole step, while 0 and 11 are held at the ends of the range.
    EXPECT_EQ(game->mySlider->value(), 2.0f);
    driver.Slide("MultiplierSlider", 0.0f);
    EXPECT_EQ(game->mySlider->value(), 1.0f);
    driver.Slide("MultiplierSlider", 11.0f);
    EXPECT_EQ(game->mySlider->value(), 10.0f);
}

// Follows a bet frame by frame: the stake is gone from the first frame on, while payout, save,
// sound and popup all wait for the frame after the roll.
TEST_F(HighLowTest, NumberRollsSixtyFramesThenSettlesAgainstTheBorders) {
    struct Case {
        float s;
        bool high;
        int32_t n;
        int32_t paid;  // 0: lost
    };
    // The cases sit on both sides of each border, because a number equal to a border loses: 4750
    // loses a low bet at x2 and 4749 wins it. At x1 a win only returns the stake, so 100 is paid
    // and the winnings end at 0.
    const Case cases[] = {
        {2, false, 4749, 200}, {2, false, 4750, 0}, {2, true, 5250, 0},    {2, true, 5251, 200},
        {1, true, 501, 100},   {1, true, 500, 0},   {1, false, 9499, 100}, {10, true, 9051, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "s " << c.s << (c.high ? " high " : " low ") << c.n);
        setBalance(1000);
        driver.Slide("MultiplierSlider", c.s);
        scriptBet(1, c.n);
        SavedRecord();
        // Baseline for the check after the roll: sixty frames later the count must be the same, so
        // the lowered balance was not written on its own.
        const int writes = storage.Writes();
        bet("100", c.high);
        for (int frame = 1; frame <= 60; ++frame) {
            driver.Frames(1);
            ASSERT_EQ(driver.Text("NumberText"), std::to_string(1000 + frame - 1));
        }
        EXPECT_FALSE(PopupShown());
        EXPECT_EQ(driver.Text("BalanceText"), "900");
        EXPECT_EQ(storage.Writes(), writes) << "the stake is saved together with the outcome";
        // Empties the sound list so that the next read holds only what the settling frame plays.
        driver.engine().TakeSounds();
        // Frame sixty-one. A win at x2 gives 900 + 200 = 1100 coins and winnings of -100 + 200 =
        // 100.
        driver.Frames(1);
        EXPECT_EQ(driver.engine().TakeSounds(), (std::vector<std::string>{c.paid > 0 ? "win" : "loss"}));
        EXPECT_EQ(player.wallet.balance, 900 + c.paid);
        EXPECT_EQ(player.wallet.highLowWinnings, -100 + c.paid);
        ASSERT_TRUE(PopupShown());
        if (c.paid > 0) {
            EXPECT_EQ(PopupText(), "You won " + std::to_string(c.paid));
            EXPECT_EQ(PopupPicture(), "popup/none") << "the amount takes the picture's place";
            EXPECT_EQ(driver.Text("PopupAmount"), "+" + base::groupedThousands(c.paid));
        } else {
            EXPECT_EQ(PopupText(), "Better luck next time!");
            EXPECT_EQ(PopupPicture(), "popup/neutral") << "chance, not a fault";
            EXPECT_EQ(driver.Text("PopupAmount"), "");
        }
        const auto record = SavedRecord();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->Coins, 900 + c.paid);
        EXPECT_EQ(record->HighLowWinnings, -100 + c.paid);
        EXPECT_EQ(economy.wallet().balance, 900 + c.paid) << "the server's books agree";
        CloseMessagePopup();
        // Extra frames after settlement would show a payout that is repeated on each update.
        driver.Frames(5);
        EXPECT_EQ(player.wallet.balance, 900 + c.paid) << "settled once";
        EXPECT_FALSE(game->IsRolling());
    }
}

// Shorter numbers are padded with zeros to four digits, in the log as on the screen. Three bets of
// 30 cost at most 90 of the 1000 coins, so no outcome can make a later bet fail on the balance.
TEST_F(HighLowTest, FinalNumberShowsFourDigitsAndIsLogged) {
    setBalance(1000);
    for (int32_t n : {42, 7, 9999}) {
        scriptBet(1, n);
        bet("30", true);
        driver.Frames(61);
        CloseMessagePopup();
    }
    EXPECT_EQ(log.Count('D', "End number : 0042"), 1u);
    EXPECT_EQ(log.Count('D', "End number : 0007"), 1u);
    EXPECT_EQ(log.Count('D', "End number : 9999"), 1u);
    EXPECT_EQ(driver.Text("NumberText"), "9999");
}

TEST_F(HighLowTest, PressesWhileABetRunsAreRefusedAndTheBetSettlesAsPlaced) {
    // Each press, valid or not, during the ad and during the roll: no stake, no popup, no new roll.
    const std::pair<const char*, bool> presses[] = {
        {"abc", false}, {"5000", false}, {"200", false}, {"200", true}};
    setBalance(1000);
    driver.Slide("MultiplierSlider", 2);
    ads.Interstitial()->SetReady(true);
    scriptBet(2, 6000);
    bet("100", true);
    // The interstitial need not be up when bet() returns, since no server request is running at
    // that point, so the test waits for it before pressing again.
    ASSERT_TRUE(DrainUntil([&] { return ads.Showing() != nullptr; }));
    for (const auto& [stake, high] : presses)
        bet(stake, high);
    EXPECT_EQ(player.wallet.balance, 1000) << "the stake waits for the ad";
    closeAdAndAnswer();
    EXPECT_EQ(player.wallet.balance, 900);
    // These ten frames and the fifty-one further down add up to the sixty-one of a full bet, so
    // the refused presses fall in the middle of the roll.
    driver.Frames(10);
    for (const auto& [stake, high] : presses) {
        bet(stake, high);
        EXPECT_FALSE(PopupShown()) << stake;
        EXPECT_EQ(player.wallet.balance, 900) << stake;
    }
    driver.Frames(51);
    EXPECT_EQ(PopupText(), "You won 200") << "the high bet of 100 settled as placed";
    EXPECT_EQ(player.wallet.balance, 1100);
    EXPECT_EQ(random.PendingScripted(), 0u);
    CloseMessagePopup();

    // Once settled, the next press is a bet again; so is one while the server is still asked.
    scriptBet(1, 10);
    // Hold keeps the call unanswered until Release. The buttons are pressed directly because bet()
    // waits for an answer that cannot come while the call is held.
    economy.Hold("betHighLow");
    ASSERT_TRUE(driver.Type("AmountInput", "100"));
    ASSERT_TRUE(driver.Press("LowButton"));
    EXPECT_TRUE(game->IsAskingTheServer());
    ASSERT_TRUE(driver.Press("LowButton"));
    economy.Release("betHighLow");
    answered();
    // 1100 coins less one stake of 100. A second accepted press would have left 900. The number 10
    // is below 4750, so the low bet then pays 200 and ends at 1200.
    EXPECT_EQ(player.wallet.balance, 1000);
    driver.Frames(61);
    EXPECT_EQ(player.wallet.balance, 1200);
    // One call for the high bet at the start and one for the two low presses together.
    EXPECT_EQ(economy.Calls("betHighLow"), 2) << "one bet each time";
}

// The device's checks pass in both cases, since it believes it has 1000 coins, so the error comes
// from the call itself. No roll starts and no stake stays deducted.
TEST_F(HighLowTest, TheServersRefusalsAndAMissingServerShowInTheErrorPopup) {
    struct Case {
        std::int64_t serverBalance;  // the device believes 1000
        bool reachable;
        const char* shown;
    };
    const Case cases[] = {
        {50, true, "You don't have enough coins"},
        {1000, false, "There's an error connecting to a server. Please try again later"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        setBalance(1000);
        // Has to follow setBalance(), which writes both wallets. This changes the server's side
        // alone and creates the disagreement the case needs.
        economy.SetBalance(c.serverBalance);
        if (!c.reachable) {
            // Two cancelled outcomes are queued, so a second attempt at the call would fail like
            // the first.
            economy.Script("betHighLow", testsupport::Outcome::Cancel);
            economy.Script("betHighLow", testsupport::Outcome::Cancel);
        }
        random.PushInt(1);
        bet("100", true);
        ASSERT_TRUE(PopupShown());
        EXPECT_EQ(PopupText(), c.shown);
        EXPECT_EQ(PopupPicture(), "popup/error");
        EXPECT_FALSE(game->IsRolling());
        EXPECT_EQ(player.wallet.balance, c.serverBalance) << "the server's balance shows";
        CloseMessagePopup();
    }
}

// Leaving does not cancel a bet: the wallet and the saved record already hold the result when the
// main screen appears, and the popup opens there one frame later.
TEST_F(HighLowTest, LeavingMidRollSettlesTheBetAndTheNextScreenTellsTheResult) {
    struct Case {
        int32_t finalNumber;
        int32_t balance;
        const char* popup;
    };
    const Case cases[] = {{100, 1100, "You won 200"}, {9000, 900, "Better luck next time!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.popup);
        // The previous round ended on the main screen, so the scene is opened again and `game` is
        // looked up anew before it is used.
        Open("HighLowScene");
        game = driver.scene().FindFirst<HighLowHandler>();
        setBalance(1000);
        driver.Slide("MultiplierSlider", 2);
        random.PushInt(1);
        // Twenty full frames plus the one in which the player leaves use exactly 21 numbers, which
        // the check for pending values at the end confirms.
        for (int i = 0; i < 21; ++i)  // the frame that leaves still rolls once
            random.PushInt(1000 + i);
        economy.NextNumber(c.finalNumber);
        bet("100", false);
        driver.Frames(20);
        ASSERT_TRUE(driver.Press("NavMainButton"));
        driver.Frames(1);  // the main screen replaces this one at the end of the frame
        EXPECT_EQ(driver->CurrentSceneName(), "MainScene");
        EXPECT_EQ(player.wallet.balance, c.balance);
        EXPECT_EQ(SavedRecord()->Coins, c.balance);
        driver.Frames(1);
        EXPECT_TRUE(PopupShown());
        EXPECT_EQ(PopupText(), c.popup);
        CloseMessagePopup();
        driver.Frames(2);
        EXPECT_FALSE(PopupShown()) << "told once";
        EXPECT_EQ(random.PendingScripted(), 0u);
    }
}

// Here the screen is gone before the answer arrives, so no number ever rolls and only the ad draw
// is scripted. The result still has to reach the wallet, the record and a popup on the main
// screen.
TEST_F(HighLowTest, ABetTheServerSettlesAfterTheScreenLeftIsToldOnTheNextScreen) {
    setBalance(1000);
    driver.Slide("MultiplierSlider", 2);
    random.PushInt(1);
    economy.NextNumber(100);
    economy.Hold("betHighLow");
    ASSERT_TRUE(driver.Type("AmountInput", "100"));
    ASSERT_TRUE(driver.Press("LowButton"));
    ASSERT_TRUE(driver.Press("NavMainButton"));
    driver.Frames(1);
    ASSERT_EQ(driver->CurrentSceneName(), "MainScene");
    economy.Release("betHighLow");
    // 1000 - 100 + 200: stake and payout are both in the balance once the late answer is handled.
    ASSERT_TRUE(driver.RunUntil([&] { return player.wallet.balance == 1100; }));
    driver.Frames(1);
    EXPECT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "You won 200");
    EXPECT_EQ(SavedRecord()->Coins, 1100);
}

TEST_F(HighLowTest, TheSliderAtTheBetDecidesBordersAndPayout) {
    // The server settles the bet when it is placed: moving the slider while the numbers roll
    // changes the caption only.
    struct Case {
        float atBet, whileRolling;
        bool high;
        int32_t n;
        int32_t paid;
    };
    // Each case would end the other way if the later slider position counted: 2000 is not below
    // 950, and 3000 is below the 3166 of x3.
    const Case cases[] = {
        {2, 10, false, 2000, 200},  // below 4750 at x2 wins, though 950 shows by then
        {10, 3, false, 3000, 0},    // 3000 is not below 950
    };
    for (const auto& c : cases) {
        setBalance(1000);
        driver.Slide("MultiplierSlider", c.atBet);
        scriptBet(1, c.n);
        bet("100", c.high);
        // Looks at the arguments of the latest backend call: the multiplier goes out with the bet,
        // which is why later slider moves cannot change the payout.
        EXPECT_EQ(platform::FunctionValueText(backend.functions.Calls().back().second.at("multiplier")),
                  std::to_string(static_cast<int>(c.atBet)));
        driver.Frames(30);
        driver.Slide("MultiplierSlider", c.whileRolling);
        driver.Frames(31);
        EXPECT_EQ(player.wallet.balance, 900 + c.paid) << c.atBet << " -> " << c.whileRolling;
        CloseMessagePopup();
    }
}

TEST_F(HighLowTest, OneBetInFourPlaysAnInterstitialFirstWhoseOutcomeDoesNotMatter) {
    setBalance(1000);
    ads.Interstitial()->SetReady(true);
    scriptBet(2, 10);
    bet("100", false);
    ASSERT_TRUE(driver.RunUntil([&] { return ads.Showing() != nullptr; }));
    // Frames keep running under the ad, and neither the stake nor the roll may start before it
    // closes.
    driver.Frames(3);
    EXPECT_EQ(player.wallet.balance, 1000) << "the stake waits for the ad";
    EXPECT_FALSE(game->IsRolling());
    closeAdAndAnswer();
    EXPECT_EQ(player.wallet.balance, 900);
    driver.Frames(61);
    EXPECT_EQ(PopupText(), "You won 200");
    CloseMessagePopup();

    // No ad ready: the failed ad still starts the bet.
    scriptBet(2, 9000);
    bet("100", false);
    // The first bet ended at 1100, so 1000 means that this stake has been taken, not that the
    // balance is untouched.
    EXPECT_EQ(player.wallet.balance, 1000);
    EXPECT_TRUE(game->IsRolling());
    driver.Frames(61);
    EXPECT_EQ(PopupText(), "Better luck next time!");
}

}  // namespace
