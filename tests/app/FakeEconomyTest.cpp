// The fake server economy's own logic, which the screen tests lean on: the operation-id replay
// (also after a lost reply), scripted draws through the shared rules, and the cashout decision on
// the fake's ledger.
#include <gtest/gtest.h>

#include "support/FakeBackend.h"
#include "support/FakeClock.h"
#include "support/FakeEconomy.h"

namespace {

using platform::FunctionData;
using testsupport::FakeEconomy;
using testsupport::Outcome;

// Calls the fake server functions by name, as the app would, and checks the replies against the
// economy's wallet and ledger. FakeEconomy works on top of FakeFunctions, so a request goes
// through Call to the economy and comes back as a map. Requests that change something carry an
// "op" id, and repeating an id repeats the first reply, so each new action needs a new one. A spin
// also needs a token, which Spin earns by serving and completing an ad.
class FakeEconomyTest : public ::testing::Test {
  protected:
    // The call's reply; a failed call answers {"failed": its message} (or "canceled").
    FunctionData Call(const std::string& name, FunctionData data = {}) {
        auto task = functions.Call(name, data);
        task.Wait();
        // "failed" marks a task that ended without a result. A refusal such as a stake that is too
        // low is a normal reply with "error", so the tests look for different keys.
        if (task.IsCanceled())
            return {{"failed", std::string("canceled")}};
        if (task.IsFaulted())
            return {{"failed", task.Error()}};
        return task.Result();
    }
    // Does not turn the wheel: it serves an ad, completes it by its adId and returns the token
    // that "spinWheel" takes. The "-ad" suffix keeps this op apart from the op of the spin.
    std::string Spin(const std::string& op) {
        const auto ad = Call("adServe", {{"unit", std::string("wheel")}});
        const auto token = Call("adComplete", {{"op", op + "-ad"}, {"adId", ad.at("adId")}});
        return std::get<std::string>(token.at("token"));
    }
    static std::int64_t Int(const FunctionData& d, const char* key) {
        // Throws when the key is missing or holds another type, so a reply of the wrong shape
        // fails the test.
        return std::get<std::int64_t>(d.at(key));
    }

