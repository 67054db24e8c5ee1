// Cashout on "WithdrawScene": the local checks in their order, the tamper flag, the request the
// backend function receives, and what each kind of answer leaves behind.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/ReferralsFixture.h"
#include "app/cashout/WithdrawHandlerScript.h"
#include "app/services/CoinServer.h"
#include "app/shell/Notices.h"

using app::shell::GameHandlerScript;

namespace {

using testsupport::Outcome;

// Puts a player with known counters on the cashout screen. The six counters all have different
// values, so a check that reads the wrong one fails.
class WithdrawTest : public BackendScreenTest {
  protected:
    void SetUp() override {
        BackendScreenTest::SetUp();
        BackendReady();
        player.account.displayName = "Ann A";
        SetCounters();
        Open("WithdrawScene");
    }
    // Called again by tests that cash out more than once, because a granted or flagged request
    // sets these counters to zero.
    void SetCounters() {
        player.wallet.balance = 12000;
        player.wallet.adsWatched = 5;
        player.wallet.coinsFromSurveys = 100;
        player.wallet.earnedFromReferrals = 300;
        player.wallet.highLowWinnings = 200;
        player.wallet.spentOnPowerups = 400;
    }
    // Has to list the same values as SetCounters; change both together.
    bool CountersAsSet() {
        return player.wallet.balance == 12000 && player.wallet.adsWatched == 5 &&
               player.wallet.coinsFromSurveys == 100 && player.wallet.earnedFromReferrals == 300 &&
               player.wallet.highLowWinnings == 200 && player.wallet.spentOnPowerups == 400;
    }
    // The watched ads are cleared along with the coins, so the condition of three ads has to be
    // met afresh for the next cashout.
    bool CountersCleared() {
        return player.wallet.balance == 0 && player.wallet.adsWatched == 0 &&
               player.wallet.coinsFromSurveys == 0 && player.wallet.earnedFromReferrals == 0 &&
               player.wallet.highLowWinnings == 0 && player.wallet.spentOnPowerups == 0;
    }
    // Answers every backend call with this reply, whatever its name or arguments, until another
    // handler replaces it. An outcome set with Script is used up first.
    void Reply(platform::FunctionData reply) {
        backend.functions.SetHandler([reply](const std::string&, const platform::FunctionData&) {
            return base::Task<platform::FunctionData>::FromResult(reply);
        });
    }
    // Presses the cashout button with `email` typed in, and `again` (by default the same) in the
    // confirmation field; the popup it opens.
    std::string Press(const std::string& email, const char* again = nullptr) {
        // A message left from an earlier press is closed first, so the text returned belongs to
        // this press.
        if (PopupShown())
            CloseMessagePopup();
        EXPECT_TRUE(driver.Type("EmailInputField", email));
        EXPECT_TRUE(driver.Type("EmailConfirmField", again ? std::string(again) : email));
        EXPECT_TRUE(driver.Press("WithdrawButton"));
        // The confirmation question is looked for before the plain message. An empty string means
        // that the press opened neither.
        if (driver.Visible("PopupWithCancel"))
            return driver.Text("PopupWithCancelText");
        return PopupShown() ? PopupText() : std::string();
    }
    // Confirms a request and waits for its outcome.
    void Confirm() {
        ASSERT_TRUE(driver.Visible("PopupWithCancel"));
        ASSERT_TRUE(driver.Press("PopupWithCancelOkButton"));
        // Waits for both the message and the end of the spinner, so the request has run its course
        // before a test looks at the counters.
        ASSERT_TRUE(driver.RunUntil([&] { return PopupShown() && !GameHandlerScript::isSpinning(); }));
    }
    std::size_t WithdrawChildren() { return database.SnapshotAt("Withdraw").ChildrenCount(); }
    base::DateTime Now() { return clock.LocalNow(); }
};

TEST_F(WithdrawTest, ChecksRunInOrderAndTheFirstFailureEndsThePress) {
    struct Case {
        int32_t balance, ads;
        // Zero or less means that the waiting time is over: a date equal to now no longer blocks a
        // cashout.
        double waitSeconds;  // CashoutAvailableDate from now
        const char* email;
        std::string shown;
        const char* again = nullptr;  // typed in the confirmation field; null: the same
    };
    const std::string differ =
        "The two addresses are not the same. Type the address of your coinbase account twice";
    const base::DateTime later = Now().AddSeconds(3600);
    // Each failing row that can also breaks a later check, so the message shows which check ran
    // first. The second row has enough coins but only 2 ads, a waiting time and a bad address, and
    // the ads are what it reports. The pairs 9999 and 10000 coins, and 2 and 3 ads, mark the
    // limits.
    const Case cases[] = {
        {9999, 5, 0, "not an address", "Minimum amount to withdraw is 10000 coins"},
        {10000, 2, 3600, "not an address",
         "You need to spin the wheel at least 3 times before you can request payment"},
        {10000, 3, 3600, "not an address",
         "You have to wait till " + later.FormatDayFirst() + " to request another payment"},
        {10000, 3, 0, "ann@example", "Email is in the wrong format"},
        {10000, 3, 0, "ann@example.123", "Email is in the wrong format"},
        {10000, 3, 0, "ann@example.com\n", "Email is in the wrong format"},
        {10000, 3, 0, "ann@example", "Email is in the wrong format", "bob@example.com"},  // the format first
        {10000, 3, 0, "ann@example.com", differ, "ann@exampel.com"},
        {10000, 3, 0, "ann@example.com", differ, ""},
        {10000, 3, -60, "ANN@EXAMPLE.COM",
         "Are you sure you want to receive cashout to ANN@EXAMPLE.COM coinbase account?\n\n"
         "You cash out 10,000 coins."},
    };
    // Each row sets the three values that the checks read, so no row depends on the one before it.
    for (const auto& c : cases) {
        player.wallet.balance = c.balance;
        player.wallet.adsWatched = c.ads;
        player.cashoutAvailable = Now().AddSeconds(c.waitSeconds);
        EXPECT_EQ(Press(c.email, c.again), c.shown) << c.email;
        // Neither a refused press nor the open question takes coins; they go only after the player
        // confirms.
        EXPECT_EQ(player.wallet.balance, c.balance);
    }
    EXPECT_TRUE(backend.functions.Calls().empty()) << "nothing is sent before the player confirms";
}

// With a rate known, 10055 coins at 10000 per euro are 1.0055 euros, shown as 1.01. In the table
// above no rate is set, and the question names the coins alone.
TEST_F(WithdrawTest, TheScreenAndTheConfirmationNameTheCoinsAndWhatTheyAreWorth) {
    player.coinsPerEuro = 10000.0;  // the server's rate, from the wallet at sign-in
    player.wallet.balance = 10055;
    player.wallet.adsWatched = 3;
    player.cashoutAvailable = Now().AddSeconds(-60);
    // One frame lets the screen pick up the values changed since it was opened.
    driver.Frames(1);
    EXPECT_EQ(driver.Text("CashoutWorthText"),
              "The minimum is 10,000 coins. You have 10,055 coins, \u2248 \u20ac1.01.");
    EXPECT_EQ(Press("ann@example.com", nullptr),
              "Are you sure you want to receive cashout to ann@example.com coinbase account?\n\n"
              "You cash out 10,055 coins, \u2248 \u20ac1.01.");
}

// The message is the short one, without the hint about a mistyped address that a granted request
// adds. There is no confirmation question either.
TEST_F(WithdrawTest, AFlaggedPlayerIsToldItWasSentAndNothingHappens) {
    player.flagged = true;
    const int writes = storage.Writes();
    EXPECT_EQ(Press("ann@example.com"), "The withdraw was sent to ann@example.com");
    EXPECT_FALSE(driver.Visible("PopupWithCancel"));
    driver.Frames(3);
    EXPECT_TRUE(backend.functions.Calls().empty());
    EXPECT_EQ(storage.Writes(), writes);
    EXPECT_TRUE(CountersAsSet());

    app::models::WithdrawInfo info;
    // Called directly, past the screen, to show that storing a request has its own guard against a
    // flagged player. Neither a key nor a record may be made.
    context.database.SaveWithdrawRequestToDatabase(info);
    EXPECT_EQ(database.Calls("NewKey") + database.Calls("SetRawJson"), 0);
}

// Runs two granted cashouts that differ only in the rating setting, then checks both requests and
// the stored records together.
TEST_F(WithdrawTest, AGrantedRequestStoresOneRecordAndOffersTheRatingUnlessDeclined) {
    Reply({{"amount", std::string("0.00012")}, {"amountEur", std::string("5.40")}});
    for (auto rating : {app::models::RatingType::None, app::models::RatingType::Cancel}) {
        // The first grant clears the counters and sets a wait of three days, so both must be reset
        // before the second pass can get through the checks.
        SetCounters();
        player.cashoutAvailable = base::DateTime::MinValue();
        player.ratingReminder = rating;
        Press("pay@example.com");
        Confirm();
        EXPECT_EQ(
            PopupText(),
            "The withdraw was sent to pay@example.com. If you made a mistake in email, please contact " +
                context.settings.supportContact);
        EXPECT_EQ(PopupFontSize(), 25);
        ASSERT_FALSE(context.notices.All().empty());
        EXPECT_EQ(context.notices.All().front().rfind("Cashout granted: ", 0), 0u) << "a notice too";
        EXPECT_NE(context.notices.All().front().find("pay@example.com"), std::string::npos);
        EXPECT_TRUE(CountersCleared());
        EXPECT_EQ(player.cashoutAvailable, Now().AddDays(3));
        CloseMessagePopup();
        // The rating is offered only after the message is closed, and only to a player who has not
        // declined it before.
        EXPECT_EQ(driver.Visible("RatingPopup"), rating == app::models::RatingType::None);
        // Press closes a leftover message popup but not this one, so it is dismissed here before
        // the second pass.
        if (driver.Visible("RatingPopup")) {
            ASSERT_TRUE(driver.Press("RatingLaterButton"));
        }
    }

    const auto calls = backend.functions.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, "getsmth");
    platform::FunctionData sent = calls[0].second;
    // Each confirmed request has an operation id of its own.
    ASSERT_TRUE(sent.contains("op"));
    EXPECT_NE(platform::FunctionValueText(sent["op"]), platform::FunctionValueText(calls[1].second.at("op")));
    // The operation id differs from request to request, so it is checked above and removed to let
    // the rest be compared as a whole.
    sent.erase("op");
    // The extra coins are the balance without surveys, referrals and winnings, plus what was spent
    // on powerups: 12000 - 100 - 300 - 200 + 400 = 11800.
    const platform::FunctionData expected = {{"coins", int64_t{12000}},
                                             {"email", std::string("pay@example.com")},
                                             {"adswatched", int64_t{5}},
                                             {"extracoins", int64_t{12000 - 100 - 300 - 200 + 400}}};
    EXPECT_EQ(sent, expected);

