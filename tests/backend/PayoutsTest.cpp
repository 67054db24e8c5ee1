// What a player sees of their books and takes along: payout states and their operators' moves, the
// destination's cool-down, checkable draws, the export and the deletion of an account. Runs on
// every storage engine.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "TestService.h"
#include "backend/admin/Admin.h"
#include "rules/Fair.h"

namespace backend::test {
namespace {

using nlohmann::json;

// Takes a verified player with 10000 coins through cashouts, reviews, draws, history, export and
// deletion, against a real Service on a temporary directory. Player calls go through callFunction
// with a session token, operator moves through service->admin(), and both sides are compared with
// each other. Time passes through the shared test clock, which is how waiting periods, cool-downs
// and retention are crossed. The helper cashout() sends the whole balance to a destination and
// returns the payout's id, which stateOf() then follows.
class PayoutsTest : public ServiceTest {
  protected:
    void SetUp() override {
        service = std::make_unique<Service>(payoutsConfig());
        player = ready("pay@play.example", 10000);
    }

    // Kept apart from SetUp so that a test can change a few values and build its own service over
    // the same directory and clock.
    ServiceConfig payoutsConfig() {
        auto config = testConfig(dir.path(), clock);
        config.cashout.onLedger = true;
        // Tests that cash out twice advance the clock by three days and a second to get past this.
        config.cashout.waitingDays = 3;
        config.payouts.destinationCooldown = std::chrono::hours(24);
        config.payouts.retentionDays = 30;
        config.payouts.supportContact = "help@rewards.example";
        // Tests move the clock by days and weeks; with a year's lifetime the tokens taken at the
        // start stay valid throughout.
        config.sessionLifetime = std::chrono::hours(24 * 365);
        config.economy.drawSeed = 7;
        return config;
    }

    // Verifies the address and watches three ads, the number a cashout request states. With 0
    // coins no adjustment is made, so the player's ledger starts empty.
    Session ready(const std::string& email, std::int64_t coins) {
        Session s = newPlayer(email);
        service->admin().markEmailVerified(email);
        for (int i = 0; i < 3; ++i)
            watchAd(s);
        if (coins > 0)
            service->admin().adjust(email, coins, "test balance");
        return s;
    }

    // Calls as the fixture's player unless another session is given.
    json call(const std::string& fn, json data, const Session* who = nullptr) {
        return service->callFunction((who ? *who : player).token, fn, data);
    }

    // A granted cashout of the whole balance to `destination`; answers the payout's id.
    std::int64_t cashout(const std::string& destination, const Session* who = nullptr) {
        const Session& s = who ? *who : player;
        for (int i = 0; i < 3; ++i)  // a grant starts the count of watched ads afresh
            watchAd(s);
        // Read after the ads, so that the request names exactly what the account holds.
        const std::int64_t coins = call("wallet", json::object(), &s)["balance"];
        json reply = call("getsmth",
                          {{"coins", coins},
                           {"email", destination},
                           {"adswatched", 3},
                           {"extracoins", 0},
                           {"op", "cash-" + std::to_string(++_cashouts)}},
                          &s);
        // A granted reply carries an amount, while a held one is only {"ch": true}.
        EXPECT_TRUE(reply.contains("amount")) << reply.dump();
        // Payouts are listed newest first, so the first is the one just made.
        return call("payouts", json::object(), &s)["payouts"][0]["id"];
    }

    // Asks as the fixture's player only, so another player's payout is reported as absent.
    std::string stateOf(std::int64_t id) {
        const json mine = call("payouts", json::object());
        for (const auto& p : mine["payouts"])
            if (p["id"] == id)
                return p["state"];
        return "absent";
    }

    std::int64_t balance() { return call("wallet", json::object())["balance"]; }

