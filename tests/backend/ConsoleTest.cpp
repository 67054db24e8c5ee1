// The operators' console below its pages: operators set up from their one-time link, sign-in with
// a password and a second factor, sessions that any instance sees, rights by role, and the audit
// log every operator action writes, from the console and the shell alike. Runs on every storage
// engine.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "TestService.h"
#include "backend/admin/Admin.h"
#include "backend/console/Console.h"
#include "backend/console/Totp.h"
#include "backend/storage/PostgresDb.h"
#include "backend/storage/SqliteDb.h"

namespace backend::test {
namespace {

using nlohmann::json;
using console::Right;

constexpr const char* password = "a long operator password";

class ConsoleTest : public ServiceTest {
  protected:
    console::Console& con() { return service->console(); }

    std::string secretOf(const std::string& link) {
        return *console::base32Decode(con().setupOf(link).secretBase32);
    }
    std::string codeAt(const std::string& secret, std::int64_t offsetSeconds = 0) {
        return console::totpCode(secret, clock.millis / 1000 + offsetSeconds);
    }

    // A set-up operator; answers the secret of their authenticator.
    std::string operatorWith(const std::string& email, const std::string& role) {
        const std::string link = con().createOperator(email, role, "shell:test");
        const std::string secret = secretOf(link);
        con().completeSetup(link, password, codeAt(secret), "10.0.0.1");
        clock.advanceSeconds(30);  // the set-up used this step's code
        return secret;
    }

    std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (const auto& e : con().audit(0, 100))
            out.insert(out.begin(), e.action);  // oldest first
        return out;
    }
};

TEST_F(ConsoleTest, ASetUpOperatorSignsInWithACodeThatWorksOnce) {
    const std::string link = con().createOperator("Olga@Ops.example", "admin", "shell:root");
    EXPECT_EQ(errorOf([&] { con().createOperator("olga@ops.example", "support", "shell:root"); }),
              ErrorKind::AlreadyExists);
    EXPECT_EQ(errorOf([&] { con().createOperator("nobody", "support", "shell:root"); }), ErrorKind::InvalidArgument);
    EXPECT_EQ(errorOf([&] { con().createOperator("x@ops.example", "root", "shell:root"); }),
              ErrorKind::InvalidArgument);
    // Not set up yet: no password, so no sign-in.
    EXPECT_EQ(errorOf([&] { con().signIn("olga@ops.example", "", "000000", "10.0.0.1"); }),
              ErrorKind::Unauthenticated);

    const auto view = con().setupOf(link);
    EXPECT_EQ(view.email, "Olga@Ops.example");
    EXPECT_NE(view.otpauthUri.find("secret=" + view.secretBase32), std::string::npos);
    const std::string secret = *console::base32Decode(view.secretBase32);
    // A wrong code or a short password leaves the link usable.
    EXPECT_EQ(errorOf([&] { con().completeSetup(link, password, codeAt(secret, 300), "10.0.0.1"); }),
              ErrorKind::Unauthenticated);
    EXPECT_EQ(errorOf([&] { con().completeSetup(link, "short", codeAt(secret), "10.0.0.1"); }),
              ErrorKind::InvalidArgument);
    con().completeSetup(link, password, codeAt(secret), "10.0.0.1");
    EXPECT_EQ(errorOf([&] { con().setupOf(link); }), ErrorKind::NotFound);
    EXPECT_EQ(errorOf([&] { con().completeSetup(link, password, codeAt(secret), "10.0.0.1"); }),
              ErrorKind::NotFound);

    // The set-up's code is used; the next step's (within the window) signs in, once.
    EXPECT_EQ(errorOf([&] { con().signIn("olga@ops.example", password, codeAt(secret), "10.0.0.1"); }),
              ErrorKind::Unauthenticated);
    const std::string next = codeAt(secret, 30);
    auto session = con().signIn("OLGA@ops.example", password, next, "10.0.0.1");
    EXPECT_EQ(errorOf([&] { con().signIn("olga@ops.example", password, next, "10.0.0.2"); }),
              ErrorKind::Unauthenticated);
    EXPECT_EQ(errorOf([&] { con().signIn("olga@ops.example", "wrong password!!", codeAt(secret, 60), "10.0.0.1"); }),
              ErrorKind::Unauthenticated);
    auto who = con().session(session.token);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->email, "Olga@Ops.example");
    EXPECT_EQ(who->role, "admin");
    EXPECT_FALSE(con().session(session.token + "x"));
    EXPECT_NE(console::Console::csrfTokenOf(session.token), console::Console::csrfTokenOf(session.token + "x"));

