// The backend as the app reaches it: a real rewards-server process on loopback, through the real
// HTTP adapters.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "WireTestSupport.h"
#include "adapters/http/HttpBackendApp.h"
#include "adapters/http/HttpRemoteConfig.h"
#include "adapters/http/IdentityProviderClient.h"

namespace wiretest {
namespace {

// Drives a rewards-server process over loopback with the client adapters and checks what the app
// would see: results, failure texts and statuses, and state that outlives the process. For the
// EndToEnd tests the fixture owns the data directory and the process, newApp() hands out
// independent clients, and server.admin() runs operator commands on the same data. Tasks go
// through settled() when a failure is to be inspected, and through completed() or resultOf() when
// success is expected. The ServerConfig tests use no fixture, because there the settings file and
// the start itself are under test.
class EndToEnd : public ::testing::Test {
  protected:
    // gtest builds a new fixture object for each test, so each one starts its own process and no
    // accounts carry over from the test before.
    void SetUp() override { server.start(); }

    // Also called after server.stop() in the remote configuration test, which relies on baseUrl()
    // still giving the old address then.
    adapters::HttpClientOptions options() const {
        adapters::HttpClientOptions o;
        o.baseUrl = server.baseUrl();
        return o;
    }
    // Every app holds its own session, so two of them can stand for two devices or two players.
    std::unique_ptr<adapters::HttpBackendApp> newApp() const {
        return std::make_unique<adapters::HttpBackendApp>(options());
    }

    // An account whose address an operator marked verified, signed in on `app`.
    void verifiedAccount(adapters::HttpBackendApp& app, const std::string& email,
                         const std::string& password) {
        // Creating the account also signs `app` in: callers go straight on to its database without
        // a separate sign-in.
        resultOf(app.DefaultAuth().CreateAccount(email, password));
        std::string out;
        // ASSERT_EQ returns from this helper only. The calling test is marked as failed but
        // carries on.
        ASSERT_EQ(server.admin({"mark-verified", email}, &out), 0) << out;
    }

