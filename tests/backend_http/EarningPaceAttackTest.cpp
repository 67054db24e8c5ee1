// Earning faster than a person, tried as a script would over HTTP against a real rewards-server on
// loopback: ads served in parallel, surveys served in parallel or by a class the caller names, a
// survey reported before anyone could have answered it, a burst of everything at once; and the small
// holes beside them: display names with invisible formatting, request bodies framed two ways.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "FunctionCaller.h"
#include "RawConnection.h"
#include "ServerProcess.h"
#include "VerifiedPlayer.h"

namespace wiretest {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

class EarningPaceAttack : public ::testing::Test {
  protected:
    void SetUp() override {
        server.start();
        token = account("pace@attack.example");
    }

    std::string account(const std::string& email) { return wiretest::VerifiedPlayer(server, email); }

    Answer call(const std::string& fn, const json& data, const std::string& who = {}) {
        return Caller(server.baseUrl()).call(fn, data, who.empty() ? token : who);
    }

    std::string op() { return "op-" + std::to_string(++ops); }

    json wallet() { return call("wallet", json::object()).body; }

  public:
    // Paced so that the test runs in seconds: an ad counts after 300 ms, a survey after 1% of its
    // stated length (0.4 to 0.8 s) and never under 300 ms.
    static constexpr int adMs = 300;
    static constexpr int surveyFloorMs = 300;
    static constexpr double surveyFraction = 0.01;

  protected:
    std::atomic<int> ops{0};
    TempDir dir;
    ServerProcess server{dir.path(),
                         {{"economy",
                           {{"adMinimumViewMs", adMs},
                            {"surveyMinimumMs", surveyFloorMs},
                            {"surveyMinimumFraction", surveyFraction}}},
                          // A script is held by the pace of earning here, not by the request rate.
                          {"quotas", {{"requestsPerSecond", 0}}}}};
    std::string token;
};

std::int64_t minimumMs(const json& offer) {
    return std::max<std::int64_t>(EarningPaceAttack::surveyFloorMs,
                                  static_cast<std::int64_t>(offer["lengthSeconds"].get<double>() * 1000 *
                                                            EarningPaceAttack::surveyFraction));
}

TEST_F(EarningPaceAttack, AdsServedInParallelPayForOneOnly) {
    // Eight ads served at once from eight connections, all completed once their viewing time passed.
    std::vector<std::string> ads(8);
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < ads.size(); ++i)
            threads.emplace_back([&, i] {
                ads[i] = call("adServe", {{"unit", "Rewarded_Android"}}).body.value("adId", "");
            });
        for (auto& t : threads)
            t.join();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(adMs + 100));
    std::atomic<int> tokens{0}, spins{0};
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < ads.size(); ++i)
            threads.emplace_back([&, i] {
                auto done = call("adComplete", {{"op", fmt::format("done-{}", i)}, {"adId", ads[i]}});
                if (done.status != 200)
                    return;
                ++tokens;
                if (call("spinWheel", {{"op", fmt::format("spin-{}", i)}, {"token", done.body["token"]}})
                        .status == 200)
                    ++spins;
            });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(tokens.load(), 1) << "ads open at once each paid";
    EXPECT_EQ(spins.load(), 1);
    EXPECT_EQ(wallet()["adsWatched"], 1);
}