    Session player;
    // Numbers the op of each cashout, so that no two requests in a test share one.
    int _cashouts = 0;
};

TEST_F(PayoutsTest, EveryTransitionAndEveryRefusedOne) {
    Admin& admin = service->admin();
    const std::int64_t a = cashout("dest@coins.example");
    EXPECT_EQ(stateOf(a), "granted");  // the first destination is payable at once
    // The coins leave the balance with the request and not with the payment, so paying below
    // changes nothing here.
    EXPECT_EQ(balance(), 0);

    // granted -> paid, and nothing moves a paid payout again.
    EXPECT_EQ(errorOf([&] { admin.markPaid(a, ""); }), ErrorKind::InvalidArgument);
    json paid = admin.markPaid(a, "TX-1001");
    EXPECT_EQ(paid["state"], "paid");
    EXPECT_EQ(paid["reference"], "TX-1001");
    EXPECT_EQ(errorOf([&] { admin.markPaid(a, "TX-1002"); }), ErrorKind::InvalidArgument);
    EXPECT_EQ(errorOf([&] { admin.reject(a, "provider-refused"); }), ErrorKind::InvalidArgument);
    EXPECT_EQ(balance(), 0);

    // A changed destination: requested until its cool-down has passed, and not payable before.
    clock.advanceSeconds(3 * 24 * 3600 + 1);
    admin.adjust("pay@play.example", 12000, "more coins");
    const std::int64_t b = cashout("other@coins.example");
    EXPECT_EQ(stateOf(b), "requested");
    EXPECT_EQ(errorOf([&] { admin.markPaid(b, "TX-2001"); }), ErrorKind::InvalidArgument);
    // Exactly 24 hours is enough: the end of the cool-down itself already counts as passed.
    clock.advanceSeconds(24 * 3600);
    EXPECT_EQ(stateOf(b), "granted");
    // Only this payout is listed, because the first has moved on to paid.
    EXPECT_EQ(admin.payouts("granted", 100).size(), 1u);

    // granted -> rejected returns the coins; a rejected payout is final.
    EXPECT_EQ(errorOf([&] { admin.reject(b, "because"); }), ErrorKind::InvalidArgument);  // not on the list
    json rejected = admin.reject(b, "destination-unreachable");
    EXPECT_EQ(rejected["state"], "rejected");
    EXPECT_NE(rejected["reasonText"].get<std::string>().find("could not be delivered"), std::string::npos);
    EXPECT_EQ(balance(), 12000);
    EXPECT_EQ(errorOf([&] { admin.markPaid(b, "TX-2002"); }), ErrorKind::InvalidArgument);
    EXPECT_EQ(errorOf([&] { admin.reject(b, "terms-breach"); }), ErrorKind::InvalidArgument);

    // requested -> rejected (during the cool-down of yet another address); a rejection lets the
    // player ask again without the waiting period.
    const std::int64_t c = cashout("third@coins.example");
    EXPECT_EQ(stateOf(c), "requested");
    admin.reject(c, "destination-disputed");
    EXPECT_EQ(stateOf(c), "rejected");
    EXPECT_EQ(balance(), 12000);
    // Zero stands for no waiting: a cashout may be asked for at once.
    EXPECT_EQ(call("payouts", json::object())["nextCashoutAt"], 0);

    EXPECT_EQ(errorOf([&] { admin.markPaid(999999, "TX"); }), ErrorKind::NotFound);
    EXPECT_EQ(errorOf([&] { admin.payouts("lost", 10); }), ErrorKind::InvalidArgument);

    // Every change is an event of its own, in order.
    json mine = call("payouts", json::object());
    // Grouped by payout, since the payouts come newest first while the events within each come in
    // the order they happened.
    std::map<std::int64_t, std::vector<std::string>> events;
    for (const auto& p : mine["payouts"])
        for (const auto& e : p["events"])
            events[p["id"]].push_back(e["state"]);
    EXPECT_EQ(events[a], (std::vector<std::string>{"requested", "granted", "paid"}));
    EXPECT_EQ(events[b], (std::vector<std::string>{"requested", "granted", "rejected"}));
    EXPECT_EQ(events[c], (std::vector<std::string>{"requested", "rejected"}));
}

// Review sits before the cool-down of a new destination: an approved payout still waits it out.
TEST_F(PayoutsTest, AnApprovedPayoutToANewDestinationStillWaitsItsCoolDown) {
    Admin& admin = service->admin();
    // Takes up the player's first destination, which is payable at once, so that the later one
    // counts as changed and gets a cool-down.
    cashout("first@coins.example");
    Session other = ready("other@play.example", 10000);
    EXPECT_EQ(stateOf(cashout("shared@coins.example", &other)), "absent");  // another player's
    clock.advanceSeconds(3 * 24 * 3600 + 1);
    admin.adjust("pay@play.example", 10000, "again");
    // Written in other capitals than the other player's request, yet it must count as the same
    // destination.
    const std::int64_t id = cashout("Shared@Coins.example");
    EXPECT_EQ(stateOf(id), "in-review");
    // The first cashout was granted but never paid, so it is still open beside the one in review.
    EXPECT_EQ(call("deletionNotice", json::object())["openPayouts"], 2);
    const json listed = admin.review(10);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["reviewReasons"][0]["code"], "destination-shared");
    EXPECT_EQ(listed[0]["reviewReasons"][0]["accounts"], json::array({other.user.uid}));