    con().signOut(session.token);
    EXPECT_FALSE(con().session(session.token));
    EXPECT_EQ(actions(), (std::vector<std::string>{"create-operator", "operator-set-up", "sign-in"}));
}

TEST_F(ConsoleTest, SessionsExpireEndWhenDisabledAndHoldAtEveryInstance) {
    const std::string secret = operatorWith("sam@ops.example", "support");
    auto session = con().signIn("sam@ops.example", password, codeAt(secret), "10.0.0.1");

    // Another instance on the same storage knows the session.
    Service other(testConfig(dir.path(), clock));
    EXPECT_TRUE(other.console().session(session.token));

    clock.advanceSeconds(8 * 3600 - 1);
    EXPECT_TRUE(con().session(session.token));
    clock.advanceSeconds(1);
    EXPECT_FALSE(con().session(session.token));

    clock.advanceSeconds(30);
    auto again = other.console().signIn("sam@ops.example", password, codeAt(secret), "10.0.0.1");
    con().setOperatorDisabled("sam@ops.example", true, "shell:root");
    EXPECT_FALSE(other.console().session(again.token));
    clock.advanceSeconds(30);
    EXPECT_EQ(errorOf([&] { con().signIn("sam@ops.example", password, codeAt(secret), "10.0.0.1"); }),
              ErrorKind::Unauthenticated);

    // A new link replaces password and secret; the old ones no longer sign in.
    con().setOperatorDisabled("sam@ops.example", false, "shell:root");
    const std::string link = con().resetOperator("sam@ops.example", "shell:root");
    clock.advanceSeconds(30);
    EXPECT_EQ(errorOf([&] { con().signIn("sam@ops.example", password, codeAt(secret), "10.0.0.1"); }),
              ErrorKind::Unauthenticated);
    EXPECT_NE(secretOf(link), secret);

    // An unused link expires.
    const std::string late = con().createOperator("late@ops.example", "reviewer", "shell:root");
    clock.advanceSeconds(24 * 3600);
    EXPECT_EQ(errorOf([&] { con().setupOf(late); }), ErrorKind::NotFound);
}

TEST_F(ConsoleTest, TheSecondFactorsSecretIsStoredSealedUnderTheKeyFile) {
    const std::string link = con().createOperator("kim@ops.example", "admin", "shell:root");
    const std::string shown = con().setupOf(link).secretBase32;
    EXPECT_EQ(con().operators().at(0).totpSecret.find(shown), std::string::npos);
    const std::string secret = secretOf(link);
    con().completeSetup(link, password, codeAt(secret), "10.0.0.1");
    clock.advanceSeconds(30);

    // An instance with another key file cannot check codes from a copy of the database.
    auto config = testConfig(dir.path(), clock);
    config.signingKeyFile = dir.path() / "another-key.pem";
    Service other(config);
    EXPECT_EQ(errorOf([&] { other.console().signIn("kim@ops.example", password, codeAt(secret), "10.0.0.1"); }),
              ErrorKind::Unauthenticated);
    EXPECT_NO_THROW(con().signIn("kim@ops.example", password, codeAt(secret), "10.0.0.1"));
}

TEST_F(ConsoleTest, GuessesAreThrottledLikePlayersPasswords) {
    const std::string secret = operatorWith("gus@ops.example", "reviewer");
    // Wrong codes with the right password count as failed guesses, as wrong passwords do.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(errorOf([&] { con().signIn("gus@ops.example", password, "000000", "10.0.0.9"); }),
                  ErrorKind::Unauthenticated);
    EXPECT_EQ(errorOf([&] { con().signIn("gus@ops.example", password, codeAt(secret), "10.0.0.9"); }),
              ErrorKind::TooManyRequests);
    // The owner elsewhere is not slowed.
    EXPECT_NO_THROW(con().signIn("gus@ops.example", password, codeAt(secret), "10.0.0.1"));

    // Guessing a set-up link's code is throttled too.
    const std::string link = con().createOperator("new@ops.example", "reviewer", "shell:root");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(errorOf([&] { con().completeSetup(link, password, "000000", "10.0.0.9"); }),
                  ErrorKind::Unauthenticated);
    EXPECT_EQ(errorOf([&] { con().completeSetup(link, password, codeAt(secretOf(link)), "10.0.0.9"); }),
              ErrorKind::TooManyRequests);
}