    // The records may arrive some frames after the message. Both passes used the same values, so
    // the first child will do whichever pass wrote it.
    ASSERT_TRUE(driver.RunUntil([&] { return WithdrawChildren() == 2; }));
    const auto record = database.SnapshotAt("Withdraw").Children[0];
    // Gives a marker text for a missing key, so a field that was not stored fails its check
    // instead of dereferencing null.
    auto member = [&](const char* key) {
        return record.Child(key) ? record.Child(key)->ValueText() : "<none>";
    };
    EXPECT_EQ(member("Coins"), "12000");
    EXPECT_EQ(member("CoinsFromRef"), "300");
    EXPECT_EQ(member("AdsWatched"), "5");
    EXPECT_EQ(member("CashoutDate"), "01/03/2026 12:00:00");
    EXPECT_EQ(member("DisplayName"), "Ann A");
    // The address typed for the payment, kept apart from the address of the player's own account
    // in the field below.
    EXPECT_EQ(member("WithdrawEmail"), "pay@example.com");
    EXPECT_EQ(member("UserEmail"), "ann@example.com");
    EXPECT_EQ(member("CoinsFromPoll"), "100");
    EXPECT_EQ(member("AmountEur"), "5.40");
    EXPECT_EQ(member("AmountBtc"), "0.00012");
}