    // Approval ends the review only. The payout falls back to requested because the destination's
    // cool-down is still running.
    EXPECT_EQ(admin.approve(id)["state"], "requested");
    EXPECT_EQ(errorOf([&] { admin.markPaid(id, "TX-3"); }), ErrorKind::InvalidArgument);
    clock.advanceSeconds(24 * 3600);
    EXPECT_EQ(stateOf(id), "granted");
    EXPECT_EQ(admin.markPaid(id, "TX-3")["state"], "paid");
    std::vector<std::string> events;
    const json mine = call("payouts", json::object());
    for (const auto& e : mine["payouts"][0]["events"])
        events.push_back(e["state"]);
    // "approved" appears as an event of its own, although the state shown right after it was
    // requested.
    EXPECT_EQ(events, (std::vector<std::string>{"requested", "in-review", "approved", "granted", "paid"}))
        << mine.dump();
    EXPECT_TRUE(admin.review(10).empty());
}

// Coins from ads earned at close to the fastest anyone can (back to back at the minimum viewing
// time) send the payout to review; the same ads at a person's pace do not.
TEST_F(PayoutsTest, EarningsNearTheMostAnyoneCanEarnSendThePayoutToReview) {
    auto config = payoutsConfig();
    config.payouts.review.nearEarningBound = 0.2;
    config.economy.surveyMinimum = std::chrono::minutes(10);  // ads are the fastest way here
    // The old service is destroyed before the new one opens the same directory, so the two never
    // work on it at once.
    service.reset();
    service = std::make_unique<Service>(config);
    for (const bool hurried : {true, false}) {
        Session s = ready(hurried ? "fast@play.example" : "slow@play.example", 0);
        for (int i = 0; i < 60; ++i) {
            call("spinWheel", {{"op", "spin-" + std::to_string(i)}, {"token", watchAd(s)}}, &s);
            // The same 60 ads and spins are spread over an extra hour, which brings the rate of
            // earning down.
            if (!hurried)
                clock.advanceSeconds(60);
        }
        // Both players get the same adjustment and only the hurried one is reviewed, so coins
        // given by an operator are not what sends a payout to review.
        service->admin().adjust(hurried ? "fast@play.example" : "slow@play.example", 10000, "to the minimum");
        const std::int64_t id = cashout(hurried ? "fast@coins.example" : "slow@coins.example", &s);
        const json mine = call("payouts", json::object(), &s);
        EXPECT_EQ(mine["payouts"][0]["state"], hurried ? "in-review" : "granted") << hurried;
        if (hurried) {
            const json listed = service->admin().review(10);
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0]["id"], id);
            EXPECT_EQ(listed[0]["reviewReasons"][0]["code"], "near-earning-bound");
            EXPECT_GT(listed[0]["reviewReasons"][0]["earned"], 0);
        }
    }
}

