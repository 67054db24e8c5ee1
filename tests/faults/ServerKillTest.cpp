// rewards-server is killed with SIGKILL while players write cashout records through the real client,
// then started again, round after round. At the end every write the client saw acknowledged is
// there, and every record that is there is whole: a record is ten members written in one request,
// so a torn write would show as a record with some of them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "FaultSupport.h"
#include "FunctionCaller.h"
#include "ServerProcess.h"
#include "WireTestSupport.h"

namespace faulttest {
namespace {

using wiretest::resultOf;

constexpr const char* playerEmail = "writer@kill.example";

nlohmann::json recordFor(std::int64_t seq) {
    std::string tag = fmt::format("s{}", seq);
    return {{"Coins", seq},
            {"CoinsFromRef", seq},
            {"AdsWatched", seq},
            {"CashoutDate", tag},
            {"DisplayName", tag},
            {"WithdrawEmail", "pay@kill.example"},
            {"UserEmail", playerEmail},
            {"CoinsFromPoll", seq},
            {"AmountEur", tag},
            {"AmountBtc", tag}};
}

class ServerKill : public ::testing::TestWithParam<Engine> {};

TEST_P(ServerKill, AcknowledgedWritesSurviveAndNoneIsTorn) {
    const int kills = rounds("REWARDS_SERVER_KILLS", 20);
    wiretest::TempDir dir;
    nlohmann::json settings = GetParam().settings();
    // The writers keep requests in flight as fast as they can, past a player's rate and quota.
    settings["quotas"] = {{"requestsPerSecond", 0}, {"maxTreeBytes", 1 << 30}, {"maxTreeChildren", 1 << 30}};
    // Cashouts on claimed figures, where a player writes whole "Withdraw" records itself: the widest
    // write a player can make, which is what a kill could tear.
    settings["cashout"] = {{"onLedger", false}};
    std::mt19937 random(std::random_device{}());

    std::mutex ackedMutex;
    std::set<std::int64_t> acked;
    std::atomic<std::int64_t> nextSeq{0};

    for (int round = 0; round < kills; ++round) {
        auto server = std::make_unique<wiretest::ServerProcess>(dir.path(), settings);
        server->start();
        adapters::HttpBackendApp app(at(server->baseUrl()));
        if (round == 0) {
            resultOf(app.DefaultAuth().CreateAccount(playerEmail, "secret one"));
            std::string out;
            ASSERT_EQ(server->admin({"mark-verified", playerEmail}, &out), 0) << out;
        } else
            resultOf(app.DefaultAuth().SignInWithPassword(playerEmail, "secret one"));

        // Four writers keep requests in flight, so the kill lands in the middle of some.
        std::atomic<bool> stop{false};
        std::atomic<int> ackedThisRound{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([&] {
                while (!stop) {
                    auto key = app.DefaultDatabase().NewKey("Withdraw");
                    if (key.WaitFor(wiretest::taskDeadline) != base::TaskStatus::Completed)
                        continue;
                    std::int64_t seq = nextSeq++;
                    auto write =
                        app.DefaultDatabase().SetRawJson("Withdraw/" + key.Result(), recordFor(seq).dump());
                    if (write.WaitFor(wiretest::taskDeadline) == base::TaskStatus::Completed) {
                        std::lock_guard lock(ackedMutex);
                        acked.insert(seq);
                        ++ackedThisRound;
                    }
                }
            });
        }
        int target = std::uniform_int_distribution<int>(3, 30)(random);
        bool reached = wiretest::waitUntil([&] { return ackedThisRound >= target; });
        server.reset();  // SIGKILL, with writes in flight
        stop = true;
        for (auto& t : writers)
            t.join();
        ASSERT_TRUE(reached) << "round " << round << ": no writes were acknowledged in time";
    }

    // Read back with the operators' command, which opens the storage itself.
    wiretest::ServerProcess reader(dir.path(), settings);
    std::string out;
    ASSERT_EQ(reader.admin({"read", "Withdraw"}, &out), 0) << out;
    auto records = nlohmann::json::parse(out);
    ASSERT_TRUE(records.is_object()) << out.substr(0, 500);
    std::set<std::int64_t> present;
    for (const auto& [key, record] : records.items()) {
        ASSERT_TRUE(record.contains("Coins")) << key << " lost its Coins: " << record.dump();
        auto seq = record["Coins"].get<std::int64_t>();
        EXPECT_EQ(record, recordFor(seq)) << "record " << key << " is torn";
        EXPECT_TRUE(present.insert(seq).second) << "record " << seq << " stored twice";
    }
    for (auto seq : acked)
        EXPECT_TRUE(present.count(seq)) << "acknowledged write " << seq << " is lost";
    EXPECT_GE(present.size(), acked.size());
    RecordProperty("acknowledged", static_cast<int>(acked.size()));
}

// SIGTERM while players' writes are in flight (with SQLite no thread waits for their commits; the
// server must still answer them before it ends): a clean exit every time, and every write it
// answered is there afterwards.
TEST_P(ServerKill, AStopWithWritesInFlightEndsCleanlyAndKeepsWhatItAnswered) {
    const int stops = rounds("REWARDS_SERVER_STOPS", 4);
    constexpr int writers = 8;
    wiretest::TempDir dir;
    nlohmann::json settings = GetParam().settings();
    settings["quotas"] = {{"requestsPerSecond", 0}};
    std::vector<std::string> tokens(writers);
    std::vector<std::int64_t> lastSent(writers, -1), lastAnswered(writers, -1);
    auto codeOf = [](int w) { return fmt::format("STP{:03d}", w); };
    for (int round = 0; round < stops; ++round) {
        wiretest::ServerProcess server(dir.path(), settings);
        server.start();
        if (round == 0) {
            for (int w = 0; w < writers; ++w) {
                wiretest::Caller c(server.baseUrl());
                const std::string email = fmt::format("w{}@stop.example", w);
                ASSERT_EQ(c.post("/v1/accounts", {{"email", email}, {"password", "stop password"}}).status,
                          200);
                std::string out;
                ASSERT_EQ(server.admin({"mark-verified", email}, &out), 0) << out;
                auto session =
                    c.post("/v1/sessions/password", {{"email", email}, {"password", "stop password"}});
                ASSERT_EQ(session.status, 200);
                tokens[w] = session.body["token"].get<std::string>();
                ASSERT_EQ(c.post("/v1/database/set",
                                 {{"path", "Codes/" + codeOf(w) + "/Email"}, {"value", email}}, tokens[w])
                              .status,
                          200);
            }
        }
        std::atomic<bool> stopping{false};
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                wiretest::Caller c(server.baseUrl());
                while (!stopping) {
                    const std::int64_t n = lastSent[w] + 1;
                    lastSent[w] = n;
                    auto a =
                        c.post("/v1/database/set",
                               {{"path", "Codes/" + codeOf(w) + "/LastLogin"}, {"value", std::to_string(n)}},
                               tokens[w]);
                    if (a.status == 200) {
                        lastAnswered[w] = n;
                        ++answered;
                    } else if (a.status != -1) {
                        ADD_FAILURE() << "a write was refused with " << a.status << ": " << a.body.dump();
                        return;
                    }
                }
            });
        }
        ASSERT_TRUE(wiretest::waitUntil([&] { return answered >= 20 * writers; }));
        EXPECT_EQ(server.stop(), 0) << "round " << round << ": " << server.log();
        stopping = true;
        for (auto& t : threads)
            t.join();
        std::string out;
        ASSERT_EQ(server.admin({"read", "Codes"}, &out), 0) << out;
        auto codes = nlohmann::json::parse(out);
        for (int w = 0; w < writers; ++w) {
            const auto stored = std::stoll(codes[codeOf(w)]["LastLogin"].get<std::string>());
            EXPECT_GE(stored, lastAnswered[w])
                << "round " << round << ": an answered write of " << w << " is lost";
            EXPECT_LE(stored, lastSent[w]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerKill, ::testing::ValuesIn(engines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faulttest
