// Earning through the server: served ads and their one-time completion tokens, wheel spins drawn
// and credited by the server, High-Low bets, powerup purchases; the ledger behind every balance
// and the operation ids that make retries harmless.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>

#include "TestService.h"
#include "backend/admin/Admin.h"
#include "backend/economy/Ceiling.h"
#include "backend/economy/Economy.h"
#include "rules/Fair.h"
#include "rules/HighLow.h"
#include "rules/Odds.h"
#include "rules/Referrals.h"
#include "rules/Surveys.h"
#include "rules/Wheel.h"

namespace backend::test {
namespace {

using nlohmann::json;

// Plays through the ways to earn and spend coins, and checks each reply against the ledger the
// server keeps. Earning by wheel or survey takes two steps: the server serves an ad or survey, a
// minimum time passes, and completing it yields a one-time token or the reward. Calls that change
// the wallet carry an operation id "op"; repeating the id with the same call returns the stored
// reply. Tests therefore use a new id for a new attempt and the old id to imitate a retry.
class EconomyTest : public ServiceTest {
  protected:
    // The base setup comes first because verifiedPlayer needs the service it prepares.
    void SetUp() override {
        ServiceTest::SetUp();
        player = verifiedPlayer("earn@play.example");
    }

    json call(const std::string& fn, json data, const Session* who = nullptr) {
        return service->callFunction((who ? *who : player).token, fn, data);
    }

    // The books of one player: the balance is the sum of the entries, each entry starts where the
    // previous one left off.
    void expectBooksHold(const std::string& email) {
        // Adds up the entries in order and compares each with its own balanceAfter. Entries of
        // +2000 and -2000 must carry 2000 and 0, and the balance must be 0. A wrong entry in the
        // middle is caught even if the final total happens to be right.
        auto ledger = service->admin().ledger(email);
        std::int64_t running = 0;
        for (const auto& e : ledger["entries"]) {
            running += e["amount"].get<std::int64_t>();
            EXPECT_EQ(e["balanceAfter"], running) << e.dump();
        }
        EXPECT_EQ(ledger["balance"], running);
    }

