// Referral codes and referral coins through the in-memory database: registration at sign-in, the
// hand-over of a referred player's share, the referrer's collection and its announcement.
#include <algorithm>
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
        PlayerInfo::Email = email;
        auto registration = RealTimeDatabase::AddUserCodeToDatabase();
        EXPECT_TRUE(Finish(registration));
        EXPECT_TRUE(Assets::Services::SaveService::WaitForPendingSaves(std::chrono::seconds(5)));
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
        RealTimeDatabase::GetRefBonus();
        ASSERT_TRUE(Finish(RealTimeDatabase::LastRefBonusCollection()));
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
    PushCode("TAKEN1");
    PushCode("FRESH2");
    database.Put("Codes/TAKEN1/LastLogin",
                 std::string("01/01/2026 00:00:00"));  // taken, even without "Email"

    auto first = SignIn("ann@example.com");
    ASSERT_TRUE(first.IsCompleted()) << first.Error();
    EXPECT_EQ(PlayerInfo::UserRefCode.get(), "FRESH2");
    // The fake clock stands at 2026-03-01 12:00:00 UTC, whatever the machine's time zone.
    EXPECT_EQ(ValueText("Codes/FRESH2/LastLogin"), "01/03/2026 12:00:00");
    EXPECT_EQ(ValueText("Codes/FRESH2/Email"), "ann@example.com");
    EXPECT_EQ(database.SnapshotAt("Codes/TAKEN1").ChildrenCount(), 1u) << "a taken code is left alone";
    EXPECT_TRUE(storage.Get(paths.PersistentDataPath() + "/anndata.klmn").has_value());

    // Same account again: the record brings the code back; only "LastLogin" moves.
    PlayerInfo::UserRefCode = "ABC123";
    clock.Advance(std::chrono::hours(30));
    const int setsBefore = database.Calls("Set");
    auto again = SignIn("ann@example.com");
    ASSERT_TRUE(again.IsCompleted()) << again.Error();
    EXPECT_EQ(PlayerInfo::UserRefCode.get(), "FRESH2");
    EXPECT_EQ(ValueText("Codes/FRESH2/LastLogin"), "02/03/2026 18:00:00");
    EXPECT_EQ(database.Calls("Set"), setsBefore + 1);
    EXPECT_EQ(database.SnapshotAt("Codes").ChildrenCount(), 2u) << "no second code for a returning player";
}

TEST_F(ReferralTest, AFailedRegistrationLeavesNoCodeAndIsRepairedAtTheNextSignIn) {
    PushCode("LOST01");
    database.Script("Set", Outcome::Fault, "no connection", "Codes/LOST01/Email");
    auto failed = SignIn("ann@example.com");
    EXPECT_TRUE(failed.IsFaulted());
    EXPECT_EQ(PlayerInfo::UserRefCode.get(), "ABC123") << "the code is not the player's before both writes";

    // The record saved by the load holds the built-in code: the next sign-in gives the player a code.
    PushCode("KEPT02");
    auto repaired = SignIn("ann@example.com");
    ASSERT_TRUE(repaired.IsCompleted()) << repaired.Error();
    EXPECT_EQ(PlayerInfo::UserRefCode.get(), "KEPT02");
    EXPECT_EQ(ValueText("Codes/KEPT02/Email"), "ann@example.com");
    EXPECT_FALSE(database.ValueAt("Codes/ABC123/LastLogin").has_value())
        << "the built-in code is never claimed";
}

