// The operators' console as an attacker meets it over HTTP, against a real rewards-server with the
// console on its own listener: players' hostile names, destinations and queries come back escaped on
// every page under a strict policy; a change without the session's CSRF token, or beyond the
// operator's role, is refused and changes nothing; the players' port knows no console route; and
// guessed sign-ins are throttled.
#include <gtest/gtest.h>

#include <httplib.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <signal.h>

#include <fmt/format.h>

#include "FunctionCaller.h"
#include "ServerProcess.h"
#include "backend/console/Totp.h"
#include "support/SelfSignedCertificate.h"

namespace wiretest {
namespace {

using nlohmann::json;

// Shared by the operators these tests set up, so sign-ins differ by email and code, and the
// guessing and forged-form tests can present a right password.
constexpr const char* operatorPassword = "the operators' long password";
const std::string env = "3f2e1d0c-b9a8-4765-8432-10fedcba9876";
// The first opens a tag from plain element text; the second first closes a quoted attribute and
// its tag, so it also tests places where a name is written into an attribute value.
const std::vector<std::string> hostileNames = {"<img src=x onerror=alert(1)>", "\"><script>alert(2)</script>"};
// The quotes put the markup in a quoted local part, so the text still has the shape of an address;
// the tests assert that the cash-out to it is accepted before they look for it.
const std::string hostileDestination = "\"<img src=x onerror=alert(3)>\"@example.com";
// Starts by closing a pre element, so text shown inside one would break out of it if written raw.
const std::string hostileReason = "</pre><script>alert(4)</script>";

// Builds a form body in the map's key order, with names and values percent-encoded so that a & or
// = inside a value cannot split a field: amount 5 and reason a&b give amount=5&reason=a%26b. An
// empty map gives an empty body.
std::string formEncoded(const std::map<std::string, std::string>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        out += httplib::detail::encode_query_param(name) + "=" + httplib::detail::encode_query_param(value);
    }
    return out;
}

// Answers an empty string when the first marker is missing, which callers take as not found. When
// only the closing marker is missing, the count passed to substr is huge and gets clamped, so the
// rest of the text comes back: console_pre=abc with no semicolon gives abc.
std::string between(const std::string& text, const std::string& before, const std::string& after) {
    auto start = text.find(before);
    if (start == std::string::npos)
        return {};
    start += before.size();
    return text.substr(start, text.find(after, start) - start);
}

// One browser's worth of the console: its cookie and the CSRF token of its pages.
struct Browser {
    // The client keeps the library's default of not following redirects, so a 303 reaches the
    // tests as a 303 and its Set-Cookie header can still be read.
    explicit Browser(int port) : client("127.0.0.1", port) { client.set_read_timeout(30, 0); }

    // Puts both cookies in one header, as in console_session=X; console_pre=Y, and sends no Cookie
    // header when neither is held. Tests assign the fields directly to play a browser with a
    // forged or outdated cookie.
    httplib::Headers cookies() const {
        std::string value;
        if (!cookie.empty())
            value = "console_session=" + cookie;
        if (!preCookie.empty())
            value += (value.empty() ? "" : "; ") + std::string("console_pre=") + preCookie;
        if (value.empty())
            return {};
        return {{"Cookie", value}};
    }

    // Looks at the first Set-Cookie header and keeps its value up to the first semicolon, without
    // attributes. A failed request, or a header for another cookie, leaves the held value as it
    // was; the session cookie is picked up in post().
    void keepCookies(const httplib::Result& res) {
        if (!res)
            return;
        auto set = res->get_header_value("Set-Cookie");
        if (set.rfind("console_pre=", 0) == 0)
            preCookie = between(set, "console_pre=", ";");
    }

    // Besides fetching, this loads the token that post() sends later, so a test visits a page with
    // a form before it posts. An error answer or a page without a form leaves the earlier token in
    // place.
    httplib::Result get(const std::string& path) {
        auto res = client.Get(path, cookies());
        keepCookies(res);
        if (res && res->status == 200) {
            // Matches the hidden field by its exact spelling, name first and value directly after;
            // a change of that markup would leave csrf unset and turn later posts into refusals.
            auto token = between(res->body, "name=\"csrf\" value=\"", "\"");
            if (!token.empty())
                csrf = token;
        }
        return res;
    }