// Eight threads reject the same payout at once. Exactly one may succeed, and the others must be
// refused without booking anything.
TEST_F(PayoutsTest, ARejectionReturnsTheReservedCoinsExactlyOnce) {
    const std::int64_t id = cashout("dest@coins.example");
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Refusals are caught inside the thread, as an exception leaving a thread's function
            // would end the whole test process.
            try {
                service->admin().reject(id, "provider-refused");
                ++accepted;
            } catch (const ServiceError&) {
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(accepted.load(), 1);
    // Returned once, the reservation brings the balance back to 10000; a second return would make
    // it 20000.
    EXPECT_EQ(balance(), 10000);
    int returned = 0;
    const json ledger = service->admin().ledger("pay@play.example");
    for (const auto& e : ledger["entries"])
        if (e["kind"] == "cashout-returned") {
            ++returned;
            EXPECT_EQ(e["amount"], 10000);
        }
    // The ledger is counted as well, so that the balance is not the only witness.
    EXPECT_EQ(returned, 1);
}

TEST_F(PayoutsTest, HeldDecisionsNameTheSupportContact) {
    // Claims 99999 coins where the account holds 10000. It is sent directly, since cashout()
    // states the true balance and expects a grant.
    json reply = call("getsmth", {{"coins", 99999},
                                  {"email", "dest@coins.example"},
                                  {"adswatched", 3},
                                  {"extracoins", 0},
                                  {"op", "tampered"}});
    EXPECT_EQ(reply, json({{"ch", true}}));
    json mine = call("payouts", json::object());
    ASSERT_EQ(mine["payouts"].size(), 1u);
    EXPECT_EQ(mine["payouts"][0]["state"], "held");
    EXPECT_NE(mine["payouts"][0]["reasonText"].get<std::string>().find("help@rewards.example"),
              std::string::npos);
    // A held request reserves nothing, so the whole balance is still there.
    EXPECT_EQ(mine["balance"], 10000);
    EXPECT_EQ(mine["minimum"], 10000);
}

TEST_F(PayoutsTest, AGrantMailsTheAccountNamingTheDestination) {
    cashout("dest@coins.example");
    bool named = false;
    // The outbox may hold other mail too, so every file is read, and both addresses have to appear
    // in the same one.
    for (const auto& f : std::filesystem::directory_iterator(dir.path() / "outbox")) {
        std::ifstream in(f.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        named = named || (text.find("To: <pay@play.example>") != std::string::npos &&
                          text.find("dest@coins.example") != std::string::npos);
    }
    EXPECT_TRUE(named);
}

TEST_F(PayoutsTest, HistoryPagesNewestFirstWithEachEntryOnce) {
    // With the opening balance this makes 46 entries, read below as pages of 20, 20 and 6.
    for (int i = 1; i <= 45; ++i)
        service->admin().adjust("pay@play.example", i, "step");
    const auto all = service->admin().ledger("pay@play.example")["entries"];
    std::vector<std::int64_t> seen;
    json page = call("history", {{"limit", 20}});
    for (;;) {
        for (const auto& e : page["entries"]) {
            seen.push_back(e["id"]);
            EXPECT_FALSE(e["what"].get<std::string>().empty());
        }
        if (page["next"].is_null())
            break;
        // "before" leaves out the entry it names, so passing on "next" neither repeats nor skips
        // one.
        page = call("history", {{"limit", 20}, {"before", page["next"]}});
    }
    ASSERT_EQ(seen.size(), all.size());
    // The operator's ledger runs oldest first and the history newest first, hence the mirrored
    // index.
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], all[all.size() - 1 - i]["id"]);
    // A limit above the cap is lowered rather than refused, unlike the limit of 0 below.
    EXPECT_EQ(call("history", {{"limit", 100000}})["entries"].size(),
              all.size());  // fewer than the cap of 100
    for (const json& bad : {json{{"before", "x"}}, json{{"limit", 0}}, json{{"before", -3}}})
        EXPECT_EQ(errorOf([&] { call("history", bad); }), ErrorKind::InvalidArgument) << bad.dump();
}

// The page's text is what the app parses: members, their order and the number forms stay as they
// are (a bought multiplier shows as 1.5, the base one as 1.0), and "next" names the last entry.
TEST_F(PayoutsTest, AHistoryPageKeepsItsExactForm) {
    // The balances follow from 10000: 1000 for the powerup leaves 9000, and the correction of 5
    // leaves 8995.
    call("buyPowerup", {{"op", "p1"}, {"multiplier", 1.5}});
    service->admin().adjust("pay@play.example", -5, "step");
    EXPECT_EQ(call("history", {{"limit", 2}}).dump(),
              R"({"entries":[)"
              R"({"amount":-5,"at":1700000018000,"balanceAfter":8995,"id":3,"kind":"operator-adjustment",)"
              R"("multiplier":1.0,"what":"Correction by support"},)"
              R"({"amount":-1000,"at":1700000018000,"balanceAfter":9000,"id":2,"kind":"powerup-purchase",)"
              R"("multiplier":1.5,"what":"Powerup bought"}],"next":2})");
    // Going on from "next" 2 gives entry 1 alone. It is the oldest, so "next" is null.
    EXPECT_EQ(
        call("history", {{"limit", 5}, {"before", 2}}).dump(),
        R"({"entries":[)"
        R"({"amount":10000,"at":1700000018000,"balanceAfter":10000,"id":1,"kind":"operator-adjustment",)"
        R"("multiplier":1.0,"what":"Correction by support"}],"next":null})");
}