    testsupport::FakeFunctions functions;
    testsupport::FakeClock clock;
    // Uses the two members above, so they must stay declared before it.
    FakeEconomy economy{functions, clock};
};

TEST_F(FakeEconomyTest, ARetryWithTheSameOpAnswersTheFirstReplyEvenAfterALostOne) {
    economy.NextSpin(40);
    const std::string token = Spin("a");
    // Only the reply is lost: the spin itself is carried out and paid, and the caller sees a
    // canceled call.
    economy.LoseReply("spinWheel");
    EXPECT_EQ(Call("spinWheel", {{"op", std::string("s1")}, {"token", token}}).at("failed"),
              platform::FunctionValue(std::string("canceled")));
    const auto retry = Call("spinWheel", {{"op", std::string("s1")}, {"token", token}});
    EXPECT_EQ(Int(retry, "reward"), 40);
    // The retry gets the stored reply. A second payment would show 80 here and two ledger entries
    // below.
    EXPECT_EQ(Int(retry, "balance"), 40);
    EXPECT_EQ(economy.wallet().balance, 40);
    EXPECT_EQ(economy.Entries().size(), 1u);

    // The token is spent; the op cannot be reused for another call; a call without op is refused.
    EXPECT_TRUE(Call("spinWheel", {{"op", std::string("s2")}, {"token", token}}).count("failed"));
    // "s1" already belongs to a spin, so a bet cannot use it.
    EXPECT_TRUE(Call("betHighLow", {{"op", std::string("s1")},
                                    {"stake", int64_t{30}},
                                    {"choice", int64_t{1}},
                                    {"multiplier", int64_t{2}}})
                    .count("failed"));
    EXPECT_TRUE(Call("spinWheel", {{"token", token}}).count("failed"));
}

TEST_F(FakeEconomyTest, DrawsFollowTheSharedRulesAndTheWalletsMultiplier) {
    economy.SetBalance(3000);
    // The 1.5 multiplier costs 1000 coins: 3000 - 1000 = 2000.
    EXPECT_EQ(Int(Call("buyPowerup", {{"op", std::string("p")}, {"multiplier", 1.5}}), "balance"), 2000);
    economy.NextSpin(35);  // 1.5 x 35 in 32-bit floats pays 52
    EXPECT_EQ(Int(Call("spinWheel", {{"op", std::string("s")}, {"token", Spin("a")}}), "reward"), 52);

    economy.NextNumber(5251);  // above 5250: a high bet at 2 wins
    auto bet = Call("betHighLow", {{"op", std::string("b1")},
                                   {"stake", int64_t{100}},
                                   {"choice", int64_t{1}},
                                   {"multiplier", int64_t{2}}});
    EXPECT_EQ(Int(bet, "number"), 5251);
    EXPECT_EQ(Int(bet, "won"), 200);
    // The spin left 2000 + 52 = 2052; the stake of 100 goes out and 200 comes back, which makes
    // 2152.
    EXPECT_EQ(Int(bet, "balance"), 2152);
    bet = Call("betHighLow", {{"op", std::string("b2")},
                              {"stake", int64_t{29}},
                              {"choice", int64_t{1}},
                              {"multiplier", int64_t{2}}});
    EXPECT_EQ(bet.at("error"), platform::FunctionValue(std::string("Lowest bet is 30")));

    std::int64_t sum = 0;
    for (const auto& e : economy.Entries())
        sum += e.amount;
    // Every change of balance has its ledger entry, the one by SetBalance included: 3000 - 1000 +
    // 52 - 100 + 200 = 2152.
    EXPECT_EQ(sum, economy.wallet().balance);
}

TEST_F(FakeEconomyTest, CashoutDecidesOnTheLedgerInTheServersOrder) {
    // The request states 3 watched ads every time. The first one is still refused, because the
    // count in the wallet decides.
    auto ask = [&](const std::string& op, std::int64_t coins) {
        return Call("getsmth", {{"op", op},
                                {"coins", coins},
                                {"email", std::string("me@example.com")},
                                {"adswatched", int64_t{3}},
                                {"extracoins", int64_t{0}}});
    };
    economy.SetBalance(12000);
    EXPECT_EQ(ask("c1", 12000).at("error"),
              platform::FunctionValue(
                  std::string("You need to spin the wheel at least 3 times before you can request payment")));
    // wallet() is copied into w, so the change takes effect only through SetWallet.
    auto w = economy.wallet();
    w.adsWatched = 3;
    economy.SetWallet(w);
    const auto granted = ask("c2", 12000);
    // 12000 coins give 1.20, which is 10000 coins to the euro.
    EXPECT_EQ(granted.at("amountEur"), platform::FunctionValue(std::string("1.20")));
    EXPECT_EQ(ask("c2", 12000), granted);  // the same op: the same decision, nothing reserved twice
    // Granting the request took all 12000 coins out of the balance.
    EXPECT_EQ(economy.wallet().balance, 0);
    EXPECT_EQ(ask("c3", 0).at("error"),
              platform::FunctionValue(std::string("Minimum amount to withdraw is 10000 coins")));
    // A claim the ledger does not back flags the player for good.
    EXPECT_EQ(ask("c4", 50000).count("ch"), 1u);
    economy.SetBalance(20000);
    // The balance now covers the request, yet the reply still carries "ch": the flag outlasts the
    // claim that set it.
    EXPECT_EQ(ask("c5", 20000).count("ch"), 1u);
}

TEST_F(FakeEconomyTest, ReferralCodeSharesAndScriptedFailures) {
    economy.AddCode("FRIEND");
    economy.SetOwnCode("MINE00");
    // "mine00" matches the own code "MINE00", so letter case does not matter, as with "friend"
    // below.
    EXPECT_EQ(
        Call("enterReferralCode", {{"op", std::string("r0")}, {"code", std::string("mine00")}}).at("error"),
        platform::FunctionValue(std::string("You cannot use your own code.")));
    EXPECT_EQ(
        Call("enterReferralCode", {{"op", std::string("r1")}, {"code", std::string("NOBODY")}}).at("error"),
        platform::FunctionValue(std::string("There's no user with NOBODY code")));
    EXPECT_EQ(
        Int(Call("enterReferralCode", {{"op", std::string("r2")}, {"code", std::string("friend")}}), "bonus"),
        500);
    // 500 coins but too few ads: nothing handed over yet.
    EXPECT_EQ(Call("handOverReferral", {{"op", std::string("h1")}}).at("handedOver"),
              platform::FunctionValue(false));
    auto w = economy.wallet();
    w.adsWatched = 15;
    economy.SetWallet(w);
    // Needs a new op: "h1" would get its first reply again, with nothing handed over.
    EXPECT_EQ(Int(Call("handOverReferral", {{"op", std::string("h2")}}), "share"),
              300);  // the referrer's bonus
    EXPECT_EQ(economy.HandedOver(), std::vector<std::int64_t>{300});

    economy.AddShare(7);
    economy.Script("collectReferrals", Outcome::Fault, "offline");
    EXPECT_EQ(Call("collectReferrals", {{"op", std::string("c1")}}).at("failed"),
              platform::FunctionValue(std::string("offline")));
    // The same op works here because the scripted fault left no reply to repeat, unlike a lost
    // reply.
    EXPECT_EQ(Int(Call("collectReferrals", {{"op", std::string("c1")}}), "collected"), 7);
    EXPECT_EQ(economy.wallet().earnedFromRef, 7);
}

}  // namespace