    // The fields are taken by value so that adding the token does not alter the caller's map.
    // emplace does not replace a csrf field already given; tests that send a forged token, or
    // none, pass false for withCsrf.
    httplib::Result post(const std::string& path, std::map<std::string, std::string> fields, bool withCsrf = true) {
        if (withCsrf && !csrf.empty())
            fields.emplace("csrf", csrf);
        auto res = client.Post(path, cookies(), formEncoded(fields), "application/x-www-form-urlencoded");
        keepCookies(res);
        if (res) {
            auto set = res->get_header_value("Set-Cookie");
            // A new session cookie replaces the old one, and an emptied one leaves cookie empty,
            // so cookies() stops sending it. Either way the token is dropped, and post() adds none
            // until get() has read another page.
            if (set.rfind("console_session=", 0) == 0) {
                cookie = between(set, "console_session=", ";");
                setCookie = set;
                csrf.clear();  // the pages of the session carry their own
            }
        }
        return res;
    }

    httplib::Client client;
    std::string cookie;
    std::string setCookie;  // the header that set it
    std::string preCookie;  // before a session: what the sign-in and set-up forms are bound to
    std::string csrf;
};

// Gives each test a fresh directory and server process. Players are driven through the public port
// and operators through the console port, while admin() sets up and inspects state directly, so a
// refusal over HTTP can be checked against what is really stored.
class ConsoleAttack : public ::testing::Test {
  protected:
    void SetUp() override {
        server.start();
        // The console listens on port 0, so the real port is known only from the file the server
        // writes. If the file cannot be read, consolePort keeps its 0 and the assertion below
        // stops the test.
        std::ifstream(dir.path() / "console-port") >> consolePort;
        ASSERT_GT(consolePort, 0);
        // With a minimum of 1, the few coins of three spins are enough to cash out. The stored 1
        // is also the old value that the settings test later has to name.
        ASSERT_EQ(admin({"set-remote-value", env, "MINIMUM_WITHDRAW", "1"}), 0);
    }

    // Runs the server's admin command and answers its exit status, 0 being success; output goes to
    // a throwaway string when the caller wants none.
    int admin(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::string ignored;
        return server.admin(args, out ? out : &ignored);
    }

    // Computes the code for now plus offset seconds. With the usual thirty-second step, an offset
    // of 30 lands in the next step, so set-up and sign-in present codes of different steps. The
    // secret must be valid base32, since the decoded result is dereferenced unchecked.
    static std::string code(const std::string& secretBase32, std::int64_t offset = 0) {
        return backend::console::totpCode(*backend::console::base32Decode(secretBase32), std::time(nullptr) + offset);
    }

    // An operator set up from the link and signed in; answers their browser.
    Browser signedIn(const std::string& email, const std::string& role) {
        std::string out;
        EXPECT_EQ(admin({"create-operator", email, "--role", role}, &out), 0) << out;
        const std::string link = json::parse(out)["setupLink"];
        // Skips the six characters of token= and takes the rest of the link, which relies on the
        // token being the last parameter.
        const std::string token = link.substr(link.find("token=") + 6);
        Browser b(consolePort);
        // This visit yields three things the later steps need: the secret shown on the page, the
        // pre-session cookie and the form token bound to it.
        auto page = b.get("/console/setup?token=" + token);
        EXPECT_EQ(page->status, 200);
        const std::string secret = between(page->body, "id=\"secret\">", "<");
        auto done = b.post("/console/setup", {{"token", token}, {"password", operatorPassword}, {"code", code(secret)}});
        EXPECT_EQ(done->status, 303) << done->body;
        // The token read from the set-up page serves the sign-in form too, because the browser
        // still holds the same pre-session cookie.
        auto in = b.post("/console/sign-in",
                         {{"email", email}, {"password", operatorPassword}, {"code", code(secret, 30)}});
        EXPECT_EQ(in->status, 303) << in->body;
        EXPECT_FALSE(b.cookie.empty());
        // Kept by email so that a test can later work out a right code for an operator who is
        // already set up.
        secrets[email] = secret;
        // The browser comes back with a session but no form token, since post() cleared it at
        // sign-in; the caller has to get() a page before its first change.
        return b;
    }