    // Must stay declared before `server`: members are built in this order and destroyed in
    // reverse, so the path exists when the process object takes it and the directory outlasts the
    // process.
    TempDir dir;
    // Ads complete at once, so a test earns the cashout's three ads without waiting.
    ServerProcess server{dir.path(), {{"economy", {{"adMinimumViewMs", 0}}}}};
};

TEST_F(EndToEnd, SignUpVerifiesThroughTheMailedLinkAndStopsCleanly) {
    auto app = newApp();
    EXPECT_EQ(resultOf(app->CheckDependencies()), platform::DependencyStatus::Available);
    expectSignUpAndVerify(*app, server.dataDir(), server.baseUrl());
    // stop() returns the exit code, so 0 means that the process ended by itself in an orderly way
    // after the signal. The log is searched afterwards, when the stopping line has been written.
    EXPECT_EQ(server.stop(), 0) << server.log();
    EXPECT_NE(server.log().find("stopping signal=SIGTERM"), std::string::npos);
}

TEST_F(EndToEnd, FailedSignInsCarryTheServersKindStatusAndPhrases) {
    using platform::FailureKind;
    auto app = newApp();
    auto& auth = app->DefaultAuth();
    resultOf(auth.CreateAccount("bob@example.com", "bobs password"));
    // One refused sign-in and the three things the app can tell from it: a phrase in the error
    // text, the failure kind and the HTTP status.
    struct Case {
        const char* email;
        const char* password;
        const char* phrase;
        FailureKind kind;
        int status;
    };
    for (const Case& c : {Case{"bob@example.com", "not his password", "password is invalid",
                               FailureKind::Unauthenticated, 401},
                          Case{"nobody@example.com", "whatever123", "no user record", FailureKind::NotFound, 404},
                          Case{"not an address", "whatever123", "badly formatted", FailureKind::Invalid, 400}}) {
        auto task = auth.SignInWithPassword(c.email, c.password);
        settled(task);
        ASSERT_TRUE(task.IsFaulted()) << c.email;
        EXPECT_NE(task.Error().find(c.phrase), std::string::npos) << task.Error();
        // The kind and status are read separately from the error text, so a failure that keeps its
        // wording but loses its status on the way through the adapter is still caught.
        const auto failure = platform::FailureOf(task);
        ASSERT_TRUE(failure.has_value()) << c.email;
        EXPECT_EQ(failure->kind, c.kind) << c.email;
        EXPECT_EQ(failure->httpStatus, c.status) << c.email;
    }
    // The password differs from the one bob registered with, so the conflict comes from the
    // address alone.
    auto again = auth.CreateAccount("bob@example.com", "another one");
    settled(again);
    ASSERT_TRUE(again.IsFaulted());
    EXPECT_NE(again.Error().find("already in use"), std::string::npos) << again.Error();
    EXPECT_EQ(platform::FailureOf(again).value().kind, FailureKind::Conflict);

    // No server at all: unreachable, no status.
    ASSERT_EQ(server.stop(), 0);
    auto gone = auth.SignInWithPassword("bob@example.com", "bobs password");
    settled(gone);
    // Either ending is accepted when nothing listens any more. If the task faults, the status must
    // be 0, since no HTTP response came back to take one from.
    if (gone.IsFaulted()) {
        EXPECT_EQ(platform::FailureOf(gone).value().kind, FailureKind::Unreachable);
        EXPECT_EQ(platform::FailureOf(gone).value().httpStatus, 0);
    } else {
        EXPECT_TRUE(gone.IsCanceled());
    }
}

TEST_F(EndToEnd, TheClientChangesResetsAndEndsSessions) {
    auto phone = newApp();
    auto laptop = newApp();
    verifiedAccount(*phone, "sam@example.com", "first password");
    auto& auth = phone->DefaultAuth();
    platform::User onLaptop =
        resultOf(laptop->DefaultAuth().SignInWithPassword("sam@example.com", "first password"));
    // The phone is already signed in by verifiedAccount(); this sign-in is made to get the User
    // that ChangePassword() and SignOut() take.
    platform::User onPhone = resultOf(auth.SignInWithPassword("sam@example.com", "first password"));

    // The wrong attempt comes first, so the change that follows with "first password" also shows
    // that the refusal left the password as it was.
    auto wrong = auth.ChangePassword(onPhone, "not it", "second password");
    settled(wrong);
    ASSERT_TRUE(wrong.IsFaulted());
    EXPECT_NE(wrong.Error().find("current password is invalid"), std::string::npos) << wrong.Error();
    completed(auth.ChangePassword(onPhone, "first password", "second password"));
    // Reading HashValue needs a valid session, which makes it a simple probe for whether a client
    // is still signed in.
    auto stale = laptop->DefaultDatabase().ReadOnce("HashValue");
    settled(stale);
    EXPECT_TRUE(stale.IsFaulted()) << "the laptop's session ended with the change";
    // The same probe on the phone must succeed: a password change ends the other device's session
    // but spares the one that made it.
    EXPECT_TRUE(resultOf(phone->DefaultDatabase().ReadOnce("HashValue")).Exists());

    completed(auth.SendPasswordResetEmail("sam@example.com"));
    // Only links to the reset page are counted, so mail sent at sign-up does not disturb the
    // expected count of one.
    EXPECT_EQ(mailedLinks(server.dataDir(), "/auth/reset").size(), 1u);

    completed(auth.SignOut(onPhone, false));
    auto after = phone->DefaultDatabase().ReadOnce("HashValue");
    settled(after);
    ASSERT_TRUE(after.IsFaulted());
    EXPECT_NE(after.Error().find("sign-in required"), std::string::npos) << after.Error();
}

TEST_F(EndToEnd, IdTokenFromTheIdentityProviderSignsIn) {
    // Given the same options as the app clients, so the identity provider is reached at the same
    // server that later accepts its tokens.
    adapters::IdentityProviderClient provider(options());
    EXPECT_FALSE(resultOf(provider.CreateAccount("gina@example.com", "Gina", "gina's secret")).empty());
    std::string idToken = resultOf(provider.IssueIdToken("gina@example.com", "gina's secret"));
    EXPECT_NE(resultOf(provider.PublicKeys()).find("RS256"), std::string::npos);

    auto wrong = provider.IssueIdToken("gina@example.com", "not it");
    settled(wrong);
    EXPECT_TRUE(wrong.IsFaulted());

    auto app = newApp();
    platform::User user = resultOf(app->DefaultAuth().SignInWithIdToken(idToken));
    EXPECT_EQ(user->Email, "gina@example.com");
    // The same provider account signs in to the same account again.
    EXPECT_EQ(resultOf(app->DefaultAuth().SignInWithIdToken(idToken))->UserId, user->UserId);

    std::string forged = idToken;
    // Changes one character of the signature at the end of the token: 'A' becomes 'B' and anything
    // else becomes 'A', so the result is sure to differ. The very last character is avoided
    // because in unpadded base64url it may carry unused bits, and changing those could leave the
    // decoded signature the same.
    forged[forged.size() - 5] = forged[forged.size() - 5] == 'A' ? 'B' : 'A';
    auto refused = app->DefaultAuth().SignInWithIdToken(forged);
    settled(refused);
    ASSERT_TRUE(refused.IsFaulted());
    EXPECT_NE(refused.Error().find("ID token was refused"), std::string::npos) << refused.Error();
}

TEST_F(EndToEnd, DatabaseOperationsFollowTheRulesAcrossTwoPlayers) {
    auto ann = newApp();
    auto bob = newApp();
    verifiedAccount(*ann, "ann@example.com", "anns password");
    verifiedAccount(*bob, "bob@example.com", "bobs password");
    auto& annDb = ann->DefaultDatabase();
    auto& bobDb = bob->DefaultDatabase();

    // Writing the Email child comes first for each code; the checks below then treat ann as the
    // owner of AAAAAA.
    completed(annDb.Set("Codes/AAAAAA/Email", std::string("ann@example.com")));
    completed(annDb.Set("Codes/AAAAAA/LastLogin", std::string("01/02/2024 10:00:00")));
    completed(bobDb.Set("Codes/BBBBBB/Email", std::string("bob@example.com")));

    for (auto* write : {&bobDb, &annDb}) {  // no number under a code, from another player or its owner
        auto refused = write->Set("Codes/AAAAAA/BBBBBB", std::int64_t{50});
        settled(refused);
        ASSERT_TRUE(refused.IsFaulted());
        EXPECT_EQ(refused.Error(), "permission denied");
    }
    auto denied = bobDb.Set("Codes/AAAAAA/LastLogin", std::string("taken over"));
    settled(denied);
    ASSERT_TRUE(denied.IsFaulted());
    EXPECT_EQ(denied.Error(), "permission denied");

    platform::Snapshot code = resultOf(annDb.ReadOnce("Codes/AAAAAA"));
    EXPECT_EQ(code.Key, "AAAAAA");
    // Only Email and LastLogin are there, so the refused writes of 50 under BBBBBB left nothing
    // behind.
    ASSERT_EQ(code.ChildrenCount(), 2u);
    EXPECT_EQ(code.Children[0].Key, "Email");  // key order
    EXPECT_EQ(code.Children[0].Path, "Codes/AAAAAA/Email");
    EXPECT_EQ(code.Children[1].ValueText(), "01/02/2024 10:00:00");

    // A std::monostate value stands for null, which removes a child. BBBBBB was never stored, so
    // this also shows that clearing something absent completes, and the count read next is still
    // 2.
    completed(annDb.Set("Codes/AAAAAA/BBBBBB", std::monostate{}));  // the owner may clear one
    EXPECT_EQ(resultOf(bobDb.ReadOnce("Codes/AAAAAA")).ChildrenCount(), 2u);
    // Reading an absent path that the player may read is no failure: the task completes with a
    // snapshot that does not exist.
    EXPECT_FALSE(resultOf(annDb.ReadOnce("Codes/ZZZZZZ")).Exists());
    EXPECT_EQ(resultOf(annDb.ReadOnce("HashValue")).ValueText().size(), 32u);

    std::string key = resultOf(annDb.NewKey("Withdraw"));
    EXPECT_FALSE(key.empty());
    nlohmann::json record = {{"Coins", 20000},
                             {"CoinsFromRef", 0},
                             {"AdsWatched", 12},
                             {"CashoutDate", "01/02/2024 10:00:00"},
                             {"DisplayName", "Ann"},
                             {"WithdrawEmail", "ann@wallet.example"},
                             {"UserEmail", "ann@example.com"},
                             {"CoinsFromPoll", 0},
                             {"AmountEur", "2.00"},
                             {"AmountBtc", "0.00003333"}};
    // Cashouts are decided on the ledger: a record the server did not grant is refused.
    auto unbacked = annDb.SetRawJson("Withdraw/" + key, record.dump());
    settled(unbacked);
    ASSERT_TRUE(unbacked.IsFaulted());
    EXPECT_EQ(unbacked.Error(), "permission denied");
    // The record was refused and so is not stored, yet this read must fault instead of answering
    // "does not exist" as Codes/ZZZZZZ did. Permission is decided without regard to whether there
    // is data.
    auto peek = bobDb.ReadOnce("Withdraw/" + key);
    settled(peek);
    EXPECT_TRUE(peek.IsFaulted()) << "cashout records are not readable by players";
    // The text stops after the colon, so it is not valid JSON. Only the failure is checked, not
    // its wording.
    auto malformed = annDb.SetRawJson("Withdraw/" + resultOf(annDb.NewKey("Withdraw")), "{\"Coins\":");
    settled(malformed);
    EXPECT_TRUE(malformed.IsFaulted());

    // A client that never signed in. It asks for a path that bob could read, so the missing
    // session is the only reason for the refusal.
    adapters::HttpBackendApp stranger(options());
    auto anonymous = stranger.DefaultDatabase().ReadOnce("Codes/AAAAAA");
    settled(anonymous);
    ASSERT_TRUE(anonymous.IsFaulted());
    EXPECT_NE(anonymous.Error().find("sign-in required"), std::string::npos) << anonymous.Error();
}

TEST_F(EndToEnd, FunctionCallAnswersWithNamedValues) {
    auto app = newApp();
    verifiedAccount(*app, "ann@example.com", "anns password");
    std::string out;
    // The account gets exactly the 20000 coins that the cashout below asks for.
    ASSERT_EQ(server.admin({"adjust", "ann@example.com", "20000", "test coins"}, &out), 0) << out;
    auto& functions = app->DefaultFunctions();
    // Each round passes the adId from adServe on to adComplete under its own op ("ad-0", "ad-1",
    // "ad-2"), and the server's count must rise to 1, 2 and 3. The fixture's minimum view time of
    // 0 lets the completion follow at once.
    for (int i = 0; i < 3; ++i) {
        auto ad = resultOf(functions.Call("adServe", {{"unit", std::string("wheel")}}));
        auto done =
            resultOf(functions.Call("adComplete", {{"op", "ad-" + std::to_string(i)}, {"adId", ad["adId"]}}));
        EXPECT_FALSE(platform::FunctionValueText(done["token"]).empty());
        EXPECT_EQ(done["adsWatched"], platform::FunctionValue(std::int64_t{i + 1}));
    }
    // The figures match what the server has recorded so far: 20000 coins from the adjustment and
    // three completed ads.
    platform::FunctionData request{{"coins", std::int64_t{20000}},
                                   {"adswatched", std::int64_t{3}},
                                   {"extracoins", std::int64_t{0}},
                                   {"email", std::string("ann@wallet.example")},
                                   {"op", std::string("cashout-1")}};
    auto reply = resultOf(functions.Call("getsmth", request));
    // 20000 coins come back as "2.00", which is 10000 coins to one euro. Amounts travel as text,
    // so trailing zeros count in the comparison.
    EXPECT_EQ(platform::FunctionValueText(reply["amountEur"]), "2.00");
    EXPECT_EQ(platform::FunctionValueText(reply["amount"]), "0.00003333");

    // A second request under its own op, now for zero coins. The refusal arrives as an "error"
    // value in a reply that completes, unlike an unknown function, which faults the task.
    request["coins"] = std::int64_t{0};
    request["op"] = std::string("cashout-2");
    reply = resultOf(app->DefaultFunctions().Call("getsmth", request));
    EXPECT_NE(platform::FunctionValueText(reply["error"]).find("Minimum amount"), std::string::npos);

    std::string decisions;
    EXPECT_EQ(server.admin({"cashouts", "--limit", "5"}, &decisions), 0);
    // Both the granted and the refused cashout are listed. The limit of 5 is above the expected 2,
    // so it could not hide a surplus entry.
    EXPECT_EQ(nlohmann::json::parse(decisions).size(), 2u) << decisions;

    // The second name looks like a relative path. It must get the same answer as any unknown name,
    // which shows that it is not followed to another endpoint.
    for (const char* name : {"nosuch", "../v1/accounts"}) {
        auto unknown = app->DefaultFunctions().Call(name, {});
        settled(unknown);
        ASSERT_TRUE(unknown.IsFaulted()) << name;
        EXPECT_NE(unknown.Error().find("no function named"), std::string::npos) << unknown.Error();
    }
}

// Collects the completions a remote configuration client reports.
struct FetchWatcher {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<platform::ConfigResponse> responses;