TEST_F(PayoutsTest, DrawsAfterARotationAreCheckedAndAnAlteredSeedIsNot) {
    json before = call("fairness", json::object());
    const std::string hash = before["seedHash"];
    // No draw has used this seed yet, so the hash just read was given out before every result it
    // will be held against.
    EXPECT_EQ(before["nextDraw"], 0);
    for (int i = 0; i < 20; ++i)
        call("spinWheel", {{"op", "spin-" + std::to_string(i)}, {"token", watchAd(player)}});
    // Pays for the ten bets of 30 coins, whatever the spins happened to win.
    service->admin().adjust("pay@play.example", 1000, "stakes");
    for (int i = 0; i < 10; ++i)
        call("betHighLow",
             {{"op", "bet-" + std::to_string(i)}, {"stake", 30}, {"choice", i % 2}, {"multiplier", 2}});
    EXPECT_EQ(call("fairness", json::object())["seedHash"], hash);  // the same seed until rotated

    // One character over what is accepted. The op is used again just below, which shows that a
    // refused call does not use it up.
    EXPECT_EQ(errorOf([&] {
                  call("rotateSeed", {{"op", "r1"}, {"clientSeed", std::string(65, 'x')}});
              }),
              ErrorKind::InvalidArgument);
    json rotated = call("rotateSeed", {{"op", "r1"}, {"clientSeed", "my lucky seed"}});
    // The same op answers with the first reply and does not rotate again, which would reveal the
    // new seed.
    EXPECT_EQ(call("rotateSeed", {{"op", "r1"}, {"clientSeed", "my lucky seed"}}), rotated);  // a retry
    EXPECT_EQ(rotated["revealed"]["seedHash"], hash);
    // The seed now revealed must hash to the value shown before the draws, which proves that it
    // was not exchanged afterwards.
    EXPECT_EQ(rules::fair::seedHash(rotated["revealed"]["serverSeed"].get<std::string>()), hash);
    EXPECT_NE(rotated["seedHash"], hash);
    EXPECT_EQ(rotated["clientSeed"], "my lucky seed");

    // The player's own recomputation from the revealed seed matches what the server recorded.
    const std::string seed = rotated["revealed"]["serverSeed"];
    // The client seed that was in force during the draws, not the new one just set for those to
    // come.
    const std::string client = rotated["revealed"]["clientSeed"];
    // Pages of 7 over 30 draws: four full ones and a last one of 2.
    json page = call("draws", {{"seedId", rotated["revealed"]["id"]}, {"limit", 7}});
    int checked = 0;
    for (;;) {
        for (const auto& d : page["draws"]) {
            const auto game = d["game"] == "wheel" ? rules::fair::Game::Wheel : rules::fair::Game::HighLow;
            EXPECT_EQ(d["result"], rules::fair::draw(game, seed, client, d["number"]));
            ++checked;
        }
        if (page["next"].is_null())
            break;
        page = call("draws", {{"seedId", rotated["revealed"]["id"]}, {"limit", 7}, {"after", page["next"]}});
    }
    // 20 spins and 10 bets, so no draw went missing or came twice between pages.
    EXPECT_EQ(checked, 30);
    json verified = service->admin().verifyDraws("pay@play.example");
    EXPECT_EQ(verified["draws"], 30);
    EXPECT_TRUE(verified["allMatched"]);

    // The seed in use and another player's seeds are not for anyone to read.
    EXPECT_EQ(errorOf([&] { call("draws", {{"seedId", rotated["seedId"]}}); }), ErrorKind::NotFound);
    Session other = ready("other@play.example", 0);
    EXPECT_EQ(errorOf([&] {
                  call("draws", {{"seedId", rotated["revealed"]["id"]}}, &other);
              }),
              ErrorKind::NotFound);
}