TEST_F(EarningPaceAttack, SurveysPayOnlyTheOffersMadeOneAtATimeAtTheirPace) {
    // Naming the best-paying class, or inventing an offer, serves nothing.
    EXPECT_EQ(call("surveyServe", {{"survey", "finance"}}).status, 400);
    EXPECT_EQ(call("surveyServe", {{"offer", "000000000000finance"}}).status, 403);
    auto offers = call("surveyOffers", json::object());
    ASSERT_EQ(offers.status, 200) << offers.body.dump();
    const json list = offers.body["offers"];
    ASSERT_EQ(list.size(), 3u);
    // Another account's offers are not ours.
    const std::string other = account("other@attack.example");
    const json theirs = call("surveyOffers", json::object(), other).body["offers"];
    EXPECT_EQ(call("surveyServe", {{"offer", theirs[0]["offerId"]}}).status, 403);

    // All three served at once and reported once their time has passed: only the last one open pays.
    std::vector<std::string> served;
    for (const auto& offer : list)
        served.push_back(call("surveyServe", {{"offer", offer["offerId"]}}).body.value("surveyId", ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(minimumMs(list[2]) + 100));
    int paid = 0;
    for (std::size_t i = 0; i < served.size(); ++i)
        paid += call("surveyComplete", {{"op", op()}, {"surveyId", served[i]}}).status == 200;
    EXPECT_EQ(paid, 1);
    EXPECT_EQ(wallet()["coinsFromPoll"], list[2]["reward"]);

    // Reported at once after serving: too soon to have been answered.
    const json fresh = call("surveyServe", {{"offer", list[0]["offerId"]}}).body;
    auto early = call("surveyComplete", {{"op", op()}, {"surveyId", fresh["surveyId"]}});
    EXPECT_EQ(early.status, 403) << early.body.dump();
    // The used-up offer cannot be served again.
    EXPECT_EQ(call("surveyServe", {{"offer", list[2]["offerId"]}}).status, 403);
}

// Everything a script can do at once, for a few seconds: four connections each serving, waiting out
// and completing ads and spinning, and four more doing the same with surveys. What pays is no more
// than one thing at a time at its minimum time.
TEST_F(EarningPaceAttack, ABurstOfParallelAdsAndSurveysEarnsNoFasterThanOneThingAtATime) {
    std::atomic<bool> stop{false};
    std::atomic<int> adsPaid{0}, surveysPaid{0};
    std::vector<std::thread> threads;
    const auto began = Clock::now();
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                auto served = call("adServe", {{"unit", "Rewarded_Android"}});
                std::this_thread::sleep_for(std::chrono::milliseconds(adMs + 10));
                auto done =
                    call("adComplete", {{"op", fmt::format("a{}-{}", t, i)}, {"adId", served.body["adId"]}});
                if (done.status == 200 &&
                    call("spinWheel", {{"op", fmt::format("s{}-{}", t, i)}, {"token", done.body["token"]}})
                            .status == 200)
                    ++adsPaid;
            }
        });
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                const json list = call("surveyOffers", json::object()).body["offers"];
                if (!list.is_array() || list.empty())
                    continue;
                const json& offer = list[static_cast<std::size_t>(t) % list.size()];
                auto served = call("surveyServe", {{"offer", offer["offerId"]}});
                std::this_thread::sleep_for(std::chrono::milliseconds(minimumMs(offer) + 10));
                if (call("surveyComplete",
                         {{"op", fmt::format("q{}-{}", t, i)}, {"surveyId", served.body["surveyId"]}})
                        .status == 200)
                    ++surveysPaid;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    stop = true;
    for (auto& t : threads)
        t.join();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    // One thing at a time: the time the paid ones took, each at its minimum, fits in the run.
    const std::int64_t busyMs = adsPaid.load() * adMs + surveysPaid.load() * surveyFloorMs;
    EXPECT_LE(busyMs, elapsedMs) << adsPaid << " ads and " << surveysPaid << " surveys paid in " << elapsedMs
                                 << " ms";
    EXPECT_GT(adsPaid.load() + surveysPaid.load(), 0) << "the script earned nothing at all";
    const json w = wallet();
    EXPECT_EQ(w["adsWatched"], adsPaid.load());
}

TEST_F(EarningPaceAttack, DisplayNamesWithInvisibleFormattingAreRefused) {
    Caller c(server.baseUrl());
    for (const char* name : {"Mallory\u202Eexe.txt", "Ann\u2066Bob\u2069", "Zero\u200Bwidth", "Tag\U000E0041",
                             "Mark\u200F", "BOM\uFEFF", "C1\u0085"}) {
        auto signUp = c.post("/v1/accounts", {{"email", "n" + std::to_string(++ops) + "@attack.example"},
                                              {"password", "secret1"},
                                              {"displayName", name}});
        EXPECT_EQ(signUp.status, 400) << name << " " << signUp.body.dump();
        EXPECT_NE(signUp.body.dump().find("formatting character"), std::string::npos) << signUp.body.dump();
        EXPECT_EQ(c.post("/v1/accounts/me/profile", {{"displayName", name}}, token).status, 400) << name;
        EXPECT_EQ(c.post("/identity/accounts", {{"email", "i" + std::to_string(++ops) + "@attack.example"},
                                                {"displayName", name},
                                                {"password", "id password"}})
                      .status,
                  400)
            << name;
    }
    // Letters of any script, accents and emoji stay welcome.
    EXPECT_EQ(
        c.post("/v1/accounts/me/profile", {{"displayName", "Zoë Ångström 李 \U0001F600"}}, token).status,
        200);
}

TEST_F(EarningPaceAttack, BodiesFramedTwoWaysAreRefused) {
    const std::string body = R"({"data":{}})";
    auto request = [&](const std::string& headers, const std::string& payload) {
        return "POST /v1/functions/wallet HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
               headers + "\r\n" + payload;
    };
    const std::string chunked = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body);
    const std::string length = fmt::format("Content-Length: {}\r\n", body.size());
    struct Case {
        const char* what;
        std::string bytes;
    };
    for (const Case& c :
         {Case{"xchunked beside a length", request("Transfer-Encoding: xchunked\r\n" + length, body)},
          Case{"chunked, identity beside a length",
               request("Transfer-Encoding: chunked, identity\r\n" + length, body)},
          Case{"chunked beside a length", request("Transfer-Encoding: chunked\r\n" + length, chunked)},
          Case{"gzip, chunked", request("Transfer-Encoding: gzip, chunked\r\n", chunked)},
          Case{"chunked twice",
               request("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked)},
          Case{"identity", request("Transfer-Encoding: identity\r\n", body)}}) {
        RawConnection raw(server.port());
        ASSERT_TRUE(raw.send(c.bytes)) << c.what;
        raw.finishSending();
        bool closed = false;
        const std::string answer = raw.readUntilClosed(std::chrono::seconds(5), &closed);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << c.what << ": " << answer;
        EXPECT_TRUE(closed) << c.what << ": the connection stays open after an ambiguous body";
    }
    // Plain chunked is read as such: the call reaches its route (which wants a session).
    RawConnection raw(server.port());
    ASSERT_TRUE(raw.send(request("Transfer-Encoding: chunked\r\nConnection: close\r\n", chunked)));
    const std::string answer = raw.readUntilClosed(std::chrono::seconds(5));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
}

}  // namespace
}  // namespace wiretest