    Session player;
};

TEST_F(EconomyTest, AnAdCompletesOnlyForItsPlayerAfterItsMinimumTime) {
    Session other = verifiedPlayer("other@play.example");
    auto served = call("adServe", {{"unit", "Interstitial_Android"}});
    const json complete = {{"op", "c1"}, {"adId", served["adId"]}};
    clock.advanceSeconds(4);
    std::string message;
    EXPECT_EQ(errorOf([&] { call("adComplete", complete); }, &message), ErrorKind::PermissionDenied);
    EXPECT_NE(message.find("minimum viewing time"), std::string::npos);
    clock.advanceSeconds(1);
    EXPECT_EQ(errorOf([&] {
                  call("adComplete", {{"op", "c1"}, {"adId", served["adId"]}}, &other);
              }),
              ErrorKind::PermissionDenied);
    json first = call("adComplete", complete);
    EXPECT_EQ(first["adsWatched"], 1);
    EXPECT_EQ(call("adComplete", complete), first);  // a retry: the same token, counted once
    EXPECT_EQ(errorOf([&] {
                  call("adComplete", {{"op", "c2"}, {"adId", served["adId"]}});
              }),
              ErrorKind::PermissionDenied);
    EXPECT_EQ(errorOf([&] {
                  call("adComplete", {{"op", "c3"}, {"adId", "made-up"}});
              }),
              ErrorKind::PermissionDenied);
    EXPECT_EQ(call("wallet", json::object())["adsWatched"], 1);
    // With what coins are worth at a cashout, as the cashout's own figure.
    EXPECT_EQ(call("wallet", json::object())["coinsPerEuro"], ServiceConfig{}.cashout.coinsPerEuro);
}

// The other player's attempt comes first and must not spend the token, since the owner's spin with
// the same token succeeds right after it.
TEST_F(EconomyTest, ASpinNeedsAFreshTokenOfItsOwnPlayerAndPaysOnce) {
    Session other = verifiedPlayer("other@play.example");
    const std::string token = watchAd(player);
    EXPECT_EQ(errorOf([&] {
                  call("spinWheel", {{"op", "s0"}, {"token", token}}, &other);
              }),
              ErrorKind::PermissionDenied);
    json spin = call("spinWheel", {{"op", "s1"}, {"token", token}});
    const std::int32_t reward = spin["reward"];
    EXPECT_GE(reward, 1);
    EXPECT_LE(reward, 100);
    // The wallet was empty, so the balance equals the reward. Without a powerup the reward lies
    // between 1 and 100.
    EXPECT_EQ(spin["balance"], reward);
    EXPECT_EQ(call("spinWheel", {{"op", "s1"}, {"token", token}}), spin);  // the retry
    EXPECT_EQ(errorOf([&] {
                  call("spinWheel", {{"op", "s2"}, {"token", token}});
              }),
              ErrorKind::PermissionDenied);
    EXPECT_EQ(errorOf([&] {
                  call("spinWheel", {{"op", "s3"}, {"token", "forged"}});
              }),
              ErrorKind::PermissionDenied);
    // The same id on another call is refused, not answered with the spin's reply.
    EXPECT_EQ(errorOf([&] {
                  call("betHighLow", {{"op", "s1"}, {"stake", 30}, {"choice", 1}, {"multiplier", 1}});
              }),
              ErrorKind::AlreadyExists);

    const std::string stale = watchAd(player);
    // The token was never used; only its age makes the spin fail.
    clock.advanceSeconds(601);
    EXPECT_EQ(errorOf([&] {
                  call("spinWheel", {{"op", "s4"}, {"token", stale}});
              }),
              ErrorKind::PermissionDenied);

    // Of all the attempts only one spin booked coins: the retry and the refusals left no entry.
    // Its reference starts with "ad:", which links the win to the ad that paid for it.
    auto ledger = service->admin().ledger("earn@play.example");
    ASSERT_EQ(ledger["entries"].size(), 1u);
    EXPECT_EQ(ledger["entries"][0]["kind"], "wheel-win");
    EXPECT_EQ(ledger["balance"], reward);
    EXPECT_EQ(ledger["entries"][0]["reference"].get<std::string>().rfind("ad:", 0), 0u);
}

TEST_F(EconomyTest, HighLowChecksTheLedgerAndPaysByTheRule) {
    EXPECT_EQ(call("betHighLow", {{"op", "b0"}, {"stake", 30}, {"choice", 1}, {"multiplier", 2}})["error"],
              "You don't have enough coins");
    service->admin().adjust("earn@play.example", 200000, "test balance");
    struct Refusal {
        std::int64_t stake;
        const char* text;
    };
    // 300000 is over the highest bet too, yet the answer is about missing coins, so the balance is
    // checked before the upper limit. 100001 is covered by the 200000 coins and reaches that
    // limit. The stake is part of the id, which keeps the four calls apart.
    for (const Refusal& r :
         {Refusal{29, "Lowest bet is 30"}, Refusal{-5, "Lowest bet is 30"},
          Refusal{100001, "Highest bet is 100000"}, Refusal{300000, "You don't have enough coins"}})
        EXPECT_EQ(call("betHighLow", {{"op", "r" + std::to_string(r.stake)},
                                      {"stake", r.stake},
                                      {"choice", 0},
                                      {"multiplier", 2}})["error"],
                  r.text);
    // Unlike a stake out of range, these calls throw: a choice other than 0 or 1, a multiplier
    // above 10, a fractional multiplier, and a missing operation id.
    for (const json& bad : {json{{"op", "x1"}, {"stake", 30}, {"choice", 2}, {"multiplier", 2}},
                            json{{"op", "x2"}, {"stake", 30}, {"choice", 1}, {"multiplier", 11}},
                            json{{"op", "x3"}, {"stake", 30}, {"choice", 1}, {"multiplier", 1.5}},
                            json{{"stake", 30}, {"choice", 1}, {"multiplier", 2}}})
        EXPECT_EQ(errorOf([&] { call("betHighLow", bad); }), ErrorKind::InvalidArgument) << bad.dump();

    // Forty bets of 100 can lose 4000 at most, so the 200000 coins last and no bet is refused.
    // Choices alternate and multipliers run from 1 to 10.
    std::int64_t expected = 200000;
    for (int i = 0; i < 40; ++i) {
        const int choice = i % 2;
        const int k = 1 + i % 10;
        json bet =
            call("betHighLow",
                 {{"op", "bet" + std::to_string(i)}, {"stake", 100}, {"choice", choice}, {"multiplier", k}});
        const std::int32_t n = bet["number"];
        // The outcome is worked out again from the number in the reply with the shared rule, so
        // the test needs no fixed draws. With multiplier 4 a win pays 400 and moves the balance by
        // 400 - 100 = +300; a loss moves it by -100.
        const bool won = rules::highlow::wins(choice, n, rules::highlow::borders(static_cast<float>(k)));
        EXPECT_EQ(bet["won"], won ? 100 * k : 0) << bet.dump();
        expected += (won ? 100 * k : 0) - 100;
        EXPECT_EQ(bet["balance"], expected);
    }
    expectBooksHold("earn@play.example");
}

// Multiplier 2 costs 2000 coins, which leaves exactly 0, while multiplier 3 is refused with the
// same 2000. The spin requests never name a multiplier; the server applies the one it holds.
TEST_F(EconomyTest, APowerupIsPaidForAndItsMultiplierHeldByTheServer) {
    EXPECT_EQ(call("buyPowerup", {{"op", "p0"}, {"multiplier", 2}})["error"],
              "You don't have enough coins to purchase powerup");
    service->admin().adjust("earn@play.example", 2000, "test balance");
    EXPECT_EQ(call("buyPowerup", {{"op", "p1"}, {"multiplier", 3}})["error"],
              "You don't have enough coins to purchase powerup");
    json bought = call("buyPowerup", {{"op", "p2"}, {"multiplier", 2}});
    EXPECT_EQ(bought["balance"], 0);
    EXPECT_EQ(bought["spentOnPowerups"], 2000);
    // The powerup lasts 60 minutes of 60000 ms each, counted from the server's clock at the
    // purchase.
    EXPECT_EQ(bought["endsAt"], clock.millis.load() + 60 * 60'000);
    for (int i = 0; i < 5; ++i) {
        json spin = call("spinWheel", {{"op", "s" + std::to_string(i)}, {"token", watchAd(player)}});
        EXPECT_EQ(spin["multiplier"], 2.0);
        // A reward at multiplier 2 must be even. The draw itself is random, so this is checked in
        // place of an exact amount.
        EXPECT_EQ(spin["reward"].get<int>() % 2, 0);
    }
    // A full hour is added on top of any time the five spins took, so the end has been reached and
    // the next spin counts at 1.
    clock.advanceSeconds(3600);
    json after = call("spinWheel", {{"op", "late"}, {"token", watchAd(player)}});
    EXPECT_EQ(after["multiplier"], 1.0);
    expectBooksHold("earn@play.example");
}

// The version lets an app tell which of two wallet replies is newer. It has to move for counters
// as well as for ledger entries, so the test changes one at a time: an ad, a spin and an operator
// adjustment.
TEST_F(EconomyTest, EveryWalletReplyCarriesAVersionThatEveryChangeMovesOn) {
    auto version = [&] { return call("wallet", json::object())["version"].get<std::int64_t>(); };
    std::int64_t last = version();
    EXPECT_EQ(version(), last) << "a read moves nothing";
    const std::string token = watchAd(player);  // a counter moves, no ledger entry
    EXPECT_GT(version(), last);
    last = version();
    const json spin = call("spinWheel", {{"op", "v1"}, {"token", token}});
    EXPECT_GT(spin["version"].get<std::int64_t>(), last);
    // Equality matters here: a reply with a version from before its own booking would look older
    // than the state it describes.
    EXPECT_EQ(version(), spin["version"]) << "the reply's version is the wallet's once the spin is in";
    service->admin().adjust("earn@play.example", 50, "goodwill");  // the ledger alone
    EXPECT_GT(version(), spin["version"].get<std::int64_t>());
    // A retry answers with the first reply, older than the wallet now: an app holding the newer
    // figures keeps them.
    EXPECT_EQ(call("spinWheel", {{"op", "v1"}, {"token", token}})["version"], spin["version"]);
}

TEST_F(EconomyTest, OperatorsSeeAndAdjustTheLedger) {
    auto entry = service->admin().adjust("earn@play.example", 50, "goodwill");
    EXPECT_EQ(entry["kind"], "operator-adjustment");
    EXPECT_EQ(entry["balanceAfter"], 50);
    // Taking 51 from 50 would leave -1, so the adjustment is refused as a whole and the balance
    // read at the end is still 50.
    EXPECT_EQ(errorOf([&] { service->admin().adjust("earn@play.example", -51, "too much"); }),
              ErrorKind::InvalidArgument);
    EXPECT_EQ(errorOf([&] { service->admin().adjust("nobody@play.example", 1, "x"); }), ErrorKind::NotFound);
    EXPECT_EQ(service->admin().ledger("earn@play.example")["balance"], 50);
}

// Follows a referral through its three calls: the player enters a code and gets a bonus, later
// hands over a share, and the referrer collects it. A code is found through "Codes/<code>/Email".
TEST_F(EconomyTest, ReferralsArePaidByTheServerFromTheReferredPlayersWallet) {
    Session ann = newPlayer("ann@play.example");
    service->admin().markEmailVerified("ann@play.example");
    service->set(ann.token, "Codes/ANN123/Email", "ann@play.example");
    Session noEmail = newPlayer("zed@play.example");
    service->admin().markEmailVerified("zed@play.example");
    // This code has an entry but no e-mail in it, and it is answered as if it did not exist.
    service->set(noEmail.token, "Codes/ZED123/LastLogin", "01/01/2026 00:00:00");
    struct Refusal {
        const Session* who;
        const char* code;
        const char* text;
    };
    int attempt = 0;
    // The code is put in upper case before it is looked up: "ann123" is recognised as Ann's own,
    // and "a/b" is answered as A/B, a plain refusal and not an error. Refused attempts do not
    // count as having entered a code, since the valid one still works afterwards.
    for (const Refusal& r : {Refusal{&player, "", "Please enter the code"},
                             Refusal{&ann, "ann123", "You cannot use your own code."},
                             Refusal{&player, "NOPE00", "There's no user with NOPE00 code"},
                             Refusal{&player, "ZED123", "There's no user with ZED123 code"},
                             Refusal{&player, "a/b", "There's no user with A/B code"}})
        EXPECT_EQ(call("enterReferralCode", {{"op", "e" + std::to_string(++attempt)}, {"code", r.code}},
                       r.who)["error"],
                  r.text)
            << r.code;
    json accepted = call("enterReferralCode", {{"op", "enter"}, {"code", "ann123"}});
    EXPECT_EQ(accepted["bonus"], 500);
    EXPECT_EQ(accepted["balance"], 500);
    // The id is new, so this is no retry; what stops a second bonus is the code already entered.
    EXPECT_EQ(call("enterReferralCode", {{"op", "again"}, {"code", "ANN123"}})["error"],
              "You have already entered a referral code.");

    // Not yet 15 ads: nothing is handed over.
    EXPECT_EQ(call("handOverReferral", {{"op", "h1"}})["handedOver"], false);
    for (int i = 0; i < 15; ++i)
        watchAd(player);
    json handed = call("handOverReferral", {{"op", "h2"}});
    EXPECT_EQ(handed["share"], 300);                              // 5% of the bonus base 6000
    EXPECT_EQ(call("handOverReferral", {{"op", "h2"}}), handed);  // a retry hands over nothing more
    // Nothing earned since: a share of nothing is not handed over and books nothing.
    const auto entriesBefore = service->admin().ledger("earn@play.example")["entries"].size();
    json nothing = call("handOverReferral", {{"op", "h3"}});
    EXPECT_EQ(nothing["share"], 0);
    EXPECT_EQ(nothing["handedOver"], false);
    EXPECT_EQ(service->admin().ledger("earn@play.example")["entries"].size(), entriesBefore);

    // Ann started with nothing, so her balance, the collected amount and her total from referrals
    // are all 300. A second collection under a new id finds 0, because the share is gone once
    // collected.
    json collected = call("collectReferrals", {{"op", "c1"}}, &ann);
    EXPECT_EQ(collected["collected"], 300);
    EXPECT_EQ(collected["balance"], 300);
    EXPECT_EQ(collected["earnedFromRef"], 300);
    EXPECT_EQ(call("collectReferrals", {{"op", "c2"}}, &ann)["collected"], 0);
    // The referred player's coins never moved for the share; the referrer's only by it.
    EXPECT_EQ(service->admin().ledger("earn@play.example")["balance"], 500);
    expectBooksHold("ann@play.example");
}

// The wall's offers to one player: distinct kinds from the server's list, the same until used up.
TEST_F(EconomyTest, TheWallOffersKindsOfTheServersListUntilTheyAreUsedUp) {
    json offers = call("surveyOffers", json::object())["offers"];
    ASSERT_EQ(offers.size(), 3u);
    std::set<std::string> kinds;
    for (const auto& o : offers) {
        const auto* listed = rules::surveys::offerOf(o["survey"].get<std::string>());
        ASSERT_NE(listed, nullptr) << o.dump();
        EXPECT_EQ(o["reward"], listed->reward);
        EXPECT_EQ(o["lengthSeconds"], listed->lengthSeconds);
        kinds.insert(o["survey"].get<std::string>());
    }
    EXPECT_EQ(kinds.size(), 3u);
    EXPECT_EQ(call("surveyOffers", json::object())["offers"], offers);

    // Another player gets offers of its own and cannot take these.
    Session other = verifiedPlayer("other@play.example");
    EXPECT_NE(call("surveyOffers", json::object(), &other)["offers"], offers);
    std::string message;
    EXPECT_EQ(errorOf([&] { call("surveyServe", {{"offer", offers[0]["offerId"]}}, &other); }, &message),
              ErrorKind::PermissionDenied);
    EXPECT_NE(message.find("not offered to you"), std::string::npos);
    // A class the caller names is no offer.
    EXPECT_EQ(errorOf([&] { call("surveyServe", {{"survey", "finance"}}); }), ErrorKind::InvalidArgument);
    EXPECT_EQ(errorOf([&] { call("surveyServe", {{"offer", "finance"}}); }), ErrorKind::PermissionDenied);

    // Each one answered leaves the wall; the last one brings a new wall.
    for (std::size_t i = 0; i < offers.size(); ++i) {
        json served = call("surveyServe", {{"offer", offers[i]["offerId"]}});
        clock.advanceSeconds(60);
        call("surveyComplete", {{"op", "done" + std::to_string(i)}, {"surveyId", served["surveyId"]}});
        EXPECT_EQ(errorOf([&] { call("surveyServe", {{"offer", offers[i]["offerId"]}}); }),
                  ErrorKind::PermissionDenied);
        json left = call("surveyOffers", json::object())["offers"];
        if (i + 1 < offers.size())
            EXPECT_EQ(left.size(), offers.size() - i - 1);
        else
            EXPECT_EQ(left.size(), 3u);
    }
    // Offers nobody begins are withdrawn after their lifetime; a new wall replaces them.
    json wall = call("surveyOffers", json::object())["offers"];
    clock.advanceSeconds(601);
    EXPECT_EQ(errorOf([&] { call("surveyServe", {{"offer", wall[0]["offerId"]}}); }),
              ErrorKind::PermissionDenied);
    json fresh = call("surveyOffers", json::object())["offers"];
    EXPECT_EQ(fresh.size(), 3u);
    EXPECT_NE(fresh[0]["offerId"], wall[0]["offerId"]);
}

// The referrer's 5% counts only what the referred player earned after entering the code, and no
// one enters the code of a player it referred, directly or through others.
TEST_F(EconomyTest, ReferralSharesCountWhatWasEarnedWhileReferredAndLoopsAreRefused) {
    Session ann = verifiedPlayer("ann@play.example");
    service->set(ann.token, "Codes/ANN123/Email", "ann@play.example");
    service->set(player.token, "Codes/EARN12/Email", "earn@play.example");
    // Wheel coins before the code: not the referrer's.
    std::int64_t before = 0;
    for (int i = 0; i < 15; ++i)
        before += call("spinWheel", {{"op", "pre" + std::to_string(i)}, {"token", watchAd(player)}})["reward"]
                      .get<std::int64_t>();
    ASSERT_GT(before, 0);
    ASSERT_EQ(call("enterReferralCode", {{"op", "enter"}, {"code", "ANN123"}})["bonus"], 500);
    const std::int64_t after =
        call("spinWheel", {{"op", "post"}, {"token", watchAd(player)}})["reward"].get<std::int64_t>();
    EXPECT_EQ(call("handOverReferral", {{"op", "h1"}})["share"], rules::referrals::share(6000 + after));

    // Ann cannot enter the code of the player she referred; nor can a third account close a longer
    // loop (Ann -> earn -> cid, then Ann entering cid's code).
    EXPECT_EQ(call("enterReferralCode", {{"op", "loop"}, {"code", "EARN12"}}, &ann)["error"],
              economy::referralLoopRefusal);
    Session cid = verifiedPlayer("cid@play.example");
    service->set(cid.token, "Codes/CID123/Email", "cid@play.example");
    ASSERT_EQ(call("enterReferralCode", {{"op", "cid"}, {"code", "EARN12"}}, &cid)["bonus"], 500);
    EXPECT_EQ(call("enterReferralCode", {{"op", "loop2"}, {"code", "CID123"}}, &ann)["error"],
              economy::referralLoopRefusal);
    EXPECT_EQ(call("wallet", json::object(), &ann)["balance"], 0) << "a refusal pays nothing";
    // Outside a loop Ann may still be referred.
    Session dee = verifiedPlayer("dee@play.example");
    service->set(dee.token, "Codes/DEE123/Email", "dee@play.example");
    EXPECT_EQ(call("enterReferralCode", {{"op", "fine"}, {"code", "DEE123"}}, &ann)["bonus"], 500);
}

// A survey pays its offer's reward once, no sooner than 15% of its stated length after it was
// served (and never under the 5 s floor); beginning another survey ends the open one.
TEST_F(EconomyTest, ASurveyPaysItsOfferOnceAfterAShareOfItsStatedLength) {
    json offers = call("surveyOffers", json::object())["offers"];
    const json& offer = offers[0];
    const std::int64_t minimumMs =
        std::max<std::int64_t>(5000, offer["lengthSeconds"].get<std::int64_t>() * 150);
    json served = call("surveyServe", {{"offer", offer["offerId"]}});
    EXPECT_EQ(served["reward"], offer["reward"]);
    const json done = {{"op", "s1"}, {"surveyId", served["surveyId"]}};
    clock.millis += minimumMs - 1;
    std::string message;
    EXPECT_EQ(errorOf([&] { call("surveyComplete", done); }, &message), ErrorKind::PermissionDenied);
    EXPECT_NE(message.find("sooner than it can be answered"), std::string::npos);
    clock.millis += 1;
    json paid = call("surveyComplete", done);
    EXPECT_EQ(paid["reward"], offer["reward"]);
    EXPECT_EQ(paid["coinsFromPoll"], offer["reward"]);
    EXPECT_EQ(call("surveyComplete", done), paid);  // a retry
    EXPECT_EQ(errorOf([&] {
                  call("surveyComplete", {{"op", "s2"}, {"surveyId", served["surveyId"]}});
              }),
              ErrorKind::PermissionDenied);
    EXPECT_EQ(service->admin().ledger("earn@play.example")["balance"], offer["reward"]);

    // One open at a time: beginning the next offer ends the first; beginning it again (the panel was
    // closed half-way) starts its time over.
    json first = call("surveyServe", {{"offer", offers[1]["offerId"]}});
    json second = call("surveyServe", {{"offer", offers[2]["offerId"]}});
    clock.advanceSeconds(20);
    json again = call("surveyServe", {{"offer", offers[2]["offerId"]}});
    clock.advanceSeconds(5);
    for (const json* ended : {&first, &second})
        EXPECT_EQ(errorOf([&] {
                      call("surveyComplete", {{"op", "end-" + (*ended)["surveyId"].get<std::string>()},
                                              {"surveyId", (*ended)["surveyId"]}});
                  }),
                  ErrorKind::PermissionDenied);
    clock.advanceSeconds(15);
    EXPECT_EQ(call("surveyComplete", {{"op", "s3"}, {"surveyId", again["surveyId"]}})["reward"],
              offers[2]["reward"]);
    expectBooksHold("earn@play.example");
}

// One thing counts at a time: a new ad ends the earlier one; an ad served while a survey is still
// short of its minimum ends the survey, and a survey served while an ad is short of its minimum
// ends the ad; one past its minimum may still be reported.
TEST_F(EconomyTest, OneAdInFlightAndNeverAnAdAndASurveyAtOnce) {
    auto complete = [&](const json& served, const std::string& op) {
        return errorOf([&] { call("adComplete", {{"op", op}, {"adId", served["adId"]}}); });
    };
    json a1 = call("adServe", {{"unit", "Rewarded_Android"}});
    json a2 = call("adServe", {{"unit", "Interstitial_Android"}});
    clock.advanceSeconds(5);
    EXPECT_EQ(complete(a1, "c1"), ErrorKind::PermissionDenied);
    EXPECT_EQ(complete(a2, "c2"), std::nullopt);
    // Eight at once, as a script would: only the last can complete.
    std::vector<json> burst;
    for (int i = 0; i < 8; ++i)
        burst.push_back(call("adServe", {{"unit", "Rewarded_Android"}}));
    clock.advanceSeconds(5);
    int completed = 0;
    for (int i = 0; i < 8; ++i)
        completed += complete(burst[static_cast<std::size_t>(i)], "b" + std::to_string(i)) == std::nullopt;
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(call("wallet", json::object())["adsWatched"], 2);

    json offers = call("surveyOffers", json::object())["offers"];
    json survey = call("surveyServe", {{"offer", offers[0]["offerId"]}});
    json ad = call("adServe", {{"unit", "Rewarded_Android"}});  // the survey is not answered yet
    clock.advanceSeconds(60);
    EXPECT_EQ(errorOf([&] { call("surveyComplete", {{"op", "x1"}, {"surveyId", survey["surveyId"]}}); }),
              ErrorKind::PermissionDenied);
    EXPECT_EQ(complete(ad, "x2"), std::nullopt);

    ad = call("adServe", {{"unit", "Rewarded_Android"}});
    survey = call("surveyServe", {{"offer", offers[0]["offerId"]}});  // the ad is not watched yet
    clock.advanceSeconds(60);
    EXPECT_EQ(complete(ad, "x3"), ErrorKind::PermissionDenied);
    // Answered to the end, then an ad before the completion arrives: both count.
    ad = call("adServe", {{"unit", "Rewarded_Android"}});
    clock.advanceSeconds(5);
    EXPECT_EQ(call("surveyComplete", {{"op", "x4"}, {"surveyId", survey["surveyId"]}})["reward"],
              offers[0]["reward"]);
    EXPECT_EQ(complete(ad, "x5"), std::nullopt);
}

// The ceiling payout checks compare with: at the default settings the best survey (120 coins, 60 s
// stated, so 9 s at the least) pays 48,000 an hour, a little more than 720 ads of 5 s at the wheel's
// expected reward under the x2 multiplier.
TEST(EarningCeiling, IsTheFasterOfBackToBackAdsAndBackToBackSurveys) {
    EconomySettings settings;
    const auto c = economy::earningCeiling(settings);
    double bestSpin = 0;
    for (const auto& [m, expected] : rules::odds::published().expectedPerMultiplier)
        bestSpin = std::max(bestSpin, expected);
    EXPECT_NEAR(c.adsPerHour, 720 * bestSpin, 1e-6);
    EXPECT_NEAR(c.surveysPerHour, 48000, 1e-6);
    EXPECT_EQ(economy::mostCoinsPerHour(settings), std::max(c.adsPerHour, c.surveysPerHour));
    EXPECT_GT(c.adsPerHour, 40000);
    EXPECT_EQ(economy::surveyMinimumMillis(settings, 40), 6000);
    EXPECT_EQ(economy::surveyMinimumMillis(settings, 20), 5000);  // the floor

    settings.adMinimumView = std::chrono::milliseconds(0);
    EXPECT_TRUE(std::isinf(economy::mostCoinsPerHour(settings)));
}

// 1,000,000 draws of the derivation the server draws with, against the published odds: the base
// amounts and the bands, and the High-Low numbers; chi-square at p = 0.001 with fixed seeds.
TEST(ServerDraws, TheDerivationProducesThePublishedOdds) {
    // Fixed seeds make the draws the same on every run, so the test cannot fail by chance; the
    // result changes only when the derivation or the odds do.
    const std::string server = "5f0c3a9be41d27c86a1f0e9d3b7c2a4658e1d0f9c3b7a2e4d6f8091a3c5e7b9d";
    const std::string client = "player-chosen";
    const auto odds = rules::wheel::baseOdds();
    const auto published = rules::odds::published();
    std::array<std::int64_t, rules::wheel::largestBase> counts{};
    std::array<std::int64_t, 4> bands{};
    std::array<std::int64_t, 100> numbers{};
    constexpr int n = 1'000'000;
    for (int i = 0; i < n; ++i) {
        // Wheel draws take the even numbers 2i and High-Low draws the odd ones 2i + 1, so no
        // number is used twice under the same seeds.
        const auto base = rules::fair::draw(rules::fair::Game::Wheel, server, client, 2 * i);
        ++counts[static_cast<std::size_t>(base - 1)];
        ++bands[static_cast<std::size_t>(rules::wheel::classify(base, 1.0f))];
        // High-Low numbers run from 1 to 9999. (number - 1) / 100 sorts them into 100 groups: 1 to
        // 100 go to group 0, and 9901 to 9999 to group 99.
        ++numbers[static_cast<std::size_t>(
            (rules::fair::draw(rules::fair::Game::HighLow, server, client, 2 * i + 1) - 1) / 100)];
    }
    double chi = 0;
    // Each cell adds its squared difference divided by the expected count: 10100 hits where 10000
    // are expected add 100 * 100 / 10000 = 1. The division needs every expected count to be above
    // zero.
    for (std::size_t b = 0; b < counts.size(); ++b) {
        const double expected = odds[b] * n;
        chi += (counts[b] - expected) * (counts[b] - expected) / expected;
    }
    EXPECT_LT(chi, 148.23);  // 99 degrees of freedom
    double chiBands = 0;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const double expected = published.bands[b].probability * n;
        chiBands += (bands[b] - expected) * (bands[b] - expected) / expected;
    }
    EXPECT_LT(chiBands, 16.27);  // 3 degrees of freedom
    double chiNumbers = 0;
    for (std::size_t b = 0; b < numbers.size(); ++b) {
        // The last group holds 99 numbers and not 100, so about 9901 hits are expected there and
        // about 10001 in the others.
        const double expected = n * (b == 99 ? 99.0 : 100.0) / 9999.0;
        chiNumbers += (numbers[b] - expected) * (numbers[b] - expected) / expected;
    }
    EXPECT_LT(chiNumbers, 148.23);
    // High-Low's published chance at each multiplier against the derived numbers.
    for (const auto& row : published.highLow) {
        // Only choice 1 is tried, and the wins are compared with winHigh, its published chance.
        // These draws use another client seed, so they are a separate sequence.
        const auto borders = rules::highlow::borders(static_cast<float>(row.multiplier));
        std::int64_t highWins = 0;
        constexpr int bets = 200'000;
        for (int i = 0; i < bets; ++i)
            highWins += rules::highlow::wins(
                1, rules::fair::draw(rules::fair::Game::HighLow, server, "hl", i), borders);
        // The standard deviation of a count of wins is sqrt(n * p * (1 - p)). At p = 0.5 and
        // 200000 bets it is about 224, so the count may stray about 738 from 100000.
        const double sd = std::sqrt(bets * row.winHigh * (1 - row.winHigh));
        EXPECT_NEAR(static_cast<double>(highWins), bets * row.winHigh, 3.3 * sd) << "x" << row.multiplier;
    }
}

}  // namespace
}  // namespace backend::test
