// The rules and limits tried the way an attacker tries them: hand-made requests to a real
// rewards-server process, not through our app. The server trusts loopback as a reverse proxy, so
// X-Forwarded-For stands in for the many client addresses an attacker (and the owner) would have.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServerProcess.h"
#include "WireTestSupport.h"
#include "base/Sanitizers.h"

namespace wiretest {
namespace {

// Drives a real server process over HTTP and judges it by the status, error fields and Retry-After
// of its replies. The fixture starts a fresh server in its own temporary directory for each test,
// with what settings() returns; derived fixtures override that to change hashing costs, quotas or
// thread counts. Requests go through send, which turns a reply into an Answer and leaves the
// status at -1 when no reply came. Accounts are first signed up and then, where a test needs
// database access, verified through an operator command. That command, the mailed links and the
// server's process id let tests check what the replies alone don't show.
struct Answer {
    int status = -1;
    nlohmann::json body;
    std::string retryAfter;
    std::string text;

    // The object is const, so the lookup can't add a missing key: call this on a JSON object only
    // if it has an "error" member. Anything that isn't an object gives an empty string.
    std::string errorStatus() const { return body.is_object() ? body["error"].value("status", "") : ""; }
    // Falls back to the raw text for replies that aren't JSON objects, such as HTML pages, so a
    // failed expectation still has something to print.
    std::string message() const { return body.is_object() ? body["error"].value("message", "") : text; }
};

// One request on a connection of its own, so that any number of threads may send at once.
Answer send(const std::string& base, const std::string& method, const std::string& path,
            const std::string& body, const std::string& token = {}, const std::string& from = {},
            const std::string& type = "application/json") {
    httplib::Client client(base);
    // In the floods a sign-up or sign-in may wait behind costly password hashes. Giving up early
    // would show as status -1 and spoil the counts.
    client.set_read_timeout(std::chrono::seconds(30));
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    // Without a forwarded address the server has just the loopback peer to go by, so callers that
    // leave this out share one client address.
    if (!from.empty())
        headers.emplace("X-Forwarded-For", from);
    // Any method other than GET is sent as a POST; for a GET the body and its type are ignored.
    auto res = method == "GET" ? client.Get(path, headers) : client.Post(path, headers, body, type);
    Answer a;
    if (!res)
        return a;
    a.status = res->status;
    a.text = res->body;
    // With exceptions off, text that isn't JSON yields a discarded value instead of throwing.
    // is_object() is false for it, which the two accessors of Answer rely on.
    a.body = nlohmann::json::parse(res->body, nullptr, false);
    a.retryAfter = res->get_header_value("Retry-After");
    return a;
}

class Attack : public ::testing::Test {
  protected:
    // The server is built here and not in a constructor because settings() is virtual: during the
    // base constructor a derived fixture's override would not be called yet.
    void SetUp() override {
        server = std::make_unique<ServerProcess>(dir.path(), settings());
        server->start();
    }

    // An override replaces this object as a whole, nothing is merged. A fixture whose tests pass a
    // `from` address must list the trusted proxy again, or its forged client addresses have no
    // effect.
    virtual nlohmann::json settings() {
        return {{"http", {{"trustedProxies", {"127.0.0.1"}}, {"threads", 32}}}};
    }

    Answer post(const std::string& path, const nlohmann::json& body, const std::string& token = {},
                const std::string& from = {}) {
        return send(server->baseUrl(), "POST", path, body.dump(), token, from);
    }

    // Returns the new session's token, or an empty string after recording a failure. EXPECT is
    // used since a fatal ASSERT can't return from a function with a result.
    std::string signUp(const std::string& email, const std::string& password, const std::string& from = {}) {
        Answer a = post("/v1/accounts", {{"email", email}, {"password", password}}, {}, from);
        EXPECT_EQ(a.status, 200) << a.text;
        return a.status == 200 ? a.body["token"].get<std::string>() : std::string();
    }

