// Referral codes through the in-memory database (registration at sign-in) and referral coins through
// the server's functions: the hand-over of a referred player's share, the referrer's collection and
// its announcement.
#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ReferralsFixture.h"

namespace {

using testsupport::MemoryDatabase;
using testsupport::Outcome;

class ReferralTest : public BackendScreenTest {
  protected:
    // Signs the player in as the sign-in sequence does: the registration, waited for.
    base::Task<void> SignIn(const std::string& email) {
        player.account.email = email;
        auto registration = context.database.AddUserCodeToDatabase();
        EXPECT_TRUE(Finish(registration));
        EXPECT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));
        return registration;
    }

    std::optional<std::string> ValueText(const std::string& path) {
        auto v = database.ValueAt(path);
        if (!v)
            return std::nullopt;
        return platform::ScalarText(*v);
    }

    // The contribution children under a code: everything but "Email" and "LastLogin".
    std::vector<platform::Snapshot> Contributions(const std::string& code) {
        std::vector<platform::Snapshot> out;
        for (const auto& child : database.SnapshotAt("Codes/" + code).Children) {
            if (child.Key != "Email" && child.Key != "LastLogin")
                out.push_back(child);
        }
        return out;
    }

    void Collect() {
        context.database.GetRefBonus();
        ASSERT_TRUE(Finish(context.database.LastRefBonusCollection()));
    }

    // The backend's rule for code nodes: the first account that writes one owns it.
    void RefuseWritesToNodesOwnedBy(const std::string& otherEmail) {
        database.SetDecider(
            [this, otherEmail](const std::string& op,
                               const std::string& path) -> std::optional<MemoryDatabase::Verdict> {
                if (op != "Set" || !path.starts_with("Codes/"))
                    return std::nullopt;
                const std::string node = path.substr(0, path.find('/', 6));
                auto email = database.ValueAt(node + "/Email");
                if (email && platform::ScalarText(*email) == otherEmail)
                    return MemoryDatabase::Verdict{Outcome::Fault, "permission denied"};
                return std::nullopt;
            });
    }
};

TEST_F(ReferralTest, FirstSignInRegistersAFreeCodeAndReturningSignInsRefreshOnlyLastLogin) {
    PushCode("TAKEN3");
    PushCode("FRESH2");
    database.Put("Codes/TAKEN3/LastLogin",
                 std::string("01/01/2026 00:00:00"));  // taken, even without "Email"

    auto first = SignIn("ann@example.com");
    ASSERT_TRUE(first.IsCompleted()) << first.Error();
    EXPECT_EQ(player.referralCode, "FRESH2");
    // The fake clock stands at 2026-03-01 12:00:00 UTC, whatever the machine's time zone.
    EXPECT_EQ(ValueText("Codes/FRESH2/LastLogin"), "01/03/2026 12:00:00");
    EXPECT_EQ(ValueText("Codes/FRESH2/Email"), "ann@example.com");
    EXPECT_EQ(database.SnapshotAt("Codes/TAKEN3").ChildrenCount(), 1u) << "a taken code is left alone";
    EXPECT_TRUE(storage.Get(paths.PersistentDataPath() + "/anndata.klmn").has_value());

    // Same account again: the record brings the code back; only "LastLogin" moves.
    player.referralCode = "ABC123";
    clock.Advance(std::chrono::hours(30));
    const int setsBefore = database.Calls("Set");
    auto again = SignIn("ann@example.com");
    ASSERT_TRUE(again.IsCompleted()) << again.Error();
    EXPECT_EQ(player.referralCode, "FRESH2");
    EXPECT_EQ(ValueText("Codes/FRESH2/LastLogin"), "02/03/2026 18:00:00");
    EXPECT_EQ(database.Calls("Set"), setsBefore + 1);
    EXPECT_EQ(database.SnapshotAt("Codes").ChildrenCount(), 2u) << "no second code for a returning player";
}

TEST_F(ReferralTest, AFailedRegistrationLeavesNoCodeAndIsRepairedAtTheNextSignIn) {
    PushCode("PAST23");
    database.Script("Set", Outcome::Fault, "no connection", "Codes/PAST23/Email");
    auto failed = SignIn("ann@example.com");
    EXPECT_TRUE(failed.IsFaulted());
    EXPECT_EQ(player.referralCode, "") << "the code is not the player's before both writes";

    // The record saved by the load holds the built-in code: the next sign-in gives the player a code.
    PushCode("KEPT52");
    auto repaired = SignIn("ann@example.com");
    ASSERT_TRUE(repaired.IsCompleted()) << repaired.Error();
    EXPECT_EQ(player.referralCode, "KEPT52");
    EXPECT_EQ(ValueText("Codes/KEPT52/Email"), "ann@example.com");
    EXPECT_FALSE(database.ValueAt("Codes/ABC123/LastLogin").has_value())
        << "the built-in code is never claimed";
}