TEST_F(ReferralTest, TwoPlayersNeverOwnOneCode) {
    // Another player claims the code between this player's free-code read and claim.
    PushCode("RACE01");
    PushCode("MINE02");
    bool claimedByOther = false;
    database.SetDecider(
        [&](const std::string& op, const std::string& path) -> std::optional<MemoryDatabase::Verdict> {
            if (op == "Set" && path == "Codes/RACE01/LastLogin" && !claimedByOther) {
                claimedByOther = true;
                database.Put("Codes/RACE01/LastLogin", std::string("01/03/2026 11:59:59"));
                database.Put("Codes/RACE01/Email", std::string("bob@example.com"));
                return MemoryDatabase::Verdict{Outcome::Fault, "permission denied"};
            }
            return std::nullopt;
        });
    auto registration = SignIn("ann@example.com");
    ASSERT_TRUE(registration.IsCompleted()) << registration.Error();
    EXPECT_EQ(PlayerInfo::UserRefCode.get(), "MINE02");
    EXPECT_EQ(ValueText("Codes/RACE01/Email"), "bob@example.com");

    // A returning player whose record names a code another account owns gets a code of their own.
    database.SetDecider({});
    RefuseWritesToNodesOwnedBy("bob@example.com");
    PlayerInfo::UserRefCode = "RACE01";
    Assets::Services::SaveService::SaveUserData();
    ASSERT_TRUE(Assets::Services::SaveService::WaitForPendingSaves(std::chrono::seconds(5)));
    PushCode("OWN003");
    auto repaired = SignIn("ann@example.com");
    ASSERT_TRUE(repaired.IsCompleted()) << repaired.Error();
    EXPECT_EQ(PlayerInfo::UserRefCode.get(), "OWN003");
    EXPECT_EQ(ValueText("Codes/OWN003/Email"), "ann@example.com");
}

TEST_F(ReferralTest, HandOverNeedsAReferrerABalanceOf100And15Ads) {
    struct Case {
        const char* referrer;
        int32_t balance, ads;
        bool handsOver;
    };
    const Case cases[] = {
        {"", 500, 50, false},
        {"REF001", 99, 15, false},
        {"REF001", 100, 14, false},
        {"REF001", 100, 15, true},
    };
    for (const auto& c : cases) {
        database.Put("Codes/REF001", std::monostate{});
        database.Put("Codes/REF001/Email", std::string("ref@example.com"));
        PlayerInfo::ReferrerRefCode = c.referrer;
        PlayerInfo::Balance = c.balance;
        PlayerInfo::AdsWatched = c.ads;
        PlayerInfo::EarnedForRef = 200;
        auto handOver = RealTimeDatabase::AddCoinsToReferrerInDatabase();
        ASSERT_TRUE(Finish(handOver));
        EXPECT_EQ(handOver.Result(), c.handsOver) << c.referrer << " " << c.balance << " " << c.ads;
        EXPECT_EQ(Contributions("REF001").size(), c.handsOver ? 1u : 0u);
        EXPECT_EQ(PlayerInfo::EarnedForRef.get(), c.handsOver ? 0 : 200);
    }
}

TEST_F(ReferralTest, HandOverWrites5PercentRoundedHalfToEvenAndKeepsEarningsWhenTheWriteFails) {
    PlayerInfo::ReferrerRefCode = "REF001";
    PlayerInfo::Balance = 100;
    PlayerInfo::AdsWatched = 15;
    const std::pair<int32_t, int64_t> table[] = {{10, 0}, {30, 2}, {50, 2}, {70, 4}, {6000, 300}, {0, 0}};
    for (const auto& [earned, amount] : table) {
        database.Put("Codes/REF001", std::monostate{});
        PlayerInfo::EarnedForRef = earned;
        auto handOver = RealTimeDatabase::AddCoinsToReferrerInDatabase();
        ASSERT_TRUE(Finish(handOver));
        ASSERT_TRUE(handOver.IsCompleted()) << handOver.Error();
        const auto written = Contributions("REF001");
        ASSERT_EQ(written.size(), 1u) << earned;
        EXPECT_EQ(written[0].ValueText(), std::to_string(amount)) << earned;
        EXPECT_TRUE(RealTimeDatabase::IsCodeForm(written[0].Key));
        EXPECT_EQ(PlayerInfo::EarnedForRef.get(), 0);
    }

    database.Put("Codes/REF001", std::monostate{});
    PlayerInfo::EarnedForRef = 400;
    database.Script("Set", Outcome::Fault, "no connection");
    auto failed = RealTimeDatabase::AddCoinsToReferrerInDatabase();
    ASSERT_TRUE(Finish(failed));
    EXPECT_TRUE(failed.IsFaulted());
    EXPECT_EQ(PlayerInfo::EarnedForRef.get(), 400) << "handed over at a later sign-in instead";
}

