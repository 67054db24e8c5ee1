// The app's calls of the coin functions: the operation id and its one retry after a lost reply, the
// server's wallet written over the device's figures and saved, failures in the player's words, and
// results dropped for a caller that has gone.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "app/ReferralsFixture.h"
#include "app/services/CoinServer.h"

namespace {

using app::services::CoinServer;
using testsupport::Outcome;

class CoinServerTest : public BackendScreenTest {
  protected:
    void SetUp() override {
        BackendScreenTest::SetUp();
        BackendReady();
        // A game screen without the survey wall, whose offers would be calls of their own.
        Open("PowerupScene");
        backend.functions.SetHandler([this](const std::string& name, const platform::FunctionData&) {
            platform::FunctionData reply = wallet;
            reply["called"] = name;
            return base::Task<platform::FunctionData>::FromResult(reply);
        });
    }

    struct Result {
        std::optional<nlohmann::json> reply;
        std::string error;
        bool done = false;
    };
    // Makes the call and runs frames until its result is delivered.
    Result Call(const std::string& name, bool changes, platform::FunctionData data = {}) {
        auto result = std::make_shared<Result>();
        auto done = [result](const nlohmann::json* reply, const std::string& error) {
            EXPECT_TRUE(base::isMainThread());
            if (reply)
                result->reply = *reply;
            result->error = error;
            result->done = true;
        };
        if (changes)
            context.coins.Change(owner, name, std::move(data), done);
        else
            context.coins.Read(owner, name, std::move(data), done);
        EXPECT_TRUE(driver.RunUntil([&] { return result->done; }));
        return *result;
    }

    // Gives the operation id of a recorded call, counted from 0 with retries included, or an empty
    // string if it carried none. A call that was never made makes `at` throw, which fails the
    // test.
    std::string OpOf(std::size_t call) {
        // Held in a local so that the iterator and the end it is compared with come from the same
        // container.
        const auto calls = backend.functions.Calls();
        const auto it = calls.at(call).second.find("op");
        return it == calls.at(call).second.end() ? std::string() : platform::FunctionValueText(it->second);
    }

    // The counts all differ, so two figures swapped on the way into PlayerInfo would show. 1.5 is
    // exact in binary, which lets the float be compared with ==.
    platform::FunctionData wallet{{"balance", int64_t{1234}},
                                  {"adsWatched", int64_t{7}},
                                  {"coinsFromPoll", int64_t{40}},
                                  {"earnedFromRef", int64_t{30}},
                                  {"highLowWinnings", int64_t{-20}},
                                  {"spentOnPowerups", int64_t{1000}},
                                  {"multiplier", 1.5},
                                  {"multiplierEndsAt", int64_t{0}},
                                  {"flagged", false}};
    // Its lifetime is what counts, not the number in it: resetting it plays a caller that has
    // gone.
    std::shared_ptr<int> owner = std::make_shared<int>(0);
};

TEST_F(CoinServerTest, TheServersWalletReplacesTheDevicesFiguresAndIsSaved) {
    // What a tampered record would have put there.
    player.wallet.balance = 999999;
    player.wallet.adsWatched = 500;
    const auto ends = clock.Now() + std::chrono::minutes(30);
    wallet["multiplierEndsAt"] =
        int64_t{std::chrono::duration_cast<std::chrono::milliseconds>(ends.time_since_epoch()).count()};

    const Result r = Call("wallet", false);
    ASSERT_TRUE(r.reply.has_value()) << r.error;
    EXPECT_EQ((*r.reply)["called"], "wallet");
    EXPECT_EQ(player.wallet.balance, 1234);
    EXPECT_EQ(player.wallet.adsWatched, 7);
    EXPECT_EQ(player.wallet.coinsFromSurveys, 40);
    EXPECT_EQ(player.wallet.earnedFromReferrals, 30);
    EXPECT_EQ(player.wallet.highLowWinnings, -20);
    EXPECT_EQ(player.wallet.spentOnPowerups, 1000);
    EXPECT_EQ(player.wallet.multiplier, 1.5f);
    EXPECT_EQ(player.wallet.powerup, app::models::PowerupType::Multiplier15);
    EXPECT_NEAR(player.wallet.powerupEnds.SecondsSince(clock.LocalNow()), 1800, 1);
    EXPECT_FALSE(OpOf(0).size()) << "a read carries no operation id";

    ASSERT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));
    const auto bytes = storage.Get("/data/rewards/anndata.klmn");
    ASSERT_TRUE(bytes.has_value());
    const auto record = app::models::UserData::Deserialize(*bytes);
    EXPECT_EQ(record.Coins, 1234);
    EXPECT_EQ(record.AdsWatched, 7);
    EXPECT_EQ(record.CoinMultiplyer, 1.5f);
    EXPECT_EQ(record.SC, app::services::SaveService::SealOf(record, "test-salt")) << "sealed as always";

    // A multiplier whose end the server does not hold is no powerup.
    wallet["multiplier"] = 1.0;
    Call("wallet", false);
    EXPECT_EQ(player.wallet.multiplier, 1.0f);
    EXPECT_EQ(player.wallet.powerup, app::models::PowerupType::None);
}

