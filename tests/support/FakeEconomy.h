// The coin functions as the server answers them, for app tests: one player's wallet and ledger,
// the ad and survey halves (one ad in flight, one survey open, surveys only of the offers made: one
// of every class), the wheel, High-Low, powerups, referrals, the cashout decision on the ledger and
// the history, with the operation-id replay. The payout rules come from the shared rules
// library; what the server would draw comes from the test's script (NextSpin, NextNumber), else from
// a seeded generator. Installed as the handler of a FakeFunctions; a test that sets its own handler
// replaces it.
//
// Failures: Script(name, ...) ends the next call of `name` without reaching the economy, Hold(name)
// keeps it pending until Release(name), LoseReply(name) lets the economy do its work and then ends
// the call as a lost reply does (canceled), so a retry with the same op must get the first outcome.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Backend.h"
#include "platform/Clock.h"
#include "support/FakeBackend.h"

namespace testsupport {

class FakeRemoteConfig;

class FakeEconomy {
  public:
    struct Wallet {
        std::int64_t balance = 0;
        std::int64_t adsWatched = 0;
        std::int64_t coinsFromPoll = 0;
        std::int64_t earnedFromRef = 0;
        std::int64_t highLowWinnings = 0;
        std::int64_t spentOnPowerups = 0;
        float multiplier = 1.0f;            // the bought one; active until multiplierEndsAt
        std::int64_t multiplierEndsAt = 0;  // unix ms
        bool flagged = false;
        std::int64_t earnedForRef = 0;  // what the next hand-over shares from
        std::string referrerCode;       // set once a code is accepted
    };
    struct Entry {
        std::int64_t id = 0;
        std::int64_t atMillis = 0;
        std::string kind;  // the server's kinds: "wheel-win", "highlow-stake", ...
        std::int64_t amount = 0;
        float multiplier = 1.0f;
        std::string reference;
        std::int64_t balanceAfter = 0;
    };

    // Remote values (MINIMUM_WITHDRAW, MULTIPLIER_11_COST, REFERRED_BONUS_COINS, ...) are read from
    // `config` when given, with the server's built-in values as defaults, so the app and the fake
    // server agree.
    FakeEconomy(FakeFunctions& functions, const platform::Clock& clock,
                const FakeRemoteConfig* config = nullptr);
    // Makes this economy the handler of its FakeFunctions again (after a test replaced it).
    void Install();

    // --- the wallet and the books
    Wallet wallet() const;
    // Sets the wallet; a balance change is booked as an "operator-adjustment" entry, so the books hold.
    void SetWallet(const Wallet& wallet);
    void SetBalance(std::int64_t balance);
    std::vector<Entry> Entries() const;  // oldest first

    // --- draws: queued results the server would draw, used in order
    void NextSpin(std::int32_t base);      // the wheel's base amount (1..100), before the multiplier
    void NextNumber(std::int32_t number);  // High-Low's number (1..9999)

    // --- server-side settings
    void SetAdMinimumViewMillis(std::int64_t ms);  // 0 by default: an ad completes at once
    void SetSurveyMinimumMillis(std::int64_t ms);  // 0 by default
    void SetVerified(bool verified);               // the account's address; verified by default
    void SetWaitingDays(double days);              // between cashouts; 3 by default

    // --- referrals: codes of other players that exist, the player's own code, shares waiting
    void AddCode(const std::string& code);
    void SetOwnCode(const std::string& code);
    // A player who entered this player's code, as referralFriends answers it (newest first).
    void AddFriend(const std::string& name, std::int64_t joinedMillis, std::int64_t adsWatched, std::int64_t coins);
    void AddShare(std::int64_t coins);             // a referred friend handed over; collectReferrals takes it
    std::vector<std::int64_t> HandedOver() const;  // shares this player handed over to its referrer

    // --- cashout decisions so far, and the grants among them (coins reserved)
    struct Decision {
        std::string op;
        std::string email;
        std::int64_t claimedCoins = 0;
        platform::FunctionData reply;
    };
    std::vector<Decision> Decisions() const;
    // An operator's moves on the payout of the granted decision `index` (of Decisions()): paid with a
    // payment reference, or rejected with a reason's code (its coins come back). The wallet's news
    // names each once after the marks the app sends ("seenEntry", "seenEvent"), as the server does,
    // with the operator's corrections and the friends' shares collected.
    void MarkPaid(std::size_t index, const std::string& reference);
    void Reject(std::size_t index, const std::string& reason);
    // The balances devices reported their mismatched records held ("reportRecordMismatch"); the
    // server's rule: a balance above every balance the books held flags the player.
    std::vector<std::int64_t> Reports() const;
    // The support address the wallet names, as a server's payouts.supportContact; none by default.
    void SetSupportContact(const std::string& address);

