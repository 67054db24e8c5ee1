// The access rules as one table, run in order against one service: later rows see what earlier
// rows wrote (a cashout key written twice, a node claimed by its first writer).
#include <gtest/gtest.h>

#include "TestService.h"
#include "backend/admin/Admin.h"

namespace backend::test {
namespace {

// Picks the session token a row is sent with. NoSession sends the plain text "not-a-token", so
// those rows test a call with a token that belongs to neither player.
enum class Who { Owner, Other, NoSession };
// Read and NewKey use the path alone and ignore the row's value. Set hands the value over as JSON,
// while Raw hands over the same value serialised to text, so both write entry points meet the
// rules.
enum class Op { Read, Set, Raw, NewKey };
// Denied and Unauthenticated are kept apart because the service reports them as different error
// kinds; a row that fails for the wrong reason must not pass.
enum class Expect { Allowed, Denied, Unauthenticated };

// One call and its expected outcome. A null value in a Set row means clearing the path; in Read
// and NewKey rows it only fills the slot.
struct Row {
    const char* what;
    Who who;
    Op op;
    std::string path;
    nlohmann::json value;
    Expect expect;
};

// Builds a complete cashout record in which only UserEmail varies, since that is the member
// compared with the session's own address. Coin figures are numbers and the two amounts are text;
// the types matter, as the row with Coins as text is refused.
nlohmann::json withdrawRecord(const std::string& userEmail) {
    return {{"Coins", 12000},          {"CoinsFromRef", 10},
            {"AdsWatched", 40},        {"CashoutDate", "01/02/2024 10:11:12"},
            {"DisplayName", "Bo Bee"}, {"WithdrawEmail", "pay@coins.example"},
            {"UserEmail", userEmail},  {"CoinsFromPoll", 5},
            {"AmountEur", "1.20"},     {"AmountBtc", "0.00002400"}};
}

// With cashouts decided on claimed figures, where players write their own "Withdraw" records; on the
// ledger the app's write is only a confirmation (CashoutTest).
class AccessRulesTest : public ServiceTest {
  protected:
    // The row "a cashout record" expects a player's own record to be stored under Withdraw, which
    // needs cashouts taken off the ledger.
    void configure(ServiceConfig& config) override { config.cashout.onLedger = false; }
};

// Rows share one service and are not independent: moving or removing one can change the outcome of
// those after it, and the final checks on stored data.
TEST_F(AccessRulesTest, TableOfWhoMayDoWhat) {
    const std::string ownerEmail = "owner@play.example";
    const std::string otherEmail = "other@play.example";
    Session owner = verifiedPlayer(ownerEmail);
    Session other = verifiedPlayer(otherEmail);

    // Carries the second player's address, so the identical record is accepted from Other and
    // refused from Owner.
    auto record = withdrawRecord(otherEmail);
    // Each variant departs from the accepted record in a single point, so a refusal can be put
    // down to that point alone.
    auto missingMember = record;
    missingMember.erase("AmountBtc");
    auto extraMember = record;
    extraMember["Extra"] = 1;
    // The same digits as the accepted record, but as text: only the type differs.
    auto wrongType = record;
    wrongType["Coins"] = "12000";

    // The first row must stay first: it creates ABC123 and so makes Owner its holder, which the
    // later "another's" rows depend on. Likewise the repeated cashout key is refused only because
    // the row before it stored A1. New cashout rows need a key of their own, or they would be
    // denied as repeats whatever they contain.
    const std::vector<Row> rows = {
        {"owner creates its code node", Who::Owner, Op::Set, "Codes/ABC123/LastLogin", "01/01/2024 10:00:00",
         Expect::Allowed},
        {"owner registers its address", Who::Owner, Op::Set, "Codes/ABC123/Email", ownerEmail,
         Expect::Allowed},
        {"salt is readable", Who::Other, Op::Read, "HashValue", nullptr, Expect::Allowed},
        {"a code node is readable", Who::Other, Op::Read, "Codes/ABC123", nullptr, Expect::Allowed},
        {"a code's address is readable", Who::Other, Op::Read, "Codes/ABC123/Email", nullptr,
         Expect::Allowed},
        {"an absent code is readable", Who::Other, Op::Read, "Codes/ZZZ999", nullptr, Expect::Allowed},
        {"the list of all codes is not", Who::Other, Op::Read, "Codes", nullptr, Expect::Denied},
        {"cashouts are never read", Who::Other, Op::Read, "Withdraw", nullptr, Expect::Denied},
        {"nor one cashout", Who::Other, Op::Read, "Withdraw/-NaaaaaaaaaaaaaaaaA1", nullptr, Expect::Denied},
        {"nor the root", Who::Other, Op::Read, "", nullptr, Expect::Denied},
        {"nor other paths", Who::Other, Op::Read, "Users", nullptr, Expect::Denied},
        {"salt is never written", Who::Other, Op::Set, "HashValue", "mine", Expect::Denied},
        {"another's LastLogin", Who::Other, Op::Set, "Codes/ABC123/LastLogin", "02/01/2024 10:00:00",
         Expect::Denied},
        {"another's Email", Who::Other, Op::Set, "Codes/ABC123/Email", otherEmail, Expect::Denied},
        {"owner's Email must be its own", Who::Owner, Op::Set, "Codes/ABC123/Email", "else@play.example",
         Expect::Denied},
        {"own address in other case", Who::Owner, Op::Set, "Codes/ABC123/Email", "OWNER@play.example",
         Expect::Allowed},
        {"LastLogin must be text", Who::Owner, Op::Set, "Codes/ABC123/LastLogin", 5, Expect::Denied},
        {"LastLogin is not deleted", Who::Owner, Op::Set, "Codes/ABC123/LastLogin", nullptr, Expect::Denied},
        {"a number into another's code", Who::Other, Op::Set, "Codes/ABC123/XYZ789", 15, Expect::Denied},
        {"zero into another's code", Who::Other, Op::Set, "Codes/ABC123/QQQ117", 0, Expect::Denied},
        {"raw JSON into another's code", Who::Other, Op::Raw, "Codes/ABC123/QQQ116", 1'000'000,
         Expect::Denied},
        {"a number into one's own code", Who::Owner, Op::Set, "Codes/ABC123/QQQ118", 5, Expect::Denied},
        {"a child key of other shape", Who::Other, Op::Set, "Codes/ABC123/xyz789", 5, Expect::Denied},
        {"another key under a code", Who::Other, Op::Set, "Codes/ABC123/Note", "hi", Expect::Denied},
        {"a number into an absent code", Who::Other, Op::Set, "Codes/ZZZ999/XYZ789", 5, Expect::Denied},
        {"a code key of other shape", Who::Other, Op::Set, "Codes/abc123/LastLogin", "x", Expect::Denied},
        {"a deeper write under a code", Who::Other, Op::Set, "Codes/ABC123/XYZ790/x", 5, Expect::Denied},
        {"clearing a child of another's code", Who::Other, Op::Set, "Codes/ABC123/XYZ789", nullptr,
         Expect::Denied},
        {"the owner clears a child of its code", Who::Owner, Op::Set, "Codes/ABC123/XYZ789", nullptr,
         Expect::Allowed},
        {"replacing a whole code node",
         Who::Other,
         Op::Raw,
         "Codes/ABC123",
         {{"Email", otherEmail}},
         Expect::Denied},
        {"another player creates its own code", Who::Other, Op::Set, "Codes/BBB222/LastLogin", "x",
         Expect::Allowed},
        {"a cashout record", Who::Other, Op::Raw, "Withdraw/-NaaaaaaaaaaaaaaaaA1", record, Expect::Allowed},
        {"the same cashout key twice", Who::Other, Op::Raw, "Withdraw/-NaaaaaaaaaaaaaaaaA1", record,
         Expect::Denied},
        {"a cashout for another address", Who::Owner, Op::Raw, "Withdraw/-NaaaaaaaaaaaaaaaaA2", record,
         Expect::Denied},
        {"a cashout with a member missing", Who::Other, Op::Raw, "Withdraw/-NaaaaaaaaaaaaaaaaA3",
         missingMember, Expect::Denied},
        {"a cashout with an extra member", Who::Other, Op::Raw, "Withdraw/-NaaaaaaaaaaaaaaaaA4", extraMember,
         Expect::Denied},
        {"a cashout member of wrong type", Who::Other, Op::Raw, "Withdraw/-NaaaaaaaaaaaaaaaaA5", wrongType,
         Expect::Denied},
        {"a cashout as a scalar", Who::Other, Op::Set, "Withdraw/-NaaaaaaaaaaaaaaaaA6", 5, Expect::Denied},
        {"the whole cashout node", Who::Other, Op::Raw, "Withdraw", {{"k", record}}, Expect::Denied},
        {"a key under Withdraw", Who::Other, Op::NewKey, "Withdraw", nullptr, Expect::Allowed},
        {"a key elsewhere", Who::Other, Op::NewKey, "Codes", nullptr, Expect::Denied},
        {"a read without a session", Who::NoSession, Op::Read, "HashValue", nullptr, Expect::Unauthenticated},
        {"a write without a session", Who::NoSession, Op::Set, "Codes/ABC123/QQQ119", 5,
         Expect::Unauthenticated},
        {"a key without a session", Who::NoSession, Op::NewKey, "Withdraw", nullptr, Expect::Unauthenticated},
    };

    for (const auto& row : rows) {
        std::string token = row.who == Who::Owner   ? owner.token
                            : row.who == Who::Other ? other.token
                                                    : "not-a-token";
        // Yields the kind of error the call raised, or an empty optional when it went through.
        auto kind = errorOf([&] {
            switch (row.op) {
                case Op::Read:
                    service->read(token, row.path);
                    break;
                case Op::Set:
                    service->set(token, row.path, row.value);
                    break;
                case Op::Raw:
                    // dump() turns the value into JSON text, so 1'000'000 is sent as 1000000 and a
                    // record as an object literal.
                    service->setRawJson(token, row.path, row.value.dump());
                    break;
                case Op::NewKey:
                    service->newKey(token, row.path);
                    break;
            }
        });
        // Stays empty for Allowed, which matches a call that raised nothing.
        std::optional<ErrorKind> expected;
        if (row.expect == Expect::Denied)
            expected = ErrorKind::PermissionDenied;
        if (row.expect == Expect::Unauthenticated)
            expected = ErrorKind::Unauthenticated;
        // EXPECT rather than ASSERT, so one failing row does not hide the rest; the row's
        // description names it in the output.
        EXPECT_EQ(kind, expected) << row.what;
    }

    // What the allowed rows left behind, and nothing of the refused ones.
    auto code = service->admin().read("Codes/ABC123");
    // Stops here if the node is absent, because the next line dereferences it.
    ASSERT_TRUE(code);
    // Email holds the upper-case form because that allowed write came after the first one.
    // LastLogin is still the value from the first row, and no XYZ789 or QQQ child appears since
    // each number written was refused.
    EXPECT_EQ(*code, (nlohmann::json{{"Email", "OWNER@play.example"}, {"LastLogin", "01/01/2024 10:00:00"}}));
    // Compares the whole node: one record under A1, and no entry from the allowed NewKey row, so
    // asking for a key stores nothing.
    EXPECT_EQ(service->admin().read("Withdraw"), (nlohmann::json{{"-NaaaaaaaaaaaaaaaaA1", record}}));
    // The JSON library gives a plain string size 1 and null size 0, so this shows a value is still
    // there after the refused write.
    EXPECT_EQ(service->admin().read("HashValue")->size(), 1u);
}

// The error kind is covered by the table; here the text that comes with it is checked as well.
TEST_F(AccessRulesTest, DeniedMessageSaysPermissionDenied) {
    Session player = verifiedPlayer("p@play.example");
    std::string message;
    EXPECT_EQ(errorOf([&] { service->set(player.token, "HashValue", "x"); }, &message),
              ErrorKind::PermissionDenied);
    // Looks for the phrase anywhere in the message, leaving the wording around it free to change.
    EXPECT_NE(message.find("permission denied"), std::string::npos);
}

// Ownership comes from who created the node, not from a registered address: a writes only
// LastLogin and never an Email, yet b is refused on each child it tries.
TEST_F(AccessRulesTest, CodeNodeStaysWithItsCreator) {
    Session a = verifiedPlayer("a@play.example");
    Session b = verifiedPlayer("b@play.example");
    // This write creates QWE123 and ties it to a; the refusals and the referralCode answer below
    // rest on it.
    service->set(a.token, "Codes/QWE123/LastLogin", "t");
    // The node exists and belongs to a: b cannot take it over by writing first.
    EXPECT_EQ(errorOf([&] { service->set(b.token, "Codes/QWE123/Email", "b@play.example"); }),
              ErrorKind::PermissionDenied);
    // Nor write a value of its own into it; a clearing a child leaves the node with LastLogin, a's.
    EXPECT_EQ(errorOf([&] { service->set(b.token, "Codes/QWE123/AAA111", 3); }), ErrorKind::PermissionDenied);
    // Clears a child that does not exist, since b's 3 was refused. The call is not wrapped in
    // errorOf, so an error here would fail the test.
    service->set(a.token, "Codes/QWE123/AAA111", nullptr);
    // LastLogin survived the clearing, so the node still exists and is still a's.
    EXPECT_EQ(errorOf([&] { service->set(b.token, "Codes/QWE123/LastLogin", "t2"); }),
              ErrorKind::PermissionDenied);

    // Each account is told its own code, and only its own; one that owns none is told so.
    EXPECT_EQ(service->callFunction(a.token, "referralCode", nlohmann::json::object()),
              (nlohmann::json{{"code", "QWE123"}}));
    // Owning no code is a normal answer with a null code member, not an error.
    EXPECT_EQ(service->callFunction(b.token, "referralCode", nlohmann::json::object()),
              (nlohmann::json{{"code", nullptr}}));
}

}  // namespace
}  // namespace backend::test