TEST_F(CoinServerTest, AReplyWithoutAWalletChangesNothing) {
    player.wallet.balance = 55;
    backend.functions.SetHandler([](const std::string&, const platform::FunctionData&) {
        return base::Task<platform::FunctionData>::FromResult(
            {{"balance", int64_t{1}}, {"minimum", int64_t{2}}});
    });
    const Result r = Call("payouts", false);
    ASSERT_TRUE(r.reply.has_value());
    EXPECT_EQ(player.wallet.balance, 55);
}

TEST_F(CoinServerTest, AWalletOlderThanTheLastOneAppliedIsIgnored) {
    // A spin's reply, then the reconnect's wallet fetch that the server answered before the spin.
    wallet["version"] = int64_t{8};
    wallet["balance"] = int64_t{150};
    Call("spinWheel", true);
    EXPECT_EQ(player.wallet.balance, 150);
    wallet["version"] = int64_t{7};
    wallet["balance"] = int64_t{100};
    const Result stale = Call("wallet", false);
    ASSERT_TRUE(stale.reply.has_value()) << "the caller still gets its reply";
    EXPECT_EQ(player.wallet.balance, 150);

    auto reply = [](int64_t balance, std::optional<int64_t> version) {
        nlohmann::json r = {{"balance", balance}, {"multiplier", 1.0}};
        if (version)
            r["version"] = *version;
        return r;
    };
    struct Case {
        const char* what;
        nlohmann::json reply;
        bool applied;
        int64_t balance;
    };
    for (const Case& c : {Case{"the same version again", reply(160, 8), true, 160},
                          Case{"a newer one", reply(170, 9), true, 170},
                          Case{"an older one, applied directly", reply(1, 3), false, 170},
                          Case{"one without a version", reply(180, std::nullopt), true, 180},
                          Case{"still older than the last versioned one", reply(2, 8), false, 180}}) {
        EXPECT_EQ(context.coins.ApplyWallet(c.reply), c.applied) << c.what;
        EXPECT_EQ(player.wallet.balance, c.balance) << c.what;
    }
    // Another account's versions are its own.
    player.account.userId = "another-account";
    EXPECT_TRUE(context.coins.ApplyWallet(reply(5, 1)));
    EXPECT_EQ(player.wallet.balance, 5);
}

TEST_F(CoinServerTest, ALostReplyIsAskedForAgainOnceWithTheSameOperationId) {
    backend.functions.Script(Outcome::Cancel);
    Result r = Call("spinWheel", true, {{"token", std::string("t")}});
    ASSERT_TRUE(r.reply.has_value()) << r.error;
    ASSERT_EQ(backend.functions.Calls().size(), 2u);
    EXPECT_FALSE(OpOf(0).empty());
    EXPECT_EQ(OpOf(0), OpOf(1));
    EXPECT_EQ(platform::FunctionValueText(backend.functions.Calls()[1].second.at("token")), "t");
    EXPECT_EQ(player.wallet.balance, 1234);

    // The next call is a new operation.
    Call("spinWheel", true);
    EXPECT_NE(OpOf(2), OpOf(0));
}