    // A verified player with three spins' coins; answers the session token.
    std::string player(const std::string& email, const std::string& name) {
        Caller c(server.baseUrl());
        auto made = c.post("/v1/accounts", {{"email", email}, {"password", "secret12"}, {"displayName", name}});
        EXPECT_EQ(made.status, 200) << made.body.dump();
        EXPECT_EQ(admin({"mark-verified", email}), 0);
        const std::string token = made.body.value("token", "");
        // Each round is a chain: serving gives an ad id, completing that ad gives a token, and the
        // spin spends the token. It runs without waiting because the fixture sets the minimum
        // viewing time to 0.
        for (int i = 0; i < 3; ++i) {
            auto ad = c.call("adServe", {{"unit", "Rewarded_Android"}}, token);
            auto done = c.call("adComplete", {{"op", fmt::format("ad-{}", ++ops)}, {"adId", ad.body["adId"]}}, token);
            EXPECT_EQ(c.call("spinWheel", {{"op", fmt::format("spin-{}", ++ops)}, {"token", done.body["token"]}}, token)
                          .status,
                      200);
        }
        return token;
    }

    json wallet(const std::string& token) { return Caller(server.baseUrl()).call("wallet", json::object(), token).body; }

    // Cashes out the whole balance, echoing the server's own balance and ad count so that the
    // request agrees with its books. An accepted request has an amount in its answer, which the
    // tests assert.
    json cashOut(const std::string& token, const std::string& destination) {
        const json w = wallet(token);
        return Caller(server.baseUrl())
            .call("getsmth",
                  {{"op", fmt::format("cash-{}", ++ops)},
                   {"coins", w["balance"]},
                   {"email", destination},
                   {"adswatched", w["adsWatched"]},
                   {"extracoins", 0}},
                  token)
            .body;
    }

    // Console pages address a player by uid, while player() answers a session token; this asks the
    // players' API for the one belonging to the other.
    std::string uidOf(const std::string& token) {
        httplib::Client c("127.0.0.1", server.port());
        auto res = c.Get("/v1/accounts/me", {{"Authorization", "Bearer " + token}});
        return json::parse(res->body)["user"]["uid"];
    }