TEST_F(ConsoleTest, RightsByRole) {
    struct Case {
        const char* role;
        bool decide, adjust, settings, operators;
    };
    for (const Case& c : {Case{"reviewer", true, false, false, false}, Case{"support", false, true, false, false},
                          Case{"admin", true, true, true, true}, Case{"root", false, false, false, false}}) {
        SCOPED_TRACE(c.role);
        EXPECT_EQ(console::roleMay(c.role, Right::DecidePayouts), c.decide);
        EXPECT_EQ(console::roleMay(c.role, Right::AdjustBooks), c.adjust);
        EXPECT_EQ(console::roleMay(c.role, Right::ChangeSettings), c.settings);
        EXPECT_EQ(console::roleMay(c.role, Right::ManageOperators), c.operators);
    }
}

TEST_F(ConsoleTest, EveryOperatorActionIsRecordedWithItsStateBeforeAndAfter) {
    Session player = verifiedPlayer("pia@play.example");
    const std::string uid = player.user.uid;
    auto admin = con().adminAs("operator:olga@ops.example");

    admin->adjust("pia@play.example", 700, "goodwill");
    admin->adjust("pia@play.example", -200, "correction");
    EXPECT_THROW(admin->adjust("pia@play.example", -10'000, "too much"), ServiceError);
    admin->setRemoteValue("env-1", "MINIMUM_WITHDRAW", 5000);
    admin->setRemoteValue("env-1", "MINIMUM_WITHDRAW", 6000);
    admin->clearFlag("pia@play.example");
    admin->setSalt("a new salt that must not be logged");
    // The shell's commands go through the same operations and land in the same log.
    con().adminAs("shell:root")->adjust("pia@play.example", 1, "from the shell");

    auto log = con().audit(0, 100);
    ASSERT_EQ(log.size(), 7u);  // the refused adjustment changed nothing and is not recorded
    std::reverse(log.begin(), log.end());
    auto at = [&](std::size_t i) {
        return std::tuple{log[i].actor, log[i].action, log[i].target, json::parse(log[i].beforeJson),
                          json::parse(log[i].afterJson)};
    };
    const std::string actor = "operator:olga@ops.example";
    const std::string target = "player:" + uid;
    EXPECT_EQ(at(0), std::tuple(actor, "adjust", target, json{{"balance", 0}},
                                json{{"balance", 700}, {"amount", 700}, {"reason", "goodwill"},
                                     {"entry", json::parse(log[0].afterJson)["entry"]}}));
    EXPECT_EQ(json::parse(log[1].beforeJson)["balance"], 700);
    EXPECT_EQ(json::parse(log[1].afterJson)["balance"], 500);
    // An environment never set answers the built-in value as its old one.
    EXPECT_EQ(at(2), std::tuple(actor, "set-remote-value", "remote:env-1/MINIMUM_WITHDRAW", json(10000), json(5000)));
    EXPECT_EQ(at(3), std::tuple(actor, "set-remote-value", "remote:env-1/MINIMUM_WITHDRAW", json(5000), json(6000)));
    EXPECT_EQ(at(4), std::tuple(actor, "clear-flag", target, json{{"flagged", false}}, json{{"flagged", false}}));
    EXPECT_EQ(log[5].action, "set-salt");
    EXPECT_EQ(log[5].afterJson.find("a new salt"), std::string::npos);
    EXPECT_EQ(log[6].actor, "shell:root");

    // Pages of the log, newest first.
    auto page = con().audit(0, 3);
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0].actor, "shell:root");
    auto older = con().audit(page.back().id, 100);
    ASSERT_EQ(older.size(), 4u);
    EXPECT_LT(older.front().id, page.back().id);
}