TEST_F(CoinServerTest, FailuresAreNamedAndNeverRetriedTwice) {
    player.wallet.balance = 55;
    // A refusal is the server's answer: shown as it is, not asked again; a read is never retried.
    backend.functions.Script(Outcome::Fault, "spinWheel: the completion token was used before");
    Result r = Call("spinWheel", true);
    EXPECT_EQ(r.error, "spinWheel: the completion token was used before");
    backend.functions.Script(Outcome::Cancel);
    r = Call("wallet", false);
    EXPECT_EQ(r.error, CoinServer::kNoConnection);
    EXPECT_EQ(backend.functions.Calls().size(), 2u);
    EXPECT_EQ(player.wallet.balance, 55);

    backend.functions.Script(Outcome::Cancel);
    backend.functions.Script(Outcome::Cancel);
    r = Call("betHighLow", true);
    EXPECT_FALSE(r.reply.has_value());
    EXPECT_EQ(r.error, CoinServer::kNoConnection);
    EXPECT_EQ(backend.functions.Calls().size(), 4u);
    EXPECT_EQ(player.wallet.balance, 55);

    // The server may have taken the bet whose answer never came: the next change takes the wallet
    // first, and only once.
    r = Call("buyPowerup", true);
    ASSERT_TRUE(r.reply.has_value()) << r.error;
    const auto calls = backend.functions.Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[4].first, "wallet");
    EXPECT_EQ(calls[5].first, "buyPowerup");
    EXPECT_EQ(player.wallet.balance, 1234);
    Call("buyPowerup", true);
    EXPECT_EQ(backend.functions.Calls().size(), 7u);
}

// A busy or throttled server is asked again with the same operation id once its Retry-After (or a
// growing pause) has passed on the clock; after three tries the player is told when to try again.
TEST_F(CoinServerTest, BusyAndThrottledAnswersAreAskedAgainAfterTheirWaitThenSayWhen) {
    using platform::BackendFailure;
    using platform::FailureKind;
    auto result = std::make_shared<Result>();
    auto done = [result](const nlohmann::json* reply, const std::string& error) {
        if (reply)
            result->reply = *reply;
        result->error = error;
        result->done = true;
    };
    backend.functions.ScriptFailure(
        BackendFailure(FailureKind::Unavailable, 503, "storage away", std::chrono::seconds(3)));
    context.coins.Change(owner, "buyPowerup", {{"multiplier", 1.1}}, done);
    ASSERT_TRUE(driver.RunUntil([&] { return backend.functions.Calls().size() == 1; }));
    // Frames while the fake's answer comes back on a worker: the wait counts from that answer.
    for (int i = 0; i < 50; ++i) {
        driver.Frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    clock.Advance(std::chrono::milliseconds(2999));
    driver.Frames(3);
    EXPECT_EQ(backend.functions.Calls().size(), 1u) << "not before the server's Retry-After";
    EXPECT_FALSE(result->done);
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(driver.RunUntil([&] { return result->done; }));
    ASSERT_TRUE(result->reply.has_value()) << result->error;
    ASSERT_EQ(backend.functions.Calls().size(), 2u);
    EXPECT_EQ(OpOf(0), OpOf(1));

    *result = {};
    for (int i = 0; i < 3; ++i)
        backend.functions.ScriptFailure(BackendFailure(FailureKind::Throttled, 429, "slow down"));
    context.coins.Change(owner, "buyPowerup", {{"multiplier", 1.1}}, done);
    for (int step = 0; step < 200 && !result->done; ++step) {
        driver.Frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the fake answers on a worker
        clock.Advance(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(driver.RunUntil([&] { return result->done; }));
    EXPECT_FALSE(result->reply.has_value());
    EXPECT_EQ(result->error, "Too many requests. Please try again in 4 seconds");
    EXPECT_EQ(backend.functions.Calls().size(), 5u);
    EXPECT_EQ(OpOf(2), OpOf(4));

    // A wait longer than a loading indicator should hold is not sat through.
    *result = {};
    backend.functions.ScriptFailure(
        BackendFailure(FailureKind::Unavailable, 503, "away", std::chrono::seconds(120)));
    context.coins.Change(owner, "buyPowerup", {{"multiplier", 1.1}}, done);
    ASSERT_TRUE(driver.RunUntil([&] { return result->done; }));
    EXPECT_EQ(result->error, "The server is busy. Please try again in 120 seconds");
    EXPECT_EQ(backend.functions.Calls().size(), 6u);
}

TEST_F(CoinServerTest, AResultForACallerThatHasGoneIsDroppedButTheWalletStillCounts) {
    bool delivered = false;
    backend.functions.Hold();
    context.coins.Change(owner, "buyPowerup", {},
                         [&](const nlohmann::json*, const std::string&) { delivered = true; });
    owner.reset();
    backend.functions.Release();
    ASSERT_TRUE(driver.RunUntil([&] { return player.wallet.balance == 1234; }));
    driver.Frames(2);
    EXPECT_FALSE(delivered);

    // An owner that never goes.
    context.coins.Change(CoinServer::Always(), "buyPowerup", {},
                         [&](const nlohmann::json*, const std::string&) { delivered = true; });
    EXPECT_TRUE(driver.RunUntil([&] { return delivered; }));
}

}  // namespace