// A device without the account's record (a new phone, a damaged file moved aside) registers no
// second code: the account keeps the one the server says it owns, and the Referrals screen shows
// that one, never a made-up code.
TEST_F(ReferralTest, AnAccountKeepsItsOneCodeOnADeviceWithoutItsRecord) {
    economy.SetOwnCode("OWN777");
    database.Put("Codes/OWN777/Email", std::string("ann@example.com"));
    player.referralCode = "";
    Open("ReferrerScene");
    ASSERT_TRUE(driver.RunUntil([&] { return driver.Text("CodeText") == "OWN777"; }));

    PushCode("NEW001");
    auto signedIn = SignIn("ann@example.com");
    ASSERT_TRUE(signedIn.IsCompleted()) << signedIn.Error();
    EXPECT_EQ(player.referralCode, "OWN777");
    EXPECT_EQ(database.SnapshotAt("Codes").ChildrenCount(), 1u) << "no second code";
    EXPECT_TRUE(database.ValueAt("Codes/OWN777/LastLogin").has_value());
    ASSERT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));
    const auto bytes = storage.Get(paths.PersistentDataPath() + "/anndata.klmn");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(app::models::UserData::Deserialize(*bytes).UserRefCode.value_or(""), "OWN777");
}

TEST_F(ReferralTest, TwoPlayersNeverOwnOneCode) {
    // Another player claims the code between this player's free-code read and claim.
    PushCode("RACE23");
    PushCode("MANE72");
    bool claimedByOther = false;
    database.SetDecider(
        [&](const std::string& op, const std::string& path) -> std::optional<MemoryDatabase::Verdict> {
            if (op == "Set" && path == "Codes/RACE23/LastLogin" && !claimedByOther) {
                claimedByOther = true;
                database.Put("Codes/RACE23/LastLogin", std::string("01/03/2026 11:59:59"));
                database.Put("Codes/RACE23/Email", std::string("bob@example.com"));
                return MemoryDatabase::Verdict{Outcome::Fault, "permission denied"};
            }
            return std::nullopt;
        });
    auto registration = SignIn("ann@example.com");
    ASSERT_TRUE(registration.IsCompleted()) << registration.Error();
    EXPECT_EQ(player.referralCode, "MANE72");
    EXPECT_EQ(ValueText("Codes/RACE23/Email"), "bob@example.com");

    // A returning player whose record names a code another account owns gets a code of their own.
    database.SetDecider({});
    RefuseWritesToNodesOwnedBy("bob@example.com");
    player.referralCode = "RACE23";
    context.saves.SaveUserData();
    ASSERT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));
    PushCode("WNA343");
    auto repaired = SignIn("ann@example.com");
    ASSERT_TRUE(repaired.IsCompleted()) << repaired.Error();
    EXPECT_EQ(player.referralCode, "WNA343");
    EXPECT_EQ(ValueText("Codes/WNA343/Email"), "ann@example.com");
}

TEST_F(ReferralTest, HandOverAsksTheServerWhichDecidesOnItsOwnFiguresAndWritesNoOneElsesNode) {
    database.Put("Codes/REF001/Email", std::string("ref@example.com"));
    economy.AddCode("REF001");
    struct Case {
        const char* recordReferrer;  // as this device's record knows it
        const char* serverReferrer;  // as the server knows it
        int64_t balance, ads;        // as the server knows them
        bool handsOver;
    };
    const Case cases[] = {
        {"", "", 500, 50, false},
        {"REF001", "REF001", 99, 15, false},
        {"REF001", "REF001", 100, 14, false},
        {"REF001", "REF001", 100, 15, true},
        {"", "REF001", 100, 15, true},  // the code was entered on another device
    };
    for (const auto& c : cases) {
        auto w = economy.wallet();
        w.referrerCode = c.serverReferrer;
        w.adsWatched = c.ads;
        w.balance = c.balance;
        w.earnedForRef = 200;
        economy.SetWallet(w);
        player.referrerCode = c.recordReferrer;
        player.wallet.balance = 100000;  // the device's figures decide nothing
        player.wallet.adsWatched = 100;
        player.earnedForReferrer = 200;
        const int calls = economy.Calls("handOverReferral");
        auto handOver = context.database.AddCoinsToReferrerInDatabase();
        ASSERT_TRUE(Finish(handOver));
        EXPECT_EQ(handOver.Result(), c.handsOver)
            << c.recordReferrer << "/" << c.serverReferrer << " " << c.balance << " " << c.ads;
        EXPECT_EQ(economy.Calls("handOverReferral") - calls, 1) << "one call, whatever the record says";
        EXPECT_EQ(player.earnedForReferrer, c.handsOver ? 0 : 200);
        EXPECT_EQ(player.wallet.balance, c.balance) << "the reply's wallet wins";
    }
    EXPECT_EQ(economy.HandedOver(), (std::vector<int64_t>{10, 10}));  // 5% of 200, twice
    EXPECT_TRUE(Contributions("REF001").empty());
    EXPECT_EQ(database.Calls("Set"), 0) << "no coins are written into the tree";

    // A hand-over the server could not be asked for faults and keeps the record's figure.
    economy.Script("handOverReferral", Outcome::Fault, "no connection");
    player.earnedForReferrer = 400;
    auto failed = context.database.AddCoinsToReferrerInDatabase();
    ASSERT_TRUE(Finish(failed));
    EXPECT_TRUE(failed.IsFaulted());
    EXPECT_EQ(player.earnedForReferrer, 400);
}