// Makes the database itself refuse new rows of `table` (as a failing disk or a lost session would,
// in the middle of the transaction), or accept them again.
void refuseInserts(const std::filesystem::path& dataDir, const std::string& table, bool refuse) {
    const std::string trigger = "test_refuse_" + table;
    if (storageForTests()) {
        storage::PostgresConnection db(storageForTests()(dataDir));
        const std::string sql =
            refuse ? "CREATE OR REPLACE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS "
                     "$$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$; CREATE TRIGGER " +
                         trigger + " BEFORE INSERT ON " + table + " FOR EACH ROW EXECUTE FUNCTION test_refuse()"
                   : "DROP TRIGGER " + trigger + " ON " + table;
        db.exec(sql.c_str());
    } else {
        storage::SqliteConnection db((dataDir / "backend.sqlite3").string());
        const std::string sql = refuse ? "CREATE TRIGGER " + trigger + " BEFORE INSERT ON " + table +
                                             " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"
                                       : "DROP TRIGGER " + trigger;
        db.exec(sql.c_str());
    }
}

// An operator's change and its audit entry are one transaction: when the entry cannot be written
// the change is not made, and a change that fails leaves no entry, from the console and the shell
// alike.
TEST_F(ConsoleTest, AChangeAndItsAuditEntryCommitTogetherOrNotAtAll) {
    Session player = newPlayer("pia@play.example");
    const std::string email = "pia@play.example";
    auto admin = con().adminAs("operator:olga@ops.example");
    admin->adjust(email, 500, "start");
    const std::size_t entries = con().audit(0, 100).size();
    auto balance = [&] { return service->admin().ledger(email)["balance"].get<std::int64_t>(); };

    refuseInserts(dir.path(), "audit_log", true);
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool()> unchanged;
    };
    const std::vector<Case> cases = {
        {"adjust", [&] { admin->adjust(email, 70, "goodwill"); }, [&] { return balance() == 500; }},
        {"adjust from the shell", [&] { con().adminAs("shell:root")->adjust(email, -70, "x"); },
         [&] { return balance() == 500; }},
        {"set-remote-value", [&] { admin->setRemoteValue("env-1", "MINIMUM_WITHDRAW", 5000); },
         [&] { return admin->remoteValues("env-1").at("MINIMUM_WITHDRAW") == 10000; }},
        {"mark-verified", [&] { admin->markEmailVerified(email); },
         [&] { return !service->admin().ledger(email).is_null() && !con().playerSummary(player.user.uid)["verified"]; }},
        {"delete-account", [&] { admin->deleteAccount(email); },
         [&] { return con().findPlayer(email).has_value(); }},
        {"create-operator", [&] { con().createOperator("otto@ops.example", "support", "shell:root"); },
         [&] { return con().operators().empty(); }},
    };
    for (const auto& c : cases) {
        EXPECT_ANY_THROW(c.change()) << c.name;
        EXPECT_TRUE(c.unchanged()) << c.name << " was made without its audit entry";
    }
    refuseInserts(dir.path(), "audit_log", false);
    EXPECT_EQ(con().audit(0, 100).size(), entries);

    // The change's own write fails after the entry's was prepared: neither is kept.
    refuseInserts(dir.path(), "ledger", true);
    EXPECT_ANY_THROW(admin->adjust(email, 70, "goodwill"));
    refuseInserts(dir.path(), "ledger", false);
    EXPECT_EQ(balance(), 500);
    EXPECT_EQ(con().audit(0, 100).size(), entries);

    admin->adjust(email, 70, "goodwill");
    EXPECT_EQ(balance(), 570);
    auto log = con().audit(0, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(json::parse(log[0].afterJson)["balance"], 570);
}

// The player page recomputes a bounded number of the newest draws, so its cost does not grow with
// the player's history; the whole check stays available on demand.
TEST_F(ConsoleTest, ThePlayerPageChecksOnlyTheNewestDraws) {
    Session player = verifiedPlayer("dora@play.example");
    service->admin().adjust("dora@play.example", 1000, "stakes");
    int bets = 0;
    auto bet = [&] {
        service->callFunction(player.token, "betHighLow",
                              {{"op", fmt::format("bet-{}", bets)}, {"stake", 30}, {"choice", bets % 2}, {"multiplier", 2}});
        ++bets;
    };
    for (int seed = 0; seed < 2; ++seed) {  // two revealed seeds of four draws each
        for (int i = 0; i < 4; ++i)
            bet();
        service->callFunction(player.token, "rotateSeed", {{"op", fmt::format("r{}", seed)}, {"clientSeed", "mine"}});
    }
    bet();  // under the current seed, not revealed: never checked

    struct Case {
        std::size_t limit;
        int checked;
        bool complete;
    };
    for (const auto& c : std::vector<Case>{{3, 3, false}, {4, 4, false}, {5, 5, false}, {8, 8, true}, {100, 8, true}}) {
        SCOPED_TRACE(c.limit);
        const json got = con().newestDraws(player.user.uid, c.limit);
        EXPECT_EQ(got["draws"], c.checked);
        EXPECT_EQ(got["matched"], c.checked);
        EXPECT_EQ(got["allMatched"], true);
        EXPECT_EQ(got["complete"], c.complete);
        if (c.limit < 8) {  // the newest seed first
            ASSERT_FALSE(got["seeds"].empty());
            EXPECT_EQ(got["seeds"][0]["checked"], std::min<int>(c.checked, 4));
        }
    }
    const json all = con().adminAs("operator:olga@ops.example")->verifyDraws("dora@play.example");
    EXPECT_EQ(all["draws"], 8);
    EXPECT_EQ(all["complete"], true);
}