    // The token is issued before the address is marked verified and is returned as it is: the
    // session made at sign-up gains the rights of a verified account without a new sign-in.
    std::string verifiedAccount(const std::string& email, const std::string& password) {
        std::string token = signUp(email, password);
        std::string out;
        EXPECT_EQ(server->admin({"mark-verified", email}, &out), 0) << out;
        return token;
    }

    // The client address has no default here, because the limits on guessing depend on it and each
    // test has to choose who is asking.
    Answer signIn(const std::string& email, const std::string& password, const std::string& from) {
        return post("/v1/sessions/password", {{"email", email}, {"password", password}}, {}, from);
    }

    // A cheap probe for whether a session still lives: the tests expect 200 while it does and 401
    // once it has ended.
    int meStatus(const std::string& token) {
        return send(server->baseUrl(), "GET", "/v1/accounts/me", "", token).status;
    }

    // Declared before the server so that it is destroyed after it: members go in reverse order,
    // and the process uses this directory.
    TempDir dir;
    std::unique_ptr<ServerProcess> server;
};

// Reads the claims of a token without checking its signature, which is enough to see what the
// provider wrote. Undecodable content gives a discarded JSON value.
nlohmann::json claimsOf(const std::string& jwt) {
    auto first = jwt.find('.');
    // The claims are the part between the two dots. In "aa.bbb.cc" the dots are at 2 and 6, so 6 -
    // 2 - 1 = 3 characters are taken from position 3.
    std::string part = jwt.substr(first + 1, jwt.find('.', first + 1) - first - 1);
    for (char& c : part)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (part.size() % 4)
        part.push_back('=');
    std::string out;
    int bits = 0, value = 0;
    for (char c : part) {
        auto at = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
        // The padding character isn't in the alphabet, so decoding ends at the first '='.
        if (at == std::string::npos)
            break;
        value = (value << 6) | static_cast<int>(at);
        bits += 6;
        // Each character adds six bits, and a byte is written once eight are there. For "ey" the
        // values are 30 and 50: 30 * 64 + 50 = 1970 with 12 bits, and shifting out the 4 left over
        // gives 123, the '{' that opens the claims.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xff));
        }
    }
    return nlohmann::json::parse(out, nullptr, false);
}

// Two ways into one account: a token from the identity provider for an address that was never
// proven, and a leaked password. The account must exist and be verified first, so that the
// provider's token meets an account already in place.
TEST_F(Attack, TakeoverThroughTheIdentityProviderFailsAndTheOwnerEndsStolenSessions) {
    std::string owner = verifiedAccount("victim@example.com", "victims password");

    // The attacker registers the victim's address at the identity provider and asks for a token.
    Answer made =
        post("/identity/accounts",
             {{"email", "victim@example.com"}, {"displayName", "Mallory"}, {"password", "mallorys pw"}});
    ASSERT_EQ(made.status, 200) << made.text;
    Answer issued = post("/identity/token", {{"email", "victim@example.com"}, {"password", "mallorys pw"}});
    ASSERT_EQ(issued.status, 200) << issued.text;
    std::string idToken = issued.body["idToken"];
    EXPECT_EQ(claimsOf(idToken)["email_verified"], false) << "the provider never checked the address";
    // The password is the right one for the provider's account, so the token is genuine. The
    // server must still answer 409 and hand out no session for the existing account.
    Answer joined = post("/v1/sessions/id-token", {{"idToken", idToken}});
    EXPECT_EQ(joined.status, 409) << joined.text;
    EXPECT_FALSE(joined.body.contains("token"));

    // Say the password leaked instead: the owner ends every session and changes it.
    Answer stolen = signIn("victim@example.com", "victims password", "198.51.100.66");
    ASSERT_EQ(stolen.status, 200);
    std::string thief = stolen.body["token"];
    // Sent with the owner's own session, which is the one that survives the change; the session
    // opened with the leaked password ends.
    Answer changed = post("/v1/accounts/me/password",
                          {{"currentPassword", "victims password"}, {"newPassword", "a new secret"}}, owner);
    EXPECT_EQ(changed.status, 200) << changed.text;
    EXPECT_EQ(meStatus(thief), 401);
    EXPECT_EQ(meStatus(owner), 200);
    // Unlike the password change, this also ends the session that asks for it, hence the 401 for
    // the owner on the next line.
    EXPECT_EQ(post("/v1/sessions/sign-out-everywhere", nlohmann::json::object(), owner).status, 200);
    EXPECT_EQ(meStatus(owner), 401);
    EXPECT_EQ(signIn("victim@example.com", "victims password", "198.51.100.66").status, 401);
}

// Failed guesses must count against the guessing address and not lock the account for others.
// Thirty guesses come from one address while the owner keeps signing in from a second.
TEST_F(Attack, OwnerSignsInWhileAnotherAddressGuesses) {
    verifiedAccount("owner@example.com", "the right one");
    int checked = 0, refused = 0;
    for (int i = 0; i < 30; ++i) {
        Answer guess =
            signIn("owner@example.com", std::string("guess ").append(std::to_string(i)), "198.51.100.7");
        checked += guess.status == 401;
        if (guess.status == 429) {
            ++refused;
            EXPECT_FALSE(guess.retryAfter.empty());
        }
        // True for i = 4, 9 and so on up to 29, so the owner first signs in right after the fifth
        // guess, when the guesser's free failures are used up.
        if (i % 5 == 4) {
            Answer owner = signIn("owner@example.com", "the right one", "203.0.113.9");
            EXPECT_EQ(owner.status, 200) << "guess " << i << ": " << owner.text;
        }
    }
    // The owner's six successes in between must not give the guesser new tries: five of the thirty
    // are checked and the other 25 refused.
    EXPECT_EQ(checked, 5);
    EXPECT_EQ(refused, 25);
    // The guesser does not get in with the right password either, while it waits.
    EXPECT_EQ(signIn("owner@example.com", "the right one", "198.51.100.7").status, 429);
}

TEST_F(Attack, AParallelBurstOverTwoInstancesChecksNoMorePasswordsThanTheLimit) {
    // A second instance on the same SQLite file.
    TempDir otherDir;
    // The path comes from the first server, which SetUp has already started. The second has a data
    // directory of its own and shares just the database, so a count of guesses kept in one
    // process's memory would not hold across both.
    ServerProcess second(otherDir.path(),
                         {{"databaseUrl", "sqlite:" + (server->dataDir() / "backend.sqlite3").string()},
                          {"http", {{"threads", 32}}}});
    second.start();
    verifiedAccount("burst@example.com", "the right one");
    std::atomic<int> checked{0}, refused{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 100; ++i) {
        // The index is copied because the loop goes on changing it. The rest is captured by
        // reference, which holds since all threads are joined before those variables go away.
        guessers.emplace_back([&, i] {
            Answer a = send(i % 2 ? server->baseUrl() : second.baseUrl(), "POST", "/v1/sessions/password",
                            R"({"email":"burst@example.com","password":"guess"})");
            (a.status == 401 ? checked : refused)++;
            // The counter above takes any status but 401 as refused, so this check keeps server
            // errors and lost connections from passing as refusals.
            EXPECT_TRUE(a.status == 401 || a.status == 429) << a.status << " " << a.text;
        });
    }
    for (auto& t : guessers)
        t.join();
    // Five for both instances together; a separate limit in each would have let ten through.
    EXPECT_EQ(checked.load(), 5);
    EXPECT_EQ(refused.load(), 95);
}

TEST_F(Attack, ForwardedForFromAnUntrustedPeerIsIgnored) {
    // A second server that trusts no proxy: each forged address is the same peer.
    TempDir otherDir;
    ServerProcess plain(otherDir.path());
    plain.start();
    send(plain.baseUrl(), "POST", "/v1/accounts", R"({"email":"p@example.com","password":"the right one"})");
    int checked = 0;
    for (int i = 0; i < 12; ++i) {
        Answer a = send(plain.baseUrl(), "POST", "/v1/sessions/password",
                        R"({"email":"p@example.com","password":"wrong"})", {},
                        std::string("10.9.8.").append(std::to_string(i)));
        checked += a.status == 401;
    }
    EXPECT_EQ(checked, 5);
}

// Walks one session from sign-up to sign-out: database and function calls are refused, the calls
// needed to finish signing up work, and opening the mailed link lifts the refusal for the same
// token.
TEST_F(Attack, UnverifiedSessionsMayOnlyFinishSignUp) {
    std::string token = signUp("fresh@example.com", "fresh password");
    struct Case {
        const char* path;
        nlohmann::json body;
    };
    for (const Case& c : {Case{"/v1/database/set", {{"path", "Codes/FRESH1/LastLogin"}, {"value", "x"}}},
                          Case{"/v1/database/read", {{"path", "HashValue"}}},
                          Case{"/v1/database/new-key", {{"path", "Withdraw"}}},
                          Case{"/v1/functions/getsmth", {{"data", {{"coins", 20000}}}}}}) {
        Answer a = post(c.path, c.body, token);
        EXPECT_EQ(a.status, 403) << c.path;
        EXPECT_EQ(a.errorStatus(), "permission-denied") << c.path;
        // The reason is checked too, since a 403 could also come from a rule about the path or the
        // quota.
        EXPECT_NE(a.message().find("not verified yet"), std::string::npos) << a.text;
    }
    EXPECT_EQ(post("/v1/accounts/me/profile", {{"displayName", "Fresh"}}, token).status, 200);
    EXPECT_EQ(post("/v1/accounts/me/verification", nlohmann::json::object(), token).status, 200);
    // Fatal, because the next line takes the first link and would read past the end of an empty
    // list.
    ASSERT_EQ(mailedLinks(server->dataDir(), "/auth/verify").size(), 1u);
    EXPECT_EQ(openLink(mailedLinks(server->dataDir(), "/auth/verify")[0]), 200);
    EXPECT_EQ(post("/v1/database/read", {{"path", "HashValue"}}, token).status, 200);
    EXPECT_EQ(post("/v1/sessions/sign-out", nlohmann::json::object(), token).status, 200);
    EXPECT_EQ(meStatus(token), 401);
}

// The server remembers the sessions its writes have looked up; whatever ends a session or changes
// its account, through the API or an operator's command in another process, counts from the very
// next write on, even for a session that has just written.
TEST_F(Attack, WritesFollowEveryChangeOfASessionAtOnce) {
    // Gives the status of one small write, so that each step below can ask whether a session may
    // still write.
    auto set = [&](const std::string& token, const std::string& code) {
        return post("/v1/database/set", {{"path", "Codes/" + code + "/LastLogin"}, {"value", "now"}}, token)
            .status;
    };
    std::string out;
    std::string fresh = signUp("later@example.com", "later password");
    // The refused write comes first on purpose: the server has now seen this session as
    // unverified, and that must not outlast the operator's command.
    EXPECT_EQ(set(fresh, "LATER1"), 403);
    ASSERT_EQ(server->admin({"mark-verified", "later@example.com"}, &out), 0) << out;
    EXPECT_EQ(set(fresh, "LATER1"), 200) << "verified by another process";

    std::string phone = verifiedAccount("ends@example.com", "ends password");
    std::string laptop = signIn("ends@example.com", "ends password", "192.0.2.7").body["token"];
    std::string tablet = signIn("ends@example.com", "ends password", "192.0.2.8").body["token"];
    // Each session has to write once before anything ends it. Otherwise the refusals below would
    // show a first lookup of an ended session and not that a remembered one is dropped.
    for (const auto& token : {phone, laptop, tablet})
        ASSERT_EQ(set(token, "ENDS01"), 200);

    EXPECT_EQ(post("/v1/sessions/sign-out", nlohmann::json::object(), phone).status, 200);
    EXPECT_EQ(set(phone, "ENDS01"), 401) << "signed out";
    EXPECT_EQ(set(laptop, "ENDS01"), 200);

    // The laptop's session makes the change and so stays alive, while the tablet's, which has just
    // written, must be refused on its next write.
    Answer changed = post("/v1/accounts/me/password",
                          {{"currentPassword", "ends password"}, {"newPassword", "a newer secret"}}, laptop);
    ASSERT_EQ(changed.status, 200) << changed.text;
    EXPECT_EQ(set(tablet, "ENDS01"), 401) << "ended by the password change on another device";
    EXPECT_EQ(set(laptop, "ENDS01"), 200);

    ASSERT_EQ(server->admin({"delete-account", "ends@example.com"}, &out), 0) << out;
    EXPECT_EQ(set(laptop, "ENDS01"), 401) << "the account deleted by another process";
    // The other account's session still writes, so the deletion ended the sessions of its own
    // account and not all that were remembered.
    EXPECT_EQ(set(fresh, "LATER1"), 200);
}

TEST_F(Attack, ResetByMailEndsEveryOldSession) {
    std::string first = verifiedAccount("reset@example.com", "forgotten one");
    std::string second = signIn("reset@example.com", "forgotten one", "192.0.2.1").body["token"];
    EXPECT_EQ(post("/v1/accounts/password-reset", {{"email", "reset@example.com"}}).status, 200);
    // An unknown address gets the same 200 as a known one, so the status doesn't tell who has an
    // account. The single link counted below shows that no mail went to it.
    EXPECT_EQ(post("/v1/accounts/password-reset", {{"email", "nobody@example.com"}}).status, 200);
    auto links = mailedLinks(server->dataDir(), "/auth/reset");
    ASSERT_EQ(links.size(), 1u);
    std::string page;
    EXPECT_EQ(openLink(links[0], &page), 200);
    EXPECT_NE(page.find("<form method=\"post\""), std::string::npos) << page;
    EXPECT_EQ(meStatus(first), 200) << "opening the page changes nothing";

    // Skips the six characters of "token=" and takes all that follows, so the token must be the
    // last parameter of the link.
    std::string token = links[0].substr(links[0].find("token=") + 6);
    // The form decodes %20 to a space, so the new password is "remembered now", as used for the
    // sign-in below.
    std::string form = "token=" + token + "&password=remembered%20now";
    Answer done =
        send(server->baseUrl(), "POST", "/auth/reset", form, {}, {}, "application/x-www-form-urlencoded");
    EXPECT_EQ(done.status, 200) << done.text;
    EXPECT_EQ(meStatus(first), 401);
    EXPECT_EQ(meStatus(second), 401);
    EXPECT_EQ(signIn("reset@example.com", "remembered now", "192.0.2.1").status, 200);
    // The same form again: the token was used up by the first reset and now gives 400.
    EXPECT_EQ(
        send(server->baseUrl(), "POST", "/auth/reset", form, {}, {}, "application/x-www-form-urlencoded")
            .status,
        400);
}

// Peak resident memory of a process, in KiB.
long peakKiB(pid_t pid) {
    std::ifstream status(std::string("/proc/").append(std::to_string(pid)).append("/status"));
    std::string line;
    // rfind with position 0 tests for a prefix without searching the whole line. The number parser
    // then skips the blanks after the colon and stops before the unit.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// A hash takes 19456 KiB, or 19 MiB, and two may run at once, so hashing should need about 38 MiB
// however many sign-ups arrive. There is a server thread for each of the test's 48 workers.
class Flood : public Attack {
  protected:
    nlohmann::json settings() override {
        // Hashes as costly as in production, so that parallel ones would show in the memory.
        return {{"http", {{"trustedProxies", {"127.0.0.1"}}, {"threads", 48}}},
                {"argon2", {{"timeCost", 1}, {"memoryKiB", 19456}, {"maxConcurrent", 2}}}};
    }
};

TEST_F(Flood, SignUpAndMailFloodsAreRefusedAndMemoryStaysBounded) {
    constexpr int workers = 48, perWorker = 10;
    std::atomic<int> created{0}, refused{0}, other{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWorker; ++i) {
                // Twelve client addresses, each trying forty sign-ups.
                std::string email = std::string("f")
                                        .append(std::to_string(w))
                                        .append("-")
                                        .append(std::to_string(i))
                                        .append("@flood.example");
                // Each request has an email of its own, so a refusal can't come from a name
                // already taken. Workers 0, 12, 24 and 36 share one client address.
                Answer a = send(server->baseUrl(), "POST", "/v1/accounts",
                                nlohmann::json{{"email", email}, {"password", "flooding"}}.dump(), {},
                                std::string("198.51.100.").append(std::to_string(w % 12)));
                (a.status == 200 ? created : a.status == 429 ? refused : other)++;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(created.load(), 12 * 10) << "ten accounts per address and hour";
    // 48 * 10 = 480 attempts less the 120 created leaves 360, which must be plain 429 refusals;
    // timeouts and server errors land in `other`.
    EXPECT_EQ(refused.load(), workers * perWorker - 120);
    EXPECT_EQ(other.load(), 0);
    // 120 hashes of 19 MiB ran, two at a time; all at once they would take over 2 GiB. A sanitizer's
    // shadow memory and quarantine make the server's size say nothing about that.
#if defined(REWARDS_ADDRESS_SANITIZER) || defined(REWARDS_THREAD_SANITIZER)
    constexpr bool sizeMeansSomething = false;
#else
    constexpr bool sizeMeansSomething = true;
#endif
    if (sizeMeansSomething) {
        // The limit is 160 MiB: ample room for two hashes and the server itself, but far below
        // what hashing without a limit would take.
        EXPECT_LT(peakKiB(server->pid()), 160 * 1024);
    }

    // Mails: one address gets five an hour, however many addresses ask for them.
    for (int i = 0; i < 20; ++i)
        post("/v1/accounts/password-reset", {{"email", "f0-0@flood.example"}}, {},
             std::string("203.0.113.").append(std::to_string(i)));
    // The twenty requests came from twenty client addresses, one each, so a limit per client would
    // not have stopped them. The five mails show that the receiving address is counted.
    EXPECT_EQ(mailedLinks(server->dataDir(), "/auth/reset").size(), 5u);
    // A client address not used before, so the refusal can't be about the sender; the message must
    // name the mails to this address.
    Answer more = post("/v1/accounts/password-reset", {{"email", "f0-0@flood.example"}}, {}, "203.0.113.99");
    EXPECT_EQ(more.status, 429);
    EXPECT_NE(more.message().find("too many mails to this address"), std::string::npos) << more.text;
}

class BusyHasher : public Attack {
  protected:
    nlohmann::json settings() override {
        // One costly hash at a time and one waiting: a burst of sign-ins overflows it at once.
        return {{"http", {{"trustedProxies", {"127.0.0.1"}}, {"threads", 48}}},
                {"argon2", {{"timeCost", 4}, {"memoryKiB", 19456}, {"maxConcurrent", 1}, {"maxWaiting", 1}}}};
    }
};

// A burst of sign-ins beyond the hashes' queue is refused at once with a time to wait, and the
// refused ones count as no guess: the owner signs in straight after.
TEST_F(BusyHasher, ABurstOfSignInsBeyondTheQueueIsRefusedAtOnceAndCountsAsNoGuess) {
    verifiedAccount("burst@example.com", "burst password");
    constexpr int burst = 24;
    // Sized before the threads start: each writes its own element and the vector never grows, so
    // no lock is needed.
    std::vector<Answer> answers(burst);
    std::vector<std::thread> threads;
    for (int i = 0; i < burst; ++i)
        threads.emplace_back(
            [&, i] { answers[i] = signIn("burst@example.com", "burst password", "192.0.2.50"); });
    for (auto& t : threads)
        t.join();
    int signedIn = 0, busy = 0;
    for (const Answer& a : answers) {
        if (a.status == 200) {
            ++signedIn;
        } else {
            EXPECT_EQ(a.status, 429) << a.text;
            EXPECT_NE(a.message().find("busy checking other passwords"), std::string::npos) << a.text;
            EXPECT_EQ(a.retryAfter, "1");
            ++busy;
        }
    }
    // How many sign-ins find room depends on timing, so just lower bounds are checked. All use the
    // right password, hence a refusal here can mean nothing but a full queue.
    EXPECT_GE(signedIn, 1);
    EXPECT_GE(busy, 5) << "more than the free failures of a pair, had they been counted";
    Answer after = signIn("burst@example.com", "burst password", "192.0.2.50");
    EXPECT_EQ(after.status, 200) << after.text;
}

class Quotas : public Attack {
  protected:
    // The rate is set low enough that a test's own loop runs into it, and the storage bound small
    // enough to fill with a few dozen leaves.
    nlohmann::json settings() override {
        return {{"http", {{"trustedProxies", {"127.0.0.1"}}}},
                {"quotas", {{"maxTreeBytes", 2000}, {"requestsPerSecond", 5}, {"requestBurst", 10}}}};
    }
};

// Fills the account's storage one leaf at a time and tells the two refusals apart: 429 means wait
// and retry, 403 with "quota-exceeded" means the storage is full.
TEST_F(Quotas, RefusalsHaveTheirOwnStatusAndTheDatabaseStaysWithinTheBound) {
    std::string token = verifiedAccount("greedy@example.com", "greedy one");
    const std::string stamp(60, 'x');
    Answer last;
    int stored = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string code = fmt::format("GR{:04}", i);
        last = post("/v1/database/set", {{"path", "Codes/" + code + "/LastLogin"}, {"value", stamp}}, token);
        if (last.status == 429) {  // the request rate; wait as told, then go on
            EXPECT_FALSE(last.retryAfter.empty());
            std::this_thread::sleep_for(std::chrono::seconds(std::stoi(last.retryAfter)));
            // Undoes the loop's increment so that the same code is tried again; skipping it would
            // lose nothing stored but use up the hundred tries.
            --i;
            continue;
        }
        if (last.status != 200)
            break;
        ++stored;
    }
    EXPECT_EQ(last.status, 403) << last.text;
    EXPECT_EQ(last.errorStatus(), "quota-exceeded");
    EXPECT_NE(last.message().find("storage quota exceeded"), std::string::npos) << last.text;
    std::string out;
    ASSERT_EQ(server->admin({"read", "Codes"}, &out), 0) << out;
    auto codes = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(codes.is_object()) << out;
    // Exactly the accepted writes are in the database: the refused one left nothing behind.
    EXPECT_EQ(static_cast<int>(codes.size()), stored);
    // A leaf counts as its path, 22 characters for "Codes/GR0000/LastLogin", plus its value as
    // JSON, 60 characters and two quotes. At 84 each, 23 leaves make 1932 and a 24th would make
    // 2016, over the bound.
    EXPECT_LE(stored * (22 + 62), 2000);
    // The other side of the bound: the refusal came when less than one leaf's room was left, not
    // earlier.
    EXPECT_GT(stored * (22 + 62), 2000 - (22 + 62));
}

class InPlaceQuota : public Attack {
  protected:
    // A rate of 0 lets the hundreds of writes below through without 429 replies, so a refused
    // write here is about storage.
    nlohmann::json settings() override {
        return {{"quotas", {{"maxTreeBytes", 2000}, {"requestsPerSecond", 0}}}};
    }
};

// The account's share is counted as its leaves change, not added up at each write: a leaf written
// over again and again must neither make the count creep up (refusing a write that fits) nor down
// (letting the account past its bound).
TEST_F(InPlaceQuota, ALeafOverwrittenAgainAndAgainKeepsTheAccountAtItsBound) {
    std::string token = verifiedAccount("again@example.com", "again one");
    // The stamp has 60 characters whatever the fill, so writing over a leaf changes its content
    // but not its size.
    auto setStamp = [&](int node, char fill) {
        return post(
            "/v1/database/set",
            {{"path", fmt::format("Codes/AG{:04}/LastLogin", node)}, {"value", std::string(60, fill)}},
            token);
    };
    int stored = 0;
    // `stored` is both the count so far and the number of the next unused node; it ends up naming
    // the first node that was refused.
    while (setStamp(stored, 'x').status == 200)
        ++stored;
    // Also keeps the modulo below from dividing by zero.
    ASSERT_GT(stored, 5);
    for (int i = 0; i < 200; ++i) {
        Answer a = setStamp(i % stored, static_cast<char>('a' + i % 26));
        ASSERT_EQ(a.status, 200) << "overwrite " << i << ": " << a.text;
    }
    // A new leaf is still refused after the overwrites: had the count drifted down, this write
    // would fit.
    Answer more = setStamp(stored, 'x');
    EXPECT_EQ(more.status, 403) << more.text;
    EXPECT_EQ(more.errorStatus(), "quota-exceeded");
    std::string out;
    ASSERT_EQ(server->admin({"read", "Codes"}, &out), 0) << out;
    auto codes = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(codes.is_object()) << out;
    EXPECT_EQ(static_cast<int>(codes.size()), stored);

    // Growing leaves in place (by 4 bytes each, up to the longest stamp) fills what room is left;
    // the growth that does not fit is refused, and that leaf keeps what it held.
    int grown = 0;
    // 23 leaves of 84 bytes leave 68 of the 2000 free, room for at most 17 growths of four bytes.
    // So one of the 23 must be refused, and the loop stops there with `grown` at that leaf.
    for (; grown < stored; ++grown) {
        const std::string path = fmt::format("Codes/AG{:04}/LastLogin", grown);
        std::string before, after;
        ASSERT_EQ(server->admin({"read", path}, &before), 0) << before;
        Answer a = post("/v1/database/set", {{"path", path}, {"value", std::string(64, 'g')}}, token);
        if (a.status == 200)
            continue;
        EXPECT_EQ(a.status, 403) << a.text;
        EXPECT_EQ(a.errorStatus(), "quota-exceeded");
        ASSERT_EQ(server->admin({"read", path}, &after), 0) << after;
        EXPECT_EQ(after, before);
        break;
    }
    EXPECT_LT(grown, stored) << "no growth was refused";
}

TEST_F(Quotas, ABurstOfRequestsGetsRetryAfter) {
    std::string token = verifiedAccount("fast@example.com", "fast one");
    int ok = 0, limited = 0;
    for (int i = 0; i < 30; ++i) {
        Answer a = post("/v1/database/read", {{"path", "HashValue"}}, token);
        ok += a.status == 200;
        if (a.status == 429) {
            ++limited;
            EXPECT_EQ(a.errorStatus(), "too-many-requests");
            EXPECT_GE(std::stoi(a.retryAfter), 1);
        }
    }
    EXPECT_GE(ok, 10);
    // Ten requests pass at once and five more for each second the loop runs, so staying under 20
    // assumes the thirty requests take less than two seconds.
    EXPECT_LT(ok, 20);
    EXPECT_EQ(ok + limited, 30);
}

}  // namespace
}  // namespace wiretest