TEST_F(ReferralTest, SignInOnADeviceWithoutTheRecordHandsOverToTheReferrerTheServerKnows) {
    // The code was entered on another device: this one has no record, the server has the referrer.
    database.Put("Codes/REF001/Email", std::string("ref@example.com"));
    economy.AddCode("REF001");
    auto w = economy.wallet();
    w.referrerCode = "REF001";
    w.adsWatched = 20;
    w.balance = 400;
    w.earnedForRef = 300;
    economy.SetWallet(w);
    PushCode("NEW234");

    auto signIn = SignIn("ann@example.com");
    ASSERT_TRUE(signIn.IsCompleted()) << signIn.Error();
    EXPECT_TRUE(player.referrerCode.empty()) << "the record stays as it was";
    EXPECT_EQ(player.referralCode, "NEW234");
    EXPECT_EQ(economy.HandedOver(), std::vector<int64_t>{15});  // 5% of 300
    EXPECT_EQ(player.earnedForReferrer, 0);

    // The next sign-in, now with a record that still names no referrer, asks again; the server
    // started the share over, so nothing more is handed over.
    auto again = SignIn("ann@example.com");
    ASSERT_TRUE(again.IsCompleted()) << again.Error();
    EXPECT_EQ(economy.Calls("handOverReferral"), 2);
    const auto handed = economy.HandedOver();
    EXPECT_EQ(std::accumulate(handed.begin(), handed.end(), int64_t{0}), 15);
}

TEST_F(ReferralTest, CollectionCreditsWhatTheServerHoldsOnceAndTheNextFrameAnnouncesTheTotal) {
    player.referralCode = "OWNER1";
    economy.SetBalance(10);
    economy.AddShare(3);
    economy.AddShare(5);

    Collect();
    EXPECT_EQ(player.wallet.balance, 18);
    EXPECT_EQ(player.wallet.earnedFromReferrals, 8);

    // A second collection before any announcement adds what it collected itself; a collection of
    // nothing adds nothing.
    economy.AddShare(4);
    Collect();
    Collect();
    EXPECT_EQ(player.wallet.balance, 22);
    EXPECT_EQ(player.wallet.earnedFromReferrals, 12);
    EXPECT_EQ(economy.Calls("collectReferrals"), 3);

    Open("MainScene");
    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "You got 12 bonus coins from your referrals!");
    EXPECT_EQ(PopupPicture(), app::shell::kSuccessPicture);
}

TEST_F(ReferralTest, AFailedCollectionIsLoggedAnnouncesNothingAndTheNextOneCollects) {
    economy.AddShare(7);
    economy.Script("collectReferrals", Outcome::Fault, "no connection");
    Collect();
    EXPECT_EQ(player.wallet.balance, 0);
    EXPECT_EQ(log.Count('E', "Referral collection failed: no connection"), 1u);
    EXPECT_EQ(context.announcements.ReferralCoinsDue(), 0);

    // The reply lost after the server paid: the retry with the same operation id pays nothing twice.
    economy.LoseReply("collectReferrals");
    Collect();
    EXPECT_EQ(player.wallet.balance, 7);
    EXPECT_EQ(context.announcements.ReferralCoinsDue(), 7);
    EXPECT_EQ(economy.wallet().balance, 7);
}

}  // namespace

namespace {

TEST_F(ReferralTest, NewCodesHoldNoLookAlikesAndOldCodesStillCount) {
    for (int i = 0; i < 300; ++i) {
        const std::string code = app::repositories::RealTimeDatabase::GenerateRefCode(6);
        ASSERT_EQ(code.size(), 6u);
        EXPECT_EQ(code.find_first_of("O0IL1"), std::string::npos) << code;
        EXPECT_TRUE(app::repositories::RealTimeDatabase::IsCodeForm(code));
    }
    // Every draw reaches both ends of the alphabet.
    PushCode("A9A9A9");
    EXPECT_EQ(app::repositories::RealTimeDatabase::GenerateRefCode(6), "A9A9A9");
    for (const char* old : {"OIL010", "ABC123", "LOST01"})
        EXPECT_TRUE(app::repositories::RealTimeDatabase::IsCodeForm(old)) << old;
}

}  // namespace