// The console lists what waits for a decision however many decisions came after it.
TEST_F(ConsoleTest, APayoutWaitingLongIsStillListed) {
    Session early = verifiedPlayer("early@play.example");
    Session loud = verifiedPlayer("loud@play.example");
    service->admin().setRemoteValue("env-0", "MINIMUM_WITHDRAW", 1);
    auto config = testConfig(dir.path(), clock);
    config.economy.environmentId = "env-0";
    service.reset();
    service = std::make_unique<Service>(config);
    for (int i = 0; i < 3; ++i)
        watchAd(early);
    service->admin().adjust("early@play.example", 500, "test balance");
    auto ask = [&](const Session& who, std::int64_t coins, const std::string& op) {
        return service->callFunction(who.token, "getsmth",
                                     {{"coins", coins}, {"email", "dest@coins.example"}, {"adswatched", 3},
                                      {"extracoins", 0}, {"op", op}});
    };
    ASSERT_TRUE(ask(early, 500, "early").contains("amount"));
    // More held decisions after it than an operator's list of the newest ones looks at; from
    // several threads, so that commits carry many at once.
    std::atomic<int> held{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 126; ++i)
                held += ask(loud, 1'000'000, fmt::format("loud-{}-{}", t, i)).contains("ch") ? 1 : 0;
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(held, 1008);
    const json open = con().openPayouts(500);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["accountEmail"], "early@play.example");
    EXPECT_EQ(open[0]["state"], "granted");
    EXPECT_TRUE(service->admin().payouts("granted", 1000).empty());  // what the page used to miss
}

TEST_F(ConsoleTest, APlayerIsFoundByAddressUidOrCode) {
    Session player = verifiedPlayer("Fay@Play.example");
    service->set(player.token, "Codes/FAY123/Email", "Fay@Play.example");
    const std::pair<std::string, std::string> fay{player.user.uid, "Fay@Play.example"};
    EXPECT_EQ(con().findPlayer(" fay@play.EXAMPLE "), fay);
    EXPECT_EQ(con().findPlayer(player.user.uid), fay);
    EXPECT_EQ(con().findPlayer("fay123"), fay);
    EXPECT_FALSE(con().findPlayer("ZZZ999"));
    EXPECT_FALSE(con().findPlayer("nobody@play.example"));
    EXPECT_FALSE(con().findPlayer(""));

    auto summary = con().playerSummary(player.user.uid);
    EXPECT_EQ(summary["code"], "FAY123");
    EXPECT_EQ(summary["wallet"]["balance"], 0);
    con().adminAs("shell:root")->adjust("Fay@Play.example", 40, "one");
    con().adminAs("shell:root")->adjust("Fay@Play.example", 2, "two");
    EXPECT_EQ(con().ledgerSummary(player.user.uid),
              (json{{"operator-adjustment", {{"entries", 2}, {"coins", 42}}}}));
    auto page = con().ledgerPage(player.user.uid, 0, 1);
    ASSERT_EQ(page["entries"].size(), 1u);
    EXPECT_EQ(page["entries"][0]["amount"], 2);
    auto rest = con().ledgerPage(player.user.uid, page["next"].get<std::int64_t>(), 1);
    EXPECT_EQ(rest["entries"][0]["amount"], 40);
    EXPECT_TRUE(rest["next"].is_null());
}

}  // namespace
}  // namespace backend::test