TEST_F(PayoutsTest, ExportHoldsEveryRecordOfThePlayer) {
    call("spinWheel", {{"op", "spin"}, {"token", watchAd(player)}});
    service->set(player.token, "Codes/AAAAAA/LastLogin", "today");
    const std::int64_t id = cashout("dest@coins.example");
    service->admin().markPaid(id, "TX-9");
    json exported = call("exportData", json::object());
    const json text = json::parse(exported.dump());  // survives being written and read back
    EXPECT_EQ(text, exported);
    EXPECT_EQ(exported["profile"]["email"], "pay@play.example");
    EXPECT_EQ(exported["codes"][0]["path"], "Codes/AAAAAA");
    const auto ledger = service->admin().ledger("pay@play.example")["entries"];
    // Equal sizes together with each of the operator's ids being found mean that both lists hold
    // the same entries.
    ASSERT_EQ(exported["ledger"].size(), ledger.size());
    std::set<std::int64_t> ids;
    for (const auto& e : exported["ledger"])
        ids.insert(e["id"].get<std::int64_t>());
    for (const auto& e : ledger)
        EXPECT_TRUE(ids.count(e["id"].get<std::int64_t>())) << e.dump();
    EXPECT_EQ(exported["decisions"].size(), 1u);
    EXPECT_EQ(exported["payouts"][0]["state"], "paid");
    EXPECT_EQ(exported["payouts"][0]["reference"], "TX-9");
    // The player never rotated, so there is just the one seed.
    EXPECT_EQ(exported["seeds"].size(), 1u);
}

// The functions registered as reading run where a write would hold up other clients; they run
// under a scope in which a write throws, so each must answer here, with every record kind present
// and a payout whose cool-down has just ended (which the operators' views store as granted).
TEST_F(PayoutsTest, TheReadingFunctionsAnswerWithoutWriting) {
    call("fairness", json::object());
    for (int i = 0; i < 5; ++i)
        call("spinWheel", {{"op", "spin-" + std::to_string(i)}, {"token", watchAd(player)}});
    // Gives the player a revealed seed, which "draws" needs as its argument. The client seed is
    // left out, so it is optional.
    const json revealed = call("rotateSeed", {{"op", "r1"}})["revealed"];
    const std::int64_t a = cashout("dest@coins.example");
    clock.advanceSeconds(3 * 24 * 3600 + 1);
    service->admin().adjust("pay@play.example", 12000, "more coins");
    const std::int64_t b = cashout("other@coins.example");
    // The cool-down ends here with nothing having looked at the payout since, so its granted state
    // is not yet stored and the reading functions have to work it out.
    clock.advanceSeconds(24 * 3600);

    // Functions that cannot answer an empty request get their arguments here. A newly registered
    // reading function that needs some has to be added.
    const std::map<std::string, json> dataOf = {{"draws", {{"seedId", revealed["id"]}}}};
    const auto reading = service->briefReadFunctions();
    for (const char* hot : {"wallet", "history", "payouts", "draws", "deletionNotice"})
        EXPECT_NE(std::find(reading.begin(), reading.end(), hot), reading.end()) << hot;
    // A snapshot of the player's records, compared again after the loop to show that none of the
    // calls changed anything.
    const json before = call("exportData", json::object());
    for (const auto& name : reading) {
        const auto data = dataOf.find(name);
        try {
            call(name, data == dataOf.end() ? json::object() : data->second);
        } catch (const std::exception& e) {
            // Recorded without stopping the loop, so that one run names all the functions that
            // fail.
            ADD_FAILURE() << name << ": " << e.what();
        }
    }
    EXPECT_EQ(call("exportData", json::object()), before);

    // The player sees the due payout as granted, since its payable time, as the operator will.
    EXPECT_EQ(stateOf(a), "granted");
    const json shown = call("payouts", json::object());
    const auto due = std::find_if(shown["payouts"].begin(), shown["payouts"].end(),
                                  [&](const json& p) { return p["id"] == b; });
    // An ASSERT, because the iterator is dereferenced below.
    ASSERT_NE(due, shown["payouts"].end());
    EXPECT_EQ((*due)["state"], "granted");
    const auto listed = service->admin().payouts("granted", 100);
    // This listing stores the due payout as granted. The first payout is the other one, granted
    // and never paid.
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& p : listed)
        if (p["id"] == b) {
            // The stored time must equal the one worked out for the player, so the moment an
            // operator happens to look does not count.
            EXPECT_EQ(p["stateAt"], (*due)["stateAt"]);
            EXPECT_EQ(p["events"], (*due)["events"]);
        }
}

