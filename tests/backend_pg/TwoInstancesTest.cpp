// Two rewards-server processes on two loopback ports share one PostgreSQL database and nothing
// else but the identity provider's signing key, which an operator hands to every instance. Players
// reach them through a proxy that sends each new connection to the next instance, so every player's
// requests land on both, and together they must see one world: accounts, sessions, verification
// links, throttling, codes and their owners, keys, the salt and cashout waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "PgDatabases.h"
#include "ServerProcess.h"
#include "TcpProxy.h"
#include "WireTestSupport.h"
#include "adapters/http/HttpBackendApp.h"
#include "adapters/http/IdentityProviderClient.h"

namespace backend::test {
namespace {

using wiretest::completed;
using wiretest::resultOf;
using wiretest::settled;

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TwoInstances : public ::testing::Test {
  protected:
    void SetUp() override {
        nlohmann::json settings = {
            {"databaseUrl", freshDatabase()},
            {"connections", 8},
            {"throttle", {{"freeFailures", 2}, {"lockoutFailures", 4}}},
            // The players here make bursts no real player makes (a hundred keys at once).
            {"quotas", {{"requestsPerSecond", 0}}},
            {"economy", {{"adMinimumViewMs", 0}}},  // a cashout's three ads without waiting
        };
        a = std::make_unique<wiretest::ServerProcess>(dirA.path(), settings);
        b = std::make_unique<wiretest::ServerProcess>(dirB.path(), settings);
        a->start();
        // The signing key is deployment material: every instance gets the same file.
        auto key = std::filesystem::path("identity") / "signing-key.pem";
        std::filesystem::create_directories(b->dataDir() / "identity");
        std::filesystem::copy_file(a->dataDir() / key, b->dataDir() / key);
        b->start();
        proxy = std::make_unique<faulttest::TcpProxy>(std::vector<int>{a->port(), b->port()});
    }

    static adapters::HttpClientOptions at(const std::string& url) {
        adapters::HttpClientOptions o;
        o.baseUrl = url;
        return o;
    }
    std::unique_ptr<adapters::HttpBackendApp> viaProxy() {
        return std::make_unique<adapters::HttpBackendApp>(at(proxy->url()));
    }

    // The verification link mailed to `email`, by whichever instance sent it.
    std::string linkFor(const std::string& email) {
        static const std::regex link(R"(https?://[^\s]+/auth/verify\?token=[A-Za-z0-9_%-]+)");
        for (const auto* server : {a.get(), b.get()}) {
            std::error_code ec;
            for (const auto& f : std::filesystem::directory_iterator(server->dataDir() / "outbox", ec)) {
                std::string text = readFile(f.path());
                std::smatch m;
                if (text.find("To: <" + email + ">") != std::string::npos && std::regex_search(text, m, link))
                    return m.str();
            }
        }
        return {};
    }

    // Creates and verifies an account through the proxy, then signs in; the link is opened at the
    // instance that did not send it.
    platform::User signUp(adapters::HttpBackendApp& app, const std::string& email) {
        auto& auth = app.DefaultAuth();
        platform::User created = resultOf(auth.CreateAccount(email, "secret one"));
        completed(auth.SendVerificationEmail(created));
        std::string url = linkFor(email);
        EXPECT_FALSE(url.empty()) << "no mail for " << email;
        std::string pathAndQuery = url.substr(url.find("/auth/"));
        bool sentByA = url.find(fmt::format(":{}/", a->port())) != std::string::npos;
        const auto& other = sentByA ? *b : *a;
        EXPECT_EQ(wiretest::openLink(other.baseUrl() + pathAndQuery), 200) << url;
        platform::User user = resultOf(auth.SignInWithPassword(email, "secret one"));
        EXPECT_TRUE(user->IsEmailVerified);
        return user;
    }

    wiretest::TempDir dirA, dirB;
    std::unique_ptr<wiretest::ServerProcess> a, b;
    std::unique_ptr<faulttest::TcpProxy> proxy;
};

TEST_F(TwoInstances, PlayersSpreadOverBothSeeOneWorld) {
    auto owner = viaProxy();
    auto referred = viaProxy();
    auto intruder = viaProxy();
    platform::User ownerUser = signUp(*owner, "owner@two.example");
    signUp(*referred, "referred@two.example");
    signUp(*intruder, "intruder@two.example");

    // The owner registers a code; the node is the owner's on both instances.
    auto& ownerDb = owner->DefaultDatabase();
    completed(ownerDb.Set("Codes/QWERTY/LastLogin", std::string("01/01/2026 10:00:00")));
    completed(ownerDb.Set("Codes/QWERTY/Email", std::string("owner@two.example")));
    for (int i = 0; i < 4; ++i) {
        auto taken =
            intruder->DefaultDatabase().Set("Codes/QWERTY/Email", std::string("intruder@two.example"));
        settled(taken);
        EXPECT_TRUE(taken.IsFaulted()) << "attempt " << i << " overwrote another player's code";
    }

    // Nor may the referred player write a value into it, at either instance.
    for (int i = 0; i < 4; ++i) {
        auto written = referred->DefaultDatabase().Set("Codes/QWERTY/AB12CD", int64_t{50});
        settled(written);
        EXPECT_TRUE(written.IsFaulted()) << "attempt " << i << " wrote into another player's code";
        EXPECT_EQ(resultOf(ownerDb.ReadOnce("Codes/QWERTY/AB12CD")).Exists(), false);
    }
    EXPECT_EQ(resultOf(intruder->DefaultDatabase().ReadOnce("Codes/QWERTY/Email")).ValueText(),
              "owner@two.example");

    // The salt is one value, whichever instance made it first.
    adapters::HttpBackendApp directA(at(a->baseUrl())), directB(at(b->baseUrl()));
    resultOf(directA.DefaultAuth().SignInWithPassword("owner@two.example", "secret one"));
    resultOf(directB.DefaultAuth().SignInWithPassword("owner@two.example", "secret one"));
    std::string saltA = resultOf(directA.DefaultDatabase().ReadOnce("HashValue")).ValueText();
    EXPECT_FALSE(saltA.empty());
    EXPECT_EQ(resultOf(directB.DefaultDatabase().ReadOnce("HashValue")).ValueText(), saltA);

    // A granted cashout at one instance holds the next one back at the other, whatever the owner
    // earned meanwhile.
    auto earn = [&, round = 0]() mutable {
        std::string out;
        ASSERT_EQ(a->admin({"adjust", "owner@two.example", "12000", "test coins"}, &out), 0) << out;
        for (int i = 0; i < 3; ++i, ++round) {
            auto ad = resultOf(directA.DefaultFunctions().Call("adServe", {{"unit", std::string("wheel")}}));
            resultOf(directB.DefaultFunctions().Call(
                "adComplete", {{"op", "ad-" + std::to_string(round)}, {"adId", ad["adId"]}}));
        }
    };
    platform::FunctionData request = {{"coins", int64_t{12000}},
                                      {"email", std::string("pay@two.example")},
                                      {"adswatched", int64_t{3}},
                                      {"extracoins", int64_t{0}}};
    earn();
    auto granted = resultOf(directA.DefaultFunctions().Call("getsmth", request));
    EXPECT_TRUE(granted.count("amount")) << "the first cashout was not granted";
    earn();
    auto waiting = resultOf(directB.DefaultFunctions().Call("getsmth", request));
    ASSERT_TRUE(waiting.count("error"));
    EXPECT_NE(platform::FunctionValueText(waiting["error"]).find("You have to wait till"), std::string::npos);

    // Both instances served the proxied players.
    auto spread = proxy->connectionsPerServer();
    EXPECT_GT(spread[0], 0);
    EXPECT_GT(spread[1], 0);
    EXPECT_EQ(ownerUser->Email, "owner@two.example");
}

TEST_F(TwoInstances, SessionsIdTokensAndThrottlingAreShared) {
    // A session opened at A authorises requests at B.
    adapters::HttpBackendApp directA(at(a->baseUrl()));
    platform::User user = signUp(directA, "session@two.example");
    httplib::Client atB("127.0.0.1", b->port());
    // The adapters keep the token to themselves; sign in by hand at A to hold one.
    httplib::Client atA("127.0.0.1", a->port());
    auto signIn = atA.Post("/v1/sessions/password",
                           R"({"email":"session@two.example","password":"secret one"})", "application/json");
    ASSERT_TRUE(signIn && signIn->status == 200) << (signIn ? signIn->body : "no answer");
    std::string token = nlohmann::json::parse(signIn->body).value("token", "");
    ASSERT_FALSE(token.empty());
    auto me = atB.Get("/v1/accounts/me", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(me && me->status == 200) << (me ? me->body : "no answer");
    EXPECT_NE(me->body.find(user->UserId), std::string::npos);
    // Signed out at B, the session is over at A too.
    auto out =
        atB.Post("/v1/sessions/sign-out", {{"Authorization", "Bearer " + token}}, "{}", "application/json");
    ASSERT_TRUE(out && out->status == 200) << (out ? out->body : "no answer");
    auto gone = atA.Get("/v1/accounts/me", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 401);

    // An ID token from A's identity provider signs in at B.
    adapters::IdentityProviderClient providerA(at(a->baseUrl()));
    resultOf(providerA.CreateAccount("gina@two.example", "Gina", "gina's secret"));
    std::string idToken = resultOf(providerA.IssueIdToken("gina@two.example", "gina's secret"));
    adapters::HttpBackendApp directB(at(b->baseUrl()));
    EXPECT_EQ(resultOf(directB.DefaultAuth().SignInWithIdToken(idToken))->Email, "gina@two.example");

    // Wrong passwords counted at both instances add up to one lockout, seen by both.
    auto guessAt = [](adapters::HttpBackendApp& app) {
        auto t = app.DefaultAuth().SignInWithPassword("session@two.example", "wrong guess");
        settled(t);
        return t.IsFaulted() ? t.Error() : std::string("signed in");
    };
    EXPECT_NE(guessAt(directA).find("password is invalid"), std::string::npos);
    EXPECT_NE(guessAt(directB).find("password is invalid"), std::string::npos);
    // Two failures are free; the third attempt, anywhere, must wait.
    EXPECT_NE(guessAt(directA).find("too many attempts"), std::string::npos);
    EXPECT_NE(guessAt(directB).find("too many attempts"), std::string::npos);
}

TEST_F(TwoInstances, AParallelGuessingBurstOverBothChecksNoMorePasswordsThanTheLimit) {
    adapters::HttpBackendApp app(at(a->baseUrl()));
    signUp(app, "burst@two.example");
    std::atomic<int> checked{0}, refused{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 100; ++i) {
        guessers.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", (i % 2 ? a : b)->port());
            client.set_read_timeout(std::chrono::seconds(30));
            auto res = client.Post("/v1/sessions/password",
                                   R"({"email":"burst@two.example","password":"guess"})", "application/json");
            if (res && res->status == 401)
                ++checked;
            else if (res && res->status == 429)
                ++refused;
        });
    }
    for (auto& t : guessers)
        t.join();
    EXPECT_EQ(checked.load(), 2) << "the two free failures, and no more";
    EXPECT_EQ(refused.load(), 98);
}

TEST_F(TwoInstances, NewKeysAreUniqueAcrossInstances) {
    auto first = viaProxy();
    auto second = viaProxy();
    signUp(*first, "keys1@two.example");
    signUp(*second, "keys2@two.example");
    constexpr int each = 100;
    std::vector<base::Task<std::string>> tasks;
    for (int i = 0; i < each; ++i) {
        tasks.push_back(first->DefaultDatabase().NewKey("Withdraw"));
        tasks.push_back(second->DefaultDatabase().NewKey("Withdraw"));
    }
    std::set<std::string> keys;
    for (auto& t : tasks)
        keys.insert(resultOf(t));
    EXPECT_EQ(keys.size(), tasks.size());
    auto spread = proxy->connectionsPerServer();
    EXPECT_GT(spread[0], 0);
    EXPECT_GT(spread[1], 0);
}

}  // namespace
}  // namespace backend::test