// On the device a flagging reply looks like a grant: the counters are cleared and the wait of
// three days starts. The differences are the short message, the flag, and that no record is
// stored.
TEST_F(WithdrawTest, AFlaggingReplyClearsTheCountersSetsTheFlagAndStoresNothing) {
    Reply({{"ch", true}});
    Press("pay@example.com");
    Confirm();
    EXPECT_EQ(PopupText(), "The withdraw was sent to pay@example.com");
    EXPECT_TRUE(player.flagged);
    EXPECT_TRUE(CountersCleared());
    EXPECT_EQ(player.cashoutAvailable, Now().AddDays(3));
    // Gives a late write the chance to appear before the test claims that there was none.
    driver.Frames(3);
    EXPECT_EQ(database.Calls("SetRawJson"), 0);
}

// A reply lost on the way (the call ends canceled) may follow a decision the server made: the same
// operation id asks for it again, so the player is paid instead of locked out.
TEST_F(WithdrawTest, ALostReplyIsAskedForAgainWithTheSameOperationId) {
    Reply({{"amount", std::string("0.00012")}, {"amountEur", std::string("5.40")}});
    // Affects only the first call. The repeat finds no scripted outcome left and gets the reply
    // set above.
    backend.functions.Script(Outcome::Cancel);
    SetCounters();
    player.cashoutAvailable = base::DateTime::MinValue();
    Press("pay@example.com");
    Confirm();
    EXPECT_NE(PopupText().find("The withdraw was sent to pay@example.com."), std::string::npos)
        << PopupText();
    EXPECT_TRUE(CountersCleared());
    const auto calls = backend.functions.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Compares all arguments, not just the operation id: the repeat must send the same coins and
    // address as the first call.
    EXPECT_EQ(calls[0].second, calls[1].second);
}