// What the app did not do itself reaches it once, after the marks it keeps: an operator's
// correction, a payout paid, one rejected (its returned coins not a correction of their own); the
// player's own play is no news, and a first call without marks only says where the books stand.
TEST_F(PayoutsTest, WalletAndPayoutsNameWhatChangedAfterTheAppsMarks) {
    Admin& admin = service->admin();
    // Leaving the marks out and sending them as null differ: without them the reply has no news
    // member at all, with null it has an empty list and the current marks.
    const json plain = call("wallet", json::object());
    EXPECT_FALSE(plain.contains("news")) << "not asked for";
    EXPECT_EQ(plain["support"], "help@rewards.example");
    json first = call("wallet", {{"seenEntry", nullptr}, {"seenEvent", nullptr}});
    EXPECT_EQ(first["news"], json::array()) << "no marks: the past is not replayed";
    json marks = {{"seenEntry", first["seenEntry"]}, {"seenEvent", first["seenEvent"]}};
    // Sends the marks and takes over the new ones from each reply, as the app does, so each call
    // sees only what happened since the one before.
    auto news = [&](const char* fn) {
        json reply = call(fn, marks);
        marks = {{"seenEntry", reply["seenEntry"]}, {"seenEvent", reply["seenEvent"]}};
        return reply["news"];
    };

    call("spinWheel", {{"op", "spin-1"}, {"token", watchAd(player)}});
    EXPECT_EQ(news("wallet"), json::array()) << "the player's own spin";

    admin.adjust("pay@play.example", 700, "goodwill");
    admin.adjust("pay@play.example", -200, "double booking");
    json got = news("wallet");
    ASSERT_EQ(got.size(), 2u) << got.dump();
    EXPECT_EQ(got[0]["kind"], "operator-adjustment");
    EXPECT_EQ(got[0]["amount"], 700);
    EXPECT_EQ(got[1]["amount"], -200);
    EXPECT_EQ(news("wallet"), json::array()) << "once";

    const std::int64_t a = cashout("dest@coins.example");
    admin.markPaid(a, "TX-77");
    got = news("payouts");
    // Only the payment is news; the player's own cashout and its grant are not.
    ASSERT_EQ(got.size(), 1u) << got.dump();
    EXPECT_EQ(got[0]["kind"], "payout-paid");
    EXPECT_EQ(got[0]["payout"], a);
    EXPECT_EQ(got[0]["reference"], "TX-77");
    EXPECT_GT(got[0]["coins"].get<std::int64_t>(), 0);

    clock.advanceSeconds(3 * 24 * 3600 + 1);
    admin.adjust("pay@play.example", 12000, "more coins");
    // The same destination as before, so no cool-down applies. The 12000 coins are the whole
    // balance, since the first cashout emptied it.
    const std::int64_t b = cashout("dest@coins.example");
    admin.reject(b, "provider-refused");
    got = news("wallet");
    // The adjustment and the rejection. The coins booked back with the rejection do not appear as
    // a third item.
    ASSERT_EQ(got.size(), 2u) << got.dump();
    EXPECT_EQ(got[0]["kind"], "operator-adjustment");
    EXPECT_EQ(got[1]["kind"], "payout-rejected");
    EXPECT_EQ(got[1]["coins"], 12000);
    EXPECT_EQ(got[1]["reason"], "provider-refused");
    EXPECT_NE(got[1]["reasonText"].get<std::string>().find("back in your balance"), std::string::npos);
    EXPECT_EQ(news("payouts"), json::array());

    // A mark from an older reply (another device's) names the same news again, for that device.
    EXPECT_EQ(call("wallet", {{"seenEntry", first["seenEntry"]}, {"seenEvent", 0}})["news"].size(), 5u);

    // Asked for from the start of a long ledger: one call reads the newest 300 entries at most.
    for (int i = 0; i < 310; ++i)
        admin.adjust("pay@play.example", 1, "drip");
    got = call("wallet", {{"seenEntry", 0}, {"seenEvent", 0}})["news"];
    // The 310 small adjustments push all older entries out of the newest 300. The payout events
    // are not counted against that limit.
    EXPECT_EQ(got.size(), 300u + 2u) << "300 entries and the two payout events";

    // A mark has to be a whole number that is not negative; a negative one, text, a fraction and a
    // list are each refused by both functions.
    for (const json& bad : {json{{"seenEntry", -1}}, json{{"seenEvent", "3"}}, json{{"seenEntry", 1.5}},
                            json{{"seenEvent", json::array()}}})
        for (const char* fn : {"wallet", "payouts"})
            EXPECT_EQ(errorOf([&] { call(fn, bad); }), ErrorKind::InvalidArgument) << fn << bad.dump();
}