    // Subscribing happens in the constructor, so a watcher created before FetchConfigs() cannot
    // miss the completion.
    explicit FetchWatcher(platform::RemoteConfig& config) {
        config.SubscribeFetchCompleted([this](const platform::ConfigResponse& r) {
            // The completion may be reported on another thread than the one waiting in next(), so
            // the list is touched only under the mutex.
            std::lock_guard lock(mutex);
            responses.push_back(r);
            changed.notify_all();
        });
    }
    // Waits until more than `index` responses have arrived, so next(0) returns the first. One that
    // came earlier is returned at once, because the condition is tested before waiting; after
    // taskDeadline the result is empty. The response is copied while the lock is still held.
    std::optional<platform::ConfigResponse> next(std::size_t index) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, taskDeadline, [&] { return responses.size() > index; }))
            return std::nullopt;
        return responses[index];
    }
};

TEST_F(EndToEnd, RemoteConfigurationAnswersFromTheCacheWhenTheServerIsGone) {
    // The economy's environment of a server at its defaults: the one an app build names by default.
    const std::string env = "00000000-0000-4000-8000-000000000000";
    std::string out;
    ASSERT_EQ(server.admin({"set-remote-value", env, "MINIMUM_WITHDRAW", "5000"}, &out), 0) << out;
    TempDir appData;
    // Each call builds a new client over the same appData directory, so a value that a later call
    // finds without a server must come from what an earlier call left on disk.
    auto fetchOnce = [&](const std::string& environment) {
        adapters::HttpRemoteConfig config(options(), appData.path());
        FetchWatcher watcher(config);
        config.SetCustomUserId("some-user");
        config.SetEnvironmentId(environment);
        config.FetchConfigs();
        auto response = watcher.next(0);
        EXPECT_TRUE(response.has_value());
        // If no response came, the failure is already recorded above and an empty response keeps
        // the helper going. The -1 is what GetInt() gives when it has no value for the key, so it
        // cannot be confused with the 5000 that was set.
        return std::make_pair(response.value_or(platform::ConfigResponse{}),
                              config.GetInt("MINIMUM_WITHDRAW", -1));
    };

    auto [remote, remoteValue] = fetchOnce(env);
    EXPECT_EQ(remote.RequestStatus, platform::ConfigRequestStatus::Success);
    EXPECT_EQ(remote.RequestOrigin, platform::ConfigOrigin::Remote);
    EXPECT_EQ(remoteValue, 5000);

    ASSERT_EQ(server.stop(), 0);
    // With the server down the same environment still reports Success and 5000; only the origin
    // tells the app that the value is a stored one.
    auto [cached, cachedValue] = fetchOnce(env);
    EXPECT_EQ(cached.RequestStatus, platform::ConfigRequestStatus::Success);
    EXPECT_EQ(cached.RequestOrigin, platform::ConfigOrigin::Cached);
    EXPECT_EQ(cachedValue, 5000);

    // The stored values belong to the environment they were fetched for. Another one must fail and
    // fall back to -1 rather than borrow the 5000.
    auto [failed, failedValue] = fetchOnce("another-environment");
    EXPECT_EQ(failed.RequestStatus, platform::ConfigRequestStatus::Failed);
    EXPECT_EQ(failedValue, -1);
}