// Goes through the answers that decide against a payment or decide nothing. In each case the
// player gets the counters back and sees an error picture.
TEST_F(WithdrawTest, EveryAnswerThatPaysNothingGivesTheCountersBack) {
    struct Case {
        const char* what;
        // With a reply the call completes and `failure` is not used; without one, `failure` says
        // how the call ends.
        std::optional<platform::FunctionData> reply;  // none: the call fails
        Outcome failure;
        std::string shown;
    };
    // One text is for a call that brought no answer, the other for an answer without a usable
    // decision. An amount without its euro value counts as the latter.
    const std::string noServer = "There's an error connecting to a server. Please try again later";
    const std::string noDecision = "Your cashout could not be completed. Please try again later";
    const Case cases[] = {
        {"error reply", platform::FunctionData{{"error", std::string("Too many cashouts")}},
         Outcome::Complete, "Too many cashouts"},
        {"faulted call", std::nullopt, Outcome::Fault, noServer},
        {"no known key", platform::FunctionData{{"status", std::string("ok")}}, Outcome::Complete,
         noDecision},
        {"amount alone", platform::FunctionData{{"amount", std::string("0.1")}}, Outcome::Complete,
         noDecision},
        // Last: its request is kept, and the next press sends it again instead of asking anew.
        {"canceled call, and its retry too", std::nullopt, Outcome::Cancel, noServer},
    };
    for (const auto& c : cases) {
        SetCounters();
        player.cashoutAvailable = base::DateTime::MinValue();
        if (c.reply) {
            Reply(*c.reply);
        } else {
            // A scripted outcome comes before the handler, so the reply set by an earlier row does
            // not answer this call.
            backend.functions.Script(c.failure);
            if (c.failure == Outcome::Cancel)
                backend.functions.Script(c.failure);  // a canceled call is asked once more
        }
        Press("pay@example.com");
        Confirm();
        EXPECT_EQ(PopupText(), c.shown) << c.what;
        EXPECT_EQ(PopupPicture(), app::shell::kErrorPicture) << c.what;
        EXPECT_TRUE(CountersAsSet()) << c.what;
        // The date was the minimum value before the press and is now the current time, so a failed
        // request leaves no waiting period behind.
        EXPECT_EQ(player.cashoutAvailable, Now()) << c.what;
    }
    driver.Frames(3);
    EXPECT_EQ(database.Calls("SetRawJson"), 0);
}