TEST_F(PayoutsTest, DeletionLeavesOnlyTheAnonymisedRecordsOfPaidCashouts) {
    // A second player whose records must still be there after the deletion.
    Session friendly = ready("friend@play.example", 0);
    service->set(friendly.token, "Codes/BBBBBB/LastLogin", "today");
    service->set(player.token, "Codes/AAAAAA/LastLogin", "today");
    service->set(player.token, "Codes/AAAAAA/Email", "pay@play.example");
    call("spinWheel", {{"op", "spin"}, {"token", watchAd(player)}});
    const std::int64_t paid = cashout("dest@coins.example");
    service->admin().markPaid(paid, "TX-77");
    // Four days, past the three of the waiting period, so that a second cashout can be granted.
    clock.advanceSeconds(4 * 24 * 3600);
    service->admin().adjust("pay@play.example", 10000, "again");
    cashout("dest@coins.example");  // granted, never paid: not kept
    // Leaves a mail to the player in the outbox, which the deletion has to clear away too.
    service->sendVerificationEmail(player.token);

    json notice = call("deletionNotice", json::object());
    EXPECT_EQ(notice["retentionDays"], 30);
    // The second cashout was granted but not paid; the first is paid and no longer open.
    EXPECT_EQ(notice["openPayouts"], 1);
    // Without the confirmation the call is refused and nothing is deleted, so the next one still
    // finds the account.
    EXPECT_EQ(errorOf([&] { call("deleteAccount", json::object()); }), ErrorKind::InvalidArgument);
    EXPECT_EQ(call("deleteAccount", {{"confirm", true}}), json({{"deleted", true}}));

    // The session ends with the account: the old token no longer counts as signed in, and the
    // operators no longer find the address.
    EXPECT_EQ(errorOf([&] { call("wallet", json::object()); }), ErrorKind::Unauthenticated);
    EXPECT_EQ(errorOf([&] { service->admin().ledger("pay@play.example"); }), ErrorKind::NotFound);
    EXPECT_FALSE(service->admin().read("Codes/AAAAAA").has_value());
    EXPECT_EQ(service->admin().read("Codes/BBBBBB"), json({{"LastLogin", "today"}}));
    EXPECT_FALSE(service->admin().read("Withdraw").has_value());
    // Covers every file left in the outbox, including the grant mails and the verification mail
    // from above.
    for (const auto& f : std::filesystem::directory_iterator(dir.path() / "outbox")) {
        std::ifstream in(f.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find("pay@play.example"), std::string::npos) << f.path();
    }
    const json kept = service->admin().retainedRecords();
    std::set<std::string> kinds;
    for (const auto& r : kept) {
        kinds.insert(r["kind"]);
        const std::string dump = r.dump();
        // Neither the address, the account's id nor the payout's destination may survive anywhere
        // in a kept record, so the whole text is searched.
        EXPECT_EQ(dump.find("pay@play.example"), std::string::npos);
        EXPECT_EQ(dump.find(player.user.uid), std::string::npos);
        EXPECT_EQ(dump.find("dest@coins.example"), std::string::npos);
    }
    EXPECT_EQ(kept.size(), 2u);  // the paid decision and its reservation
    EXPECT_EQ(kinds, (std::set<std::string>{"decision", "ledger-entry"}));
    // The friend is still found and has no draws, whereas a lookup of the deleted player answers
    // not found.
    EXPECT_EQ(service->admin().verifyDraws("friend@play.example")["draws"], 0);

    // The address signs up again as a new player, with nothing of the old one.
    Session again = newPlayer("pay@play.example");
    service->admin().markEmailVerified("pay@play.example");
    // The id must differ, or whatever was still stored under the old one would belong to the new
    // account.
    EXPECT_NE(again.user.uid, player.user.uid);
    EXPECT_EQ(service->callFunction(again.token, "wallet", json::object())["balance"], 0);
    EXPECT_TRUE(service->callFunction(again.token, "payouts", json::object())["payouts"].empty());
    EXPECT_TRUE(service->callFunction(again.token, "history", json::object())["entries"].empty());

    // The kept records go when their retention ends.
    clock.advanceSeconds(31LL * 24 * 3600);
    // This player never cashed out, so the deletion adds no records of its own and the list must
    // come out empty.
    Session third = ready("third@play.example", 0);
    service->callFunction(third.token, "deleteAccount", {{"confirm", true}});
    EXPECT_TRUE(service->admin().retainedRecords().empty());
}

}  // namespace
}  // namespace backend::test