TEST_F(EndToEnd, RestartKeepsAccountsAndAcknowledgedWrites) {
    auto app = newApp();
    auto& auth = app->DefaultAuth();
    verifiedAccount(*app, "ann@example.com", "anns password");
    auto& db = app->DefaultDatabase();
    completed(db.Set("Codes/AAAAAA/Email", std::string("ann@example.com")));
    // Each write is waited for before the next is sent, so their order is fixed and "login 19" is
    // the last one acknowledged.
    for (int i = 0; i < 20; ++i)
        completed(db.Set("Codes/AAAAAA/LastLogin", "login " + std::to_string(i)));

    // Taken before the stop and reused for the restart, because the client keeps the base URL it
    // was built with and would not find the server on another port.
    const int port = server.port();
    ASSERT_EQ(server.stop(), 0) << server.log();
    server.start(port);

    // The same client, whose pooled connections died with the old process.
    platform::User user = resultOf(auth.SignInWithPassword("ann@example.com", "anns password"));
    EXPECT_EQ(user->Email, "ann@example.com");
    EXPECT_EQ(resultOf(db.ReadOnce("Codes/AAAAAA/LastLogin")).ValueText(), "login 19");
}

TEST_F(EndToEnd, BadRequestsGetClearErrorsAndChangeNothing) {
    auto app = newApp();
    verifiedAccount(*app, "ann@example.com", "anns password");
    completed(app->DefaultDatabase().Set("Codes/AAAAAA/Email", std::string("ann@example.com")));
    completed(app->DefaultDatabase().Set("Codes/AAAAAA/LastLogin", std::string("before")));
    // The session the adapter holds, to send hand-made requests with.
    httplib::Client raw(server.baseUrl());
    // Signs in a second time over plain HTTP to get a token of its own, which then goes into the
    // Authorization header of every request below. With valid credentials there, the refusals come
    // from the requests themselves.
    auto session = raw.Post("/v1/sessions/password",
                            R"({"email":"ann@example.com","password":"anns password"})", "application/json");
    ASSERT_TRUE(session);
    httplib::Headers auth{
        {"Authorization", "Bearer " + nlohmann::json::parse(session->body)["token"].get<std::string>()}};

    struct Case {
        const char* method;
        const char* path;
        std::string body;
        int status;
        const char* message;
    };
    // 2 << 20 is 2097152, so the value alone is 2 MiB. The body is otherwise well-formed JSON,
    // which leaves its size as the only reason for the 413.
    const std::string huge =
        R"({"path":"Codes/AAAAAA/LastLogin","value":")" + std::string(2 << 20, 'x') + "\"}";
    for (const Case& c : {
             Case{"POST", "/v1/database/set", R"({"path":"Codes/AAAAAA/LastLogin","value":)", 400,
                  "not valid JSON"},
             Case{"POST", "/v1/database/set", R"(["Codes/AAAAAA/LastLogin","after"])", 400,
                  "must be a JSON object"},
             Case{"POST", "/v1/database/set", R"({"path":"Codes/AAAAAA/LastLogin"})", 400,
                  "\"value\" is missing"},
             Case{"POST", "/v1/database/set", R"({"path":"Codes/AAAAAA/LastLogin","value":{"a":1}})", 400,
                  ""},
             Case{"POST", "/v1/database/set", huge, 413, "too large"},
             Case{"POST", "/v1/database/write", R"({"path":"Codes/AAAAAA/LastLogin","value":"after"})", 404,
                  "no such endpoint"},
             Case{"GET", "/v1/database/set", "", 404, "no such endpoint"},
         }) {
        // The method is wrapped in std::string because comparing two char pointers with == would
        // compare addresses, not text. A GET sends no body, so that field is unused for it.
        auto res = std::string(c.method) == "GET" ? raw.Get(c.path, auth)
                                                  : raw.Post(c.path, auth, c.body, "application/json");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path << " " << res->body;
        // With exceptions turned off, a body that is not JSON parses to a discarded value.
        // is_object() is false for it, so the assertion below reports the body instead of the test
        // ending in a parse exception.
        auto body = nlohmann::json::parse(res->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << res->body;
        ASSERT_TRUE(body["error"]["message"].is_string()) << res->body;
        EXPECT_NE(body["error"]["message"].get<std::string>().find(c.message), std::string::npos)
            << res->body;
        EXPECT_TRUE(body["error"]["status"].is_string()) << res->body;
    }
    // Checked once after all the cases: had one of the refused writes got through, the value would
    // no longer be "before".
    EXPECT_EQ(resultOf(app->DefaultDatabase().ReadOnce("Codes/AAAAAA/LastLogin")).ValueText(), "before");
}

}  // namespace
}  // namespace wiretest