TEST_F(ReferralTest, CollectionCreditsEachContributionOnceAndTheNextFrameAnnouncesTheTotal) {
    PlayerInfo::UserRefCode = "OWNER1";
    database.Put("Codes/OWNER1/Email", std::string("ann@example.com"));
    database.Put("Codes/OWNER1/LastLogin", std::string("01/03/2026 12:00:00"));
    database.Put("Codes/OWNER1/AAAAA1", int64_t{3});
    database.Put("Codes/OWNER1/BBBBB2", int64_t{5});
    database.Put("Codes/OWNER1/CCCCC3", std::string("2.5"));  // not a whole number: deleted, not credited
    PlayerInfo::Balance = 10;

    Collect();
    EXPECT_EQ(PlayerInfo::Balance.get(), 18);
    EXPECT_EQ(PlayerInfo::EarnedFromRef.get(), 8);
    EXPECT_TRUE(Contributions("OWNER1").empty());
    EXPECT_EQ(database.SnapshotAt("Codes/OWNER1").ChildrenCount(), 2u) << "Email and LastLogin stay";

    // A second collection before any announcement credits only what it read itself.
    database.Put("Codes/OWNER1/DDDDD4", int64_t{4});
    Collect();
    Collect();
    EXPECT_EQ(PlayerInfo::Balance.get(), 22);
    EXPECT_EQ(PlayerInfo::EarnedFromRef.get(), 12);

    Open("MainScene");
    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "You got 12 bonus coins from your referrals!");
    EXPECT_EQ(PopupPicture(), Layouts::kSuccessPicture);
}

TEST_F(ReferralTest, ContributionsWhoseDeletionFailsWaitForTheNextCollection) {
    PlayerInfo::UserRefCode = "OWNER1";
    database.Put("Codes/OWNER1/Email", std::string("ann@example.com"));
    database.Put("Codes/OWNER1/AAAAA1", int64_t{3});
    database.Put("Codes/OWNER1/BBBBB2", int64_t{5});
    database.Script("Set", Outcome::Fault, "no connection", "Codes/OWNER1/BBBBB2");
    Collect();
    EXPECT_EQ(PlayerInfo::Balance.get(), 3);
    ASSERT_EQ(Contributions("OWNER1").size(), 1u);
    Collect();
    EXPECT_EQ(PlayerInfo::Balance.get(), 8);
    EXPECT_EQ(RealTimeDatabase::earnedFromRef.get(), 8);
}

TEST_F(ReferralTest, NothingIsCollectedFromAOneChildNodeOrWhenTheSumIsNotPositive) {
    PlayerInfo::UserRefCode = "OWNER1";
    database.Put("Codes/OWNER1/AAAAA1", int64_t{7});
    Collect();
    EXPECT_EQ(PlayerInfo::Balance.get(), 0);
    EXPECT_EQ(Contributions("OWNER1").size(), 1u) << "a one-child node is not touched";

    database.Put("Codes/OWNER1/AAAAA1", int64_t{0});
    database.Put("Codes/OWNER1/Email", std::string("ann@example.com"));
    Collect();
    EXPECT_TRUE(Contributions("OWNER1").empty()) << "deleted all the same";
    EXPECT_EQ(PlayerInfo::Balance.get(), 0);
    EXPECT_FALSE(RealTimeDatabase::earnedFromRefPopupAvailable.get());
}

TEST_F(ReferralTest, DoesCodeExistNeedsEmailAndTheExactCode) {
    database.Put("Codes/HASEM1/Email", std::string("x@example.com"));
    database.Put("Codes/NOEML2/LastLogin", std::string("01/03/2026 12:00:00"));
    const std::pair<const char*, bool> cases[] = {
        {"HASEM1", true}, {"hasem1", false}, {"NOEML2", false}, {"NONE03", false}, {"A/B", false}};
    for (const auto& [code, exists] : cases) {
        auto check = RealTimeDatabase::DoesCodeExist(code);
        ASSERT_TRUE(Finish(check));
        EXPECT_EQ(check.Result(), exists) << code;
    }
    EXPECT_EQ(database.Calls("ReadOnce"), 3) << "texts outside the code alphabet are never read";
}

}  // namespace