    // Shared by all players of a test so that operation names never repeat: one player uses ad-1,
    // spin-2 and so on up to spin-6, a second goes on to 12, and the next cash-out is cash-13.
    int ops = 0;
    int consolePort = 0;
    std::map<std::string, std::string> secrets;
    // Must stay declared before server: members are built in declaration order and the server's
    // settings use this path. Destruction runs the other way, so the server goes before its
    // directory.
    TempDir dir;
    ServerProcess server{dir.path(),
                         {{"seedEnvironments", {env}},
                          {"economy", {{"environmentId", env}, {"adMinimumViewMs", 0}}},
                          {"console", {{"listen", "127.0.0.1:0"}, {"portFile", (dir.path() / "console-port").string()}}}}};
};

TEST_F(ConsoleAttack, HostileTextsShowEscapedOnEveryPageUnderAStrictPolicy) {
    const std::string img = player("img@example.com", hostileNames[0]);
    const std::string script = player("script@example.com", hostileNames[1]);
    // These assertions matter for what follows: had the hostile texts been turned away here, the
    // pages would have nothing to escape and the checks below would pass for nothing.
    ASSERT_TRUE(cashOut(img, hostileDestination).contains("amount"));
    ASSERT_TRUE(cashOut(script, "plain@example.com").contains("amount"));
    Browser olga = signedIn("olga@ops.example", "admin");
    // Fetched first for its form token, which the adjustment on the next line needs.
    ASSERT_EQ(olga.get("/console/player?uid=" + uidOf(img))->status, 200);
    ASSERT_EQ(olga.post("/console/player/adjust", {{"uid", uidOf(img)}, {"amount", "5"}, {"reason", hostileReason}})->status,
              303);

    // Hostile text arrives by two roads: stored, as names, destination and reason, and straight
    // from the query, as in the search, the sign-in notice and the set-up token. Query values are
    // encoded so that they reach the page whole.
    const std::vector<std::string> pages = {
        "/console/payouts",
        "/console/player?uid=" + uidOf(img),
        "/console/player?uid=" + uidOf(script),
        "/console/player/draws?uid=" + uidOf(img),
        "/console/player/draws?uid=" + httplib::detail::encode_query_param(hostileNames[1]),
        "/console/players?q=" + httplib::detail::encode_query_param(hostileNames[1]),
        "/console/players?q=" + httplib::detail::encode_query_param(hostileNames[0]),
        "/console/audit",
        "/console/remote",
        "/console/health",
        "/console/operators",
        "/console/sign-in?done=" + httplib::detail::encode_query_param(hostileNames[1]),
        "/console/setup?token=" + httplib::detail::encode_query_param(hostileNames[0]),
    };
    // The status is deliberately not checked: a page that answers with an error must escape its
    // text and carry the same headers.
    for (const auto& path : pages) {
        SCOPED_TRACE(path);
        auto res = olga.get(path);
        ASSERT_TRUE(res);
        // Escaped text has &lt; and &gt; where these fragments have brackets, so only raw markup
        // matches. Looking for a script tag followed by alert lets the console's own script tags
        // pass.
        for (const char* raw : {"<img", "<script>alert", "onerror=alert(1)>", "\"><script>"})
            EXPECT_EQ(res->body.find(raw), std::string::npos) << raw;
        const std::string policy = res->get_header_value("Content-Security-Policy");
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
        // One search covers both unsafe-inline and unsafe-eval, in whichever directive they might
        // appear.
        EXPECT_EQ(policy.find("unsafe"), std::string::npos);
        EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    }
    // Shown, as text.
    const std::string payouts = olga.get("/console/payouts")->body;
    // A page that silently dropped the texts would also pass the loop above; these checks show
    // that they are displayed, in escaped form.
    EXPECT_NE(payouts.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(payouts.find("&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(payouts.find("&quot;&lt;img src=x onerror=alert(3)&gt;&quot;@example.com"), std::string::npos);
    EXPECT_NE(olga.get("/console/audit")->body.find("&lt;/pre&gt;&lt;script&gt;alert(4)"), std::string::npos);
}

TEST_F(ConsoleAttack, ChangesNeedTheSessionsTokenAndTheRight) {
    const std::string pia = player("pia@example.com", "Pia");
    const std::string piaUid = uidOf(pia);
    // Read before the cash-out takes the balance to 0, so that the refund after the rejection can
    // be compared with it.
    const std::int64_t balance = wallet(pia)["balance"];
    ASSERT_TRUE(cashOut(pia, "pia-dest@example.com").contains("amount"));
    Browser olga = signedIn("olga@ops.example", "admin");
    Browser rita = signedIn("rita@ops.example", "reviewer");
    // Loads each operator's form token; without these visits the later posts would be refused for
    // a missing token and prove nothing about roles.
    ASSERT_EQ(olga.get("/console/remote")->status, 200);
    ASSERT_EQ(rita.get("/console/payouts")->status, 200);

    const std::map<std::string, std::string> adjust = {{"uid", piaUid}, {"amount", "1000"}, {"reason", "forged"}};
    // No token, a wrong one, another session's: refused.
    EXPECT_EQ(olga.post("/console/player/adjust", adjust, false)->status, 403);
    auto forged = adjust;
    forged["csrf"] = std::string(64, 'a');
    EXPECT_EQ(olga.post("/console/player/adjust", forged, false)->status, 403);
    // A genuine token, but of another live session: being well formed and current is not enough,
    // it has to belong to the cookie sent with it.
    forged["csrf"] = rita.csrf;
    EXPECT_EQ(olga.post("/console/player/adjust", forged, false)->status, 403);
    // No session at all: refused, and no redirect to follow into a change.
    Browser stranger(consolePort);
    // Holds a valid token but no cookie, and gets 401 where a session with a bad token gets 403.
    stranger.csrf = olga.csrf;
    EXPECT_EQ(stranger.post("/console/player/adjust", adjust)->status, 401);
    // The cash-out emptied the wallet, so a single forged adjustment that got through would show
    // as 1000.
    EXPECT_EQ(wallet(pia)["balance"], 0);

    // The reviewer decides payouts but changes no setting and no books.
    std::string out;
    // These posts carry the reviewer's own valid token, so the 403 can only come from the role.
    EXPECT_EQ(rita.post("/console/remote/set", {{"environment", env}, {"key", "MINIMUM_WITHDRAW"}, {"value", "7"},
                                                 {"old", "1"}})
                  ->status,
              403);
    EXPECT_EQ(rita.post("/console/remote/confirm", {{"environment", env}, {"key", "MINIMUM_WITHDRAW"}, {"value", "7"}})
                  ->status,
              403);
    EXPECT_EQ(rita.post("/console/player/adjust", adjust)->status, 403);
    EXPECT_EQ(rita.post("/console/operators/create", {{"email", "eve@ops.example"}, {"role", "admin"}})->status, 403);
    ASSERT_EQ(admin({"remote-values", env}, &out), 0);
    EXPECT_EQ(json::parse(out)["MINIMUM_WITHDRAW"], 1);
    ASSERT_EQ(admin({"payouts"}, &out), 0);
    const std::int64_t id = json::parse(out)[0]["id"];
    EXPECT_EQ(rita.post("/console/payouts/reject", {{"id", std::to_string(id)}, {"reason", "terms-breach"}})->status,
              303);
    // Rejecting the payout returns its coins in full, which also shows that the reviewer's right
    // to decide payouts works.
    EXPECT_EQ(wallet(pia)["balance"], balance);

    // The admin's change with the token goes through; a stale confirmation (the old value moved) does not.
    EXPECT_EQ(olga.post("/console/remote/set", {{"environment", env}, {"key", "MINIMUM_WITHDRAW"}, {"value", "9"},
                                                 {"old", "5"}})
                  ->status,
              409);
    // The stored value is still 1, so the form that names 5 as the old value got 409, and this
    // one, naming 1, is applied.
    EXPECT_EQ(olga.post("/console/remote/set", {{"environment", env}, {"key", "MINIMUM_WITHDRAW"}, {"value", "9"},
                                                 {"old", "1"}})
                  ->status,
              303);
    ASSERT_EQ(admin({"audit"}, &out), 0);
    const json log = json::parse(out);
    ASSERT_GE(log.size(), 2u);
    // The log lists the newest entry first: the admin's change came after the reviewer's
    // rejection. The actor is the signed-in operator, not the command line that set the same key
    // in SetUp.
    EXPECT_EQ(log[0]["action"], "set-remote-value");
    EXPECT_EQ(log[0]["actor"], "operator:olga@ops.example");
    EXPECT_EQ(log[1]["action"], "reject");
    EXPECT_EQ(log[1]["actor"], "operator:rita@ops.example");

    // An admin makes an operator on the console; the link names the console.
    auto made = olga.post("/console/operators/create", {{"email", "nick@ops.example"}, {"role", "support"}});
    // A page rather than a redirect, because the body has to show the new operator's link.
    ASSERT_EQ(made->status, 200);
    EXPECT_NE(made->body.find(fmt::format("http://127.0.0.1:{}/console/setup?token=", consolePort)), std::string::npos);
    ASSERT_EQ(admin({"operators"}, &out), 0);
    EXPECT_NE(out.find("nick@ops.example"), std::string::npos);

    // Signed out, the cookie is worthless.
    const std::string old = olga.cookie;
    EXPECT_EQ(olga.post("/console/sign-out", {})->status, 303);
    olga.cookie = old;
    EXPECT_EQ(olga.get("/console/payouts")->status, 303);
}

TEST_F(ConsoleAttack, ThePlayersPortHasNoConsoleAndGuessesAreThrottled) {
    Browser olga = signedIn("olga@ops.example", "admin");
    httplib::Client players("127.0.0.1", server.port());
    // Sent with a live admin session, so a 404 shows that the routes are absent from this port,
    // not merely closed to strangers.
    for (const char* path : {"/console", "/console/sign-in", "/console/payouts", "/console/audit",
                             "/console/static/console.js", "/console/setup"}) {
        SCOPED_TRACE(path);
        auto got = players.Get(path, {{"Cookie", "console_session=" + olga.cookie}});
        EXPECT_EQ(got->status, 404);
        auto posted = players.Post(path, {{"Cookie", "console_session=" + olga.cookie}}, "csrf=" + olga.csrf,
                                   "application/x-www-form-urlencoded");
        EXPECT_EQ(posted->status, 404);
    }
    // Nor the console's listener the players' API.
    httplib::Client console("127.0.0.1", consolePort);
    EXPECT_EQ(console.Post("/v1/accounts", "{}", "application/json")->status, 404);
    EXPECT_EQ(console.Get("/metrics")->status, 404);

    // The cookie says how it may travel.
    const std::string& cookie = olga.setCookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    // 28800 seconds are eight hours.
    EXPECT_NE(cookie.find("Max-Age=28800"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);  // plain HTTP on loopback here

    // Guesses of the code (the password known) and of the password are throttled.
    Browser guesser(consolePort);
    // Supplies the pre-session cookie and form token; without them each guess would be refused
    // with 403 before it counted.
    ASSERT_EQ(guesser.get("/console/sign-in")->status, 200);
    int refusedAt = 0;
    // Stops at the first 429. Guesses 000001 to 000005 are answered 401 and the sixth is
    // throttled, so refusedAt ends at 6; a value of 0 would mean that no guess was held back.
    for (int i = 1; i <= 8 && !refusedAt; ++i) {
        auto res = guesser.post("/console/sign-in", {{"email", "olga@ops.example"}, {"password", operatorPassword},
                                                     {"code", fmt::format("{:06}", i)}});
        if (res->status == 429) {
            refusedAt = i;
            EXPECT_FALSE(res->get_header_value("Retry-After").empty());
        } else {
            EXPECT_EQ(res->status, 401);
        }
    }
    EXPECT_EQ(refusedAt, 6);
    // While the throttle holds, even the right password and code get 429 and no session, so the
    // answer does not tell a right guess from a wrong one.
    auto right = guesser.post("/console/sign-in", {{"email", "olga@ops.example"}, {"password", operatorPassword},
                                                   {"code", code(secrets["olga@ops.example"])}});
    EXPECT_EQ(right->status, 429);
    EXPECT_TRUE(guesser.cookie.empty());
}

// Login CSRF: another site's page can post the sign-in and set-up forms from an operator's
// browser, but cannot read or set the browser's pre-session cookie, so without the token bound to
// that cookie neither form does anything (no session, no guess counted, the link still good).
TEST_F(ConsoleAttack, TheSignInAndSetUpFormsNeedTheTokenOfTheBrowsersOwnCookie) {
    std::string out;
    ASSERT_EQ(admin({"create-operator", "vera@ops.example", "--role", "support"}, &out), 0) << out;
    const std::string link = json::parse(out)["setupLink"];
    const std::string token = link.substr(link.find("token=") + 6);

    Browser victim(consolePort);
    auto page = victim.get("/console/setup?token=" + token);
    ASSERT_EQ(page->status, 200);
    const std::string secret = between(page->body, "id=\"secret\">", "<");
    EXPECT_NE(page->get_header_value("Set-Cookie").find("HttpOnly; SameSite=Strict"), std::string::npos);
    const std::string victimCsrf = victim.csrf;
    ASSERT_FALSE(victimCsrf.empty());

    // The attacker's own pair, from their own visit.
    Browser attacker(consolePort);
    ASSERT_EQ(attacker.get("/console/sign-in")->status, 200);
    // If two visits shared a token, the forged cases below would be presenting the right one.
    ASSERT_NE(attacker.csrf, victimCsrf);

    const std::map<std::string, std::string> setUp = {
        {"token", token}, {"password", operatorPassword}, {"code", code(secret)}};
    struct Forged {
        const char* name;
        std::string cookie;  // the pre-session cookie the victim's browser sends
        std::string csrf;    // the field in the posted form
    };
    // Covers the ways a cookie and token can fail to match: both missing, one missing, each
    // genuine but from different visits, the cookie's value repeated as the token, and an invented
    // cookie beside a real token.
    const std::vector<Forged> forged = {
        {"neither", "", ""},
        {"the attacker's token, no cookie", "", attacker.csrf},
        {"the attacker's token beside the victim's cookie", victim.preCookie, attacker.csrf},
        {"the cookie's value as the token", victim.preCookie, victim.preCookie},
        {"a cookie of the attacker's choosing", std::string(43, 'A'), attacker.csrf},
    };
    for (const auto& f : forged) {
        SCOPED_TRACE(f.name);
        // A fresh browser for each case, so that no cookie or token from the previous answer leaks
        // into the next.
        Browser b(consolePort);
        b.preCookie = f.cookie;
        b.csrf = f.csrf;
        auto done = b.post("/console/setup", setUp, !f.csrf.empty());
        EXPECT_EQ(done->status, 403);
        EXPECT_NE(done->body.find("stale"), std::string::npos);
    }
    // The link is still good for the operator's own browser.
    ASSERT_EQ(victim.post("/console/setup", setUp)->status, 303);

    // Now the operator's real credentials, posted by another site's form: refused before they are
    // even looked at, so no session and no guess.
    const std::map<std::string, std::string> signIn = {
        {"email", "vera@ops.example"}, {"password", operatorPassword}, {"code", code(secret, 30)}};
    for (const auto& f : forged) {
        SCOPED_TRACE(f.name);
        Browser b(consolePort);
        b.preCookie = f.cookie;
        b.csrf = f.csrf;
        auto in = b.post("/console/sign-in", signIn, !f.csrf.empty());
        EXPECT_EQ(in->status, 403);
        EXPECT_TRUE(b.cookie.empty());
        // The page answered carries a fresh form the operator can use.
        EXPECT_NE(in->body.find("name=\"csrf\""), std::string::npos);
    }
    auto in = victim.post("/console/sign-in", signIn);
    EXPECT_EQ(in->status, 303) << in->body;
    EXPECT_FALSE(victim.cookie.empty());
    ASSERT_EQ(admin({"audit"}, &out), 0);
    int signIns = 0;
    for (const auto& e : json::parse(out))
        signIns += e["action"] == "sign-in";
    // One entry, from the operator's own browser; the forged posts, though they carried right
    // credentials, left none.
    EXPECT_EQ(signIns, 1) << out;
}

// The console's requests are counted apart from the players': an alert on the players' error rate
// or latency does not move with an operator's pages.
TEST_F(ConsoleAttack, ConsoleRequestsAreCountedApartFromThePlayers) {
    Browser olga = signedIn("olga@ops.example", "admin");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(olga.get("/console/payouts")->status, 200);
    ASSERT_EQ(olga.get("/console/no-such-page")->status, 404);
    httplib::Client players("127.0.0.1", server.port());
    auto metrics = players.Get("/metrics");
    ASSERT_EQ(metrics->status, 200);
    const std::string& text = metrics->body;
    // The trailing newline pins the count to exactly 3, one for each visit in the loop.
    EXPECT_NE(text.find("rewards_console_requests_total{route=\"/console/payouts\",status=\"200\"} 3\n"),
              std::string::npos)
        << text;
    // The sign-in made inside signedIn().
    EXPECT_NE(text.find("rewards_console_requests_total{route=\"/console/sign-in\",status=\"303\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("rewards_console_request_seconds_count{route=\"/console/payouts\"} 3\n"), std::string::npos);
    // An unknown path is counted under a fixed label instead of its own text, so made-up addresses
    // do not add series.
    EXPECT_NE(text.find("rewards_console_requests_total{route=\"unmatched\",status=\"404\"} 1\n"), std::string::npos);
    // Nothing of the console in the players' series.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("rewards_http_request", 0) == 0) {
            EXPECT_EQ(line.find("/console"), std::string::npos) << line;
        }
}

// Over HTTPS the session cookie is only sent back over HTTPS.
TEST(ConsoleTls, OverHttpsTheSessionCookieIsSecure) {
    TempDir dir;
    const auto cert = dir.path() / "cert.pem";
    const auto key = dir.path() / "key.pem";
    // The server is given these paths at start, so the files have to exist before it runs.
    testsupport::writeSelfSignedCertificate(cert, key);
    const auto portFile = dir.path() / "console-port";
    ServerProcess server(dir.path(), {{"console",
                                       {{"listen", "127.0.0.1:0"},
                                        {"portFile", portFile.string()},
                                        {"tlsCertFile", cert.string()},
                                        {"tlsKeyFile", key.string()}}}});
    server.start();
    int port = 0;
    std::ifstream(portFile) >> port;
    std::string out;
    ASSERT_EQ(server.admin({"create-operator", "tess@ops.example", "--role", "reviewer"}, &out), 0) << out;
    const std::string link = json::parse(out)["setupLink"];
    // rfind with position 0 tests for a prefix: the link must begin with https and the port
    // actually taken.
    ASSERT_EQ(link.rfind(fmt::format("https://127.0.0.1:{}/console/setup?token=", port), 0), 0u) << link;
    const std::string token = link.substr(link.find("token=") + 6);

    // Browser wraps a plain HTTP client, so this test carries the cookies and the form token by
    // hand.
    httplib::SSLClient client("127.0.0.1", port);
    // A self-signed certificate is its own issuer, so naming it as the authority lets verification
    // stay on.
    client.set_ca_cert_path(cert.string());
    client.enable_server_certificate_verification(true);
    auto page = client.Get("/console/setup?token=" + token);
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    const std::string secret = between(page->body, "id=\"secret\">", "<");
    const std::string preCookie = page->get_header_value("Set-Cookie");
    EXPECT_NE(preCookie.find("; Secure"), std::string::npos) << preCookie;
    const httplib::Headers pre = {{"Cookie", "console_pre=" + between(preCookie, "console_pre=", ";")}};
    const std::string csrf = between(page->body, "name=\"csrf\" value=\"", "\"");
    auto code = [&](std::int64_t offset) {
        return backend::console::totpCode(*backend::console::base32Decode(secret), std::time(nullptr) + offset);
    };
    ASSERT_EQ(client.Post("/console/setup", pre,
                          formEncoded({{"token", token}, {"password", operatorPassword}, {"code", code(0)}, {"csrf", csrf}}),
                          "application/x-www-form-urlencoded")
                  ->status,
              303);
    auto in = client.Post("/console/sign-in", pre,
                          formEncoded({{"email", "tess@ops.example"}, {"password", operatorPassword}, {"code", code(30)},
                                       {"csrf", csrf}}),
                          "application/x-www-form-urlencoded");
    ASSERT_EQ(in->status, 303) << in->body;
    const std::string cookie = in->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;

    // A renewed certificate under the same names serves new connections after SIGHUP.
    const auto old = dir.path() / "old-cert.pem";
    // Copied first, because the next line overwrites the certificate in place and the old one is
    // needed for the last check.
    std::filesystem::copy_file(cert, old);
    testsupport::writeSelfSignedCertificate(cert, key);
    ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
    // Opens a new connection each time, since one already open would keep the certificate of its
    // handshake. The result is true when an answer arrives, whatever its status, so it speaks for
    // the handshake alone.
    auto trusts = [&](const std::filesystem::path& ca) {
        httplib::SSLClient c("127.0.0.1", port);
        c.set_ca_cert_path(ca.string());
        c.enable_server_certificate_verification(true);
        return static_cast<bool>(c.Get("/console/sign-in"));
    };
    bool renewed = false;
    // The signal is handled in another process at its own time, so this polls up to 100 times with
    // 50 ms between tries, about five seconds of waiting at most.
    for (int i = 0; i < 100 && !renewed; ++i) {
        renewed = trusts(cert);
        if (!renewed)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(renewed);
    // Shows that the old certificate was really replaced; the check above alone would not tell if
    // it were still accepted.
    EXPECT_FALSE(trusts(old));
}

}  // namespace
}  // namespace wiretest