// The decision of the server's ledger (the fake economy): the device claims the balance the server
// gave it, so an honest player is paid and the coins are reserved once; a device whose balance was
// edited claims coins the ledger does not hold and is flagged, and nothing is reserved.
TEST_F(WithdrawTest, TheLedgerPaysAnHonestPlayerAndFlagsAnEditedBalance) {
    // The wallet is written back whole, with the old balance still in it, so the balance is set
    // afterwards.
    auto w = economy.wallet();
    w.adsWatched = 5;
    economy.SetWallet(w);
    economy.SetBalance(12000);
    // Brings the server's numbers to the device, so the request claims exactly what the ledger
    // holds.
    ASSERT_TRUE(Finish(context.coins.SyncWallet()));
    EXPECT_EQ(player.wallet.balance, 12000);
    player.cashoutAvailable = base::DateTime::MinValue();
    Press("pay@example.com");
    Confirm();
    EXPECT_NE(PopupText().find("The withdraw was sent to pay@example.com."), std::string::npos)
        << PopupText();
    EXPECT_TRUE(CountersCleared());
    // The coins leave the balance in a single ledger entry of -12000 when the cashout is granted.
    EXPECT_EQ(economy.wallet().balance, 0);
    ASSERT_EQ(economy.Entries().back().kind, "cashout-reserved");
    EXPECT_EQ(economy.Entries().back().amount, -12000);
    ASSERT_TRUE(driver.RunUntil([&] { return WithdrawChildren() == 1; })) << "the app's confirmation";
    CloseMessagePopup();
    if (driver.Visible("RatingPopup")) {
        ASSERT_TRUE(driver.Press("RatingLaterButton"));
    }

    // Removes the server's waiting period after the first cashout, so the second request is judged
    // by its coins.
    economy.SetWaitingDays(0);
    economy.SetBalance(20000);
    // Read again after the new balance was set, so writing the wallet back keeps the 20000 coins.
    // The 3 ads meet the minimum again.
    w = economy.wallet();
    w.adsWatched = 3;
    economy.SetWallet(w);
    ASSERT_TRUE(Finish(context.coins.SyncWallet()));
    // Done after the sync, which would otherwise overwrite it. The request now claims 50000 coins
    // against the 20000 in the ledger.
    player.wallet.balance = 50000;  // edited on the device
    player.cashoutAvailable = base::DateTime::MinValue();
    Press("pay@example.com");
    Confirm();
    EXPECT_EQ(PopupText(), "The withdraw was sent to pay@example.com");
    EXPECT_TRUE(player.flagged);
    EXPECT_TRUE(economy.wallet().flagged);
    EXPECT_EQ(economy.wallet().balance, 20000) << "nothing reserved";
    // Flagging counts as a decision of the server, just as the grant before it does.
    EXPECT_EQ(economy.Decisions().size(), 2u);
    driver.Frames(3);
    // Still the one record from the first cashout, after a few frames in which a second could have
    // been written.
    EXPECT_EQ(WithdrawChildren(), 1u);
}

}  // namespace