    // --- failing and holding one function's calls
    void Script(const std::string& name, Outcome outcome, std::string message = "scripted failure") {
        _script.Script(name, outcome, std::move(message));
    }
    void Hold(const std::string& name) { _script.Hold(name); }
    void Release(const std::string& name) { _script.Release(name); }
    void LoseReply(const std::string& name);
    int Calls(const std::string& name) const { return _script.Calls(name); }
    // Calls of `name` the economy has carried out, refusals not counted (the reply may still be on
    // its way).
    int Answered(const std::string& name) const;

  private:
    platform::FunctionData answer(const std::string& name, const platform::FunctionData& data);
    platform::FunctionData once(const std::string& name, const platform::FunctionData& data,
                                platform::FunctionData (FakeEconomy::*body)(const platform::FunctionData&));
    platform::FunctionData withWallet(platform::FunctionData reply) const;
    void post(const char* kind, std::int64_t amount, float multiplier, const std::string& reference);
    std::int64_t value(const char* key) const;
    std::int64_t now() const;
    float activeMultiplier() const;
    std::int32_t drawBase();
    std::int32_t drawNumber();

    platform::FunctionData completeAd(const platform::FunctionData& data);
    platform::FunctionData spinWheel(const platform::FunctionData& data);
    platform::FunctionData betHighLow(const platform::FunctionData& data);
    platform::FunctionData buyPowerup(const platform::FunctionData& data);
    platform::FunctionData completeSurvey(const platform::FunctionData& data);
    platform::FunctionData enterReferralCode(const platform::FunctionData& data);
    platform::FunctionData handOverReferral(const platform::FunctionData& data);
    platform::FunctionData collectReferrals(const platform::FunctionData& data);
    platform::FunctionData reportRecordMismatch(const platform::FunctionData& data);
    platform::FunctionData cashout(const platform::FunctionData& data);
    platform::FunctionData history(const platform::FunctionData& data) const;
    platform::FunctionData withNews(platform::FunctionData reply, const platform::FunctionData& data) const;
    void payoutEvent(std::size_t index, const char* state, const std::string& detail);

    struct Served {
        std::int64_t at = 0;
        std::int64_t reward = 0;  // surveys
        bool used = false;
        std::string offer;  // surveys: the offer served
    };
    struct Offer {
        std::string surveyClass;
        std::int64_t reward = 0;
        bool used = false;
    };

    FakeFunctions& _functions;
    const platform::Clock& _clock;
    const FakeRemoteConfig* _config;
    CallScript _script;

    mutable std::mutex _mutex;
    Wallet _wallet;
    std::vector<Entry> _entries;
    std::map<std::string, std::pair<std::string, platform::FunctionData>> _ops;  // op -> (call, reply)
    std::map<std::string, Served> _ads, _surveys, _tokens;
    std::map<std::string, Offer> _offers;
    std::deque<std::int32_t> _spins, _numbers;
    std::mt19937 _engine{20260301};
    std::int64_t _adMinimumView = 0, _surveyMinimum = 0;
    bool _verified = true;
    std::int64_t _version = 0;  // the wallet's, as replies carry it
    double _waitingDays = 3;
    std::optional<std::int64_t> _lastGrantAt;
    std::set<std::string> _codes;
    std::string _ownCode;
    nlohmann::json _friends = nlohmann::json::array();
    std::vector<std::int64_t> _sharesWaiting, _handedOver;
    std::vector<Decision> _decisions;
    struct PayoutEvent {
        std::int64_t id = 0;
        std::size_t decision = 0;
        std::string state, detail;
        std::int64_t at = 0;
    };
    std::vector<PayoutEvent> _payoutEvents;
    std::string _support;
    std::vector<std::int64_t> _reports;
    std::set<std::string> _loseReply;
    std::map<std::string, int> _answered;
    std::int64_t _nextId = 1;
};

}  // namespace testsupport
