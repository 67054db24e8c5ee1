// The app's context does not go before the work its services started: a call whose reply is still
// with the server, a save on a worker and a sign-in attempt all end, and what they hand back to the
// main thread runs, before the context's services are gone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/AppContext.h"
#include "app/ReferralsFixture.h"
#include "app/accounts/PostSignInSequence.h"
#include "base/Executors.h"

namespace {

using namespace std::chrono_literals;

class AppContextTest : public BackendScreenTest {
  protected:
    void SetUp() override {
        BackendScreenTest::SetUp();
        BackendReady();
    }

    // Answers each call with a wallet from a worker after `delay`, as a slow server would.
    void AnswerLate(std::chrono::milliseconds delay) {
        backend.functions.SetHandler([delay](const std::string&, const platform::FunctionData&) {
            base::Completion<platform::FunctionData> answer;
            const platform::FunctionData reply{{"balance", int64_t{1234}}, {"multiplier", 1.0}};
            base::workerPool().Post([answer, delay, reply] {
                std::this_thread::sleep_for(delay);
                answer.SetResult(reply);
            });
            return answer.GetTask();
        });
    }
};

TEST_F(AppContextTest, ItsEndWaitsForACallStillWithTheServerAndRunsWhatTheCallHandsBack) {
    AnswerLate(200ms);
    bool answered = false;
    {
        app::AppContext other;
        other.coins.Change(
            app::services::CoinServer::Always(), "wallet", {},
            [&](const nlohmann::json* reply, const std::string&) { answered = reply != nullptr; });
        ASSERT_GT(other.coins.PendingCalls(), 0);
    }  // the call's wallet and its `done` ran before the service went
    EXPECT_TRUE(answered);
}

TEST_F(AppContextTest, SettleWaitsForASaveASignInAttemptAndWhatTheyHandBack) {
    AnswerLate(100ms);
    app::AppContext other;
    other.player.account = player.account;
    other.saves.SaveUserData();
    bool handedBack = false;
    {
        auto attempt = std::make_shared<app::accounts::SignInAttempt>(
            std::make_shared<app::accounts::SignInRequests>(), other);
        base::workerPool().Post([attempt, &handedBack] {
            std::this_thread::sleep_for(100ms);
            attempt->OnMain([&handedBack] { handedBack = true; });
        });
    }
    EXPECT_TRUE(other.Settle(5s));
    EXPECT_TRUE(handedBack) << "what the attempt handed to the main thread ran";
    EXPECT_TRUE(other.saves.WaitForPendingSaves(0ms));
    EXPECT_TRUE(storage.Get("/data/rewards/anndata.klmn").has_value()) << "the save has landed";

    // A call whose answer takes longer than the wait: Settle says so.
    other.coins.Read(app::services::CoinServer::Always(), "wallet", {},
                     [](const nlohmann::json*, const std::string&) {});
    EXPECT_FALSE(other.Settle(0ms));
    EXPECT_TRUE(other.Settle(5s));
}

}  // namespace