namespace wiretest {
namespace {

TEST_F(EndToEnd, AdminCommandsActOnTheServersData) {
    auto app = newApp();
    resultOf(app->DefaultAuth().CreateAccount("ann@example.com", "anns password"));
    std::string out;
    ASSERT_EQ(server.admin({"mark-verified", "ann@example.com"}, &out), 0) << out;
    // Signs in again after the command, since the User from CreateAccount() was handed out before
    // the address was marked.
    EXPECT_TRUE(
        resultOf(app->DefaultAuth().SignInWithPassword("ann@example.com", "anns password"))->IsEmailVerified);

    // The third argument is the command's standard input. The line break at its end is not part of
    // the salt, and the running server must answer with the new value without a restart.
    ASSERT_EQ(server.admin({"set-salt"}, &out, "a new salt\n"), 0) << out;
    EXPECT_EQ(resultOf(app->DefaultDatabase().ReadOnce("HashValue")).ValueText(), "a new salt");
    // The command prints the value as JSON, a quoted string here, so it is parsed before it is
    // compared.
    ASSERT_EQ(server.admin({"read", "HashValue"}, &out), 0) << out;
    EXPECT_EQ(nlohmann::json::parse(out), "a new salt");

    // A command that fails must give a non-zero exit code and put the reason into its output.
    EXPECT_NE(server.admin({"mark-verified", "nobody@example.com"}, &out), 0);
    EXPECT_NE(out.find("no user record"), std::string::npos) << out;
    EXPECT_NE(server.admin({"set-salt"}, &out), 0) << "an empty salt is refused";
    EXPECT_NE(server.admin({"no-such-command"}, &out), 0);
}

TEST(ServerConfig, ABadConfigurationFileStopsTheStartWithItsReason) {
    struct Case {
        nlohmann::json settings;
        const char* reason;
    };
    // The cases cover different kinds of mistake: a misspelt key, text where a number belongs, a
    // number out of range, an unknown word, and a certificate named without its key. Each must be
    // reported with its own reason.
    for (const Case& c :
         {Case{{{"http", {{"prot", 8080}}}}, "unknown setting \"http.prot\""},
          Case{{{"http", {{"port", "8080"}}}}, "\"http.port\" must be a whole number"},
          Case{{{"argon2", {{"parallelism", 0}}}}, "\"argon2.parallelism\" must be between"},
          Case{{{"log", {{"level", "loud"}}}}, "unknown log level"},
          Case{{{"http", {{"tlsCertFile", "cert.pem"}}}}, "both a certificate file and a key"}}) {
        TempDir dir;
        ServerProcess server(dir.path(), c.settings);
        try {
            // start() is expected to throw with the server's reason in the message. If it returns,
            // the next line records a failure, and the loop still goes on to the remaining cases.
            server.start();
            ADD_FAILURE() << "started with " << c.settings.dump();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(ServerConfig, AFileNamingARetiredSettingStillStartsAndTheLogSaysItIsIgnored) {
    TempDir dir;
    // Unlike the misspelt "http.prot" above, a name that used to be a setting does not stop the
    // start, so older configuration files keep working. The notice in the log is all that tells
    // the operator.
    ServerProcess server(dir.path(), {{"tree", {{"maxContribution", 1000000}}}});
    server.start();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.log().find("\"tree.maxContribution\" is no longer used"), std::string::npos)
        << server.log();
}

}  // namespace
}  // namespace wiretest
