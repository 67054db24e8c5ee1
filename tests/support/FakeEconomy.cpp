/*
 * Plays the economy server in memory for tests: ads, wheel spins, bets, powerups, surveys,
 * referrals, payouts and history, over one wallet and its ledger. Install hooks a handler into the
 * fake functions; a call runs through the script into answer, which locks the shared state and
 * then replies directly or goes through once, where an operation id makes a repeat return the
 * first reply. The call bodies move coins with post, which also writes the ledger entry, and
 * withWallet adds the resulting wallet to the reply. Some calls build on others: adServe gives an
 * ad id, adComplete turns it into a token, and spinWheel spends the token. The public setters
 * script draws, limits and failures under the same lock.
 */
#include "support/FakeEconomy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/DateTime.h"
#include "base/Text.h"
#include "rules/HighLow.h"
#include "rules/Powerups.h"
#include "rules/Referrals.h"
#include "rules/Surveys.h"
#include "rules/Wheel.h"
#include "support/FakeRemoteConfig.h"

namespace testsupport {

namespace {

using platform::FunctionData;
using platform::FunctionValue;

// The server's refusals, as the HTTP client reports them (the error's message).
[[noreturn]] void refuse(const std::string& message) {
    // A refusal is an exception, unlike the "error" field that a body returns for a broken game
    // rule. The difference matters in once: a thrown call leaves no stored reply, so its operation
    // id can be tried again.
    throw std::runtime_error(message);
}

// Accepts an integer as it is and a double without a fraction, so 3 and 3.0 both give 3, while
// 3.5, infinity and NaN are refused. The finite check comes first because floor of infinity equals
// infinity and would pass the comparison.
std::int64_t wholeNumber(const FunctionData& data, const std::string& fn, const char* name) {
    auto it = data.find(name);
    if (it == data.end())
        refuse(fn + ": \"" + name + "\" is missing");
    if (const auto* i = std::get_if<std::int64_t>(&it->second))
        return *i;
    if (const auto* d = std::get_if<double>(&it->second); d && std::isfinite(*d) && std::floor(*d) == *d)
        return static_cast<std::int64_t>(*d);
    refuse(fn + ": \"" + name + "\" is not a whole number");
}

// An absent key, a value of another type and an empty string end in the same refusal, so callers
// get a string with at least one character.
std::string text(const FunctionData& data, const std::string& fn, const char* name) {
    auto it = data.find(name);
    const auto* s = it == data.end() ? nullptr : std::get_if<std::string>(&it->second);
    if (s == nullptr || s->empty())
        refuse(fn + ": \"" + name + "\" is missing or not text");
    return *s;
}

// Allows 1 to 64 letters, digits, underscores and hyphens. The cast to unsigned char is needed
// because isalnum is undefined for negative char values.
bool isValidOp(const std::string& op) {
    return !op.empty() && op.size() <= 64 && std::all_of(op.begin(), op.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// Lets the shared rules draw from the economy's own generator. It holds a reference, so making a
// new Engine for each draw continues the same random sequence instead of restarting it; the
// generator must outlive it.
class Engine final : public rules::Uniform {
  public:
    explicit Engine(std::mt19937& e) : _e(e) {}
    std::int32_t between(std::int32_t lo, std::int32_t hi) override {
        // Both ends can be drawn, and lo must not be greater than hi.
        return std::uniform_int_distribution<std::int32_t>(lo, hi)(_e);
    }

  private:
    std::mt19937& _e;
};

bool isEmail(const std::string& s) {
    const auto at = s.find('@');
    return at != std::string::npos && at > 0 && s.find('.', at) != std::string::npos && s.back() != '.' &&
           s.find(' ') == std::string::npos;
}

}  // namespace

// config may be null; value then uses its built-in numbers.
FakeEconomy::FakeEconomy(FakeFunctions& functions, const platform::Clock& clock,
                         const FakeRemoteConfig* config)
    : _functions(functions), _clock(clock), _config(config) {
    Install();
}

void FakeEconomy::Install() {
    // The handler keeps this, so the economy must still exist whenever the functions are called.
    _functions.SetHandler([this](const std::string& name, const FunctionData& data) {
        // Name and data are captured by copy, so the inner function does not depend on the
        // handler's arguments staying alive.
        return _script.Run<FunctionData>(name, [this, name, data] {
            // answer takes and releases the lock itself, so the lock below comes only after it has
            // returned. If answer throws, the call is not counted and a planned reply loss stays
            // planned.
            FunctionData reply = answer(name, data);
            std::lock_guard lock(_mutex);
            ++_answered[name];
            // erase removes the name, so one LoseReply costs one reply. The changes stay made: a
            // caller that repeats the call with the same operation id gets the reply stored by
            // once.
            if (_loseReply.erase(name) > 0)
                throw base::TaskCanceled();  // done on the server, the reply never arrives
            return reply;
        });
    });
}

std::int64_t FakeEconomy::now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(_clock.Now().time_since_epoch()).count();
}

// Looks the key up in the built-in table first, so a key that is not listed there throws
// std::out_of_range even when a config is present. The config is read on each call, so a changed
// price or bonus counts from the next request.
std::int64_t FakeEconomy::value(const char* key) const {
    static const std::map<std::string, std::int32_t> builtIn = {
        {"MINIMUM_WITHDRAW", 10000},   {"MULTIPLIER_11_COST", 200},      {"MULTIPLIER_15_COST", 1000},
        {"MULTIPLIER_20_COST", 2000},  {"POWERUP_DURATION_MINUTES", 60}, {"CASHOUT_WAIT_DURATION_DAYS", 3},
        {"REFERRED_BONUS_COINS", 500}, {"REFERRER_BONUS_COINS", 300},
    };
    const std::int32_t fallback = builtIn.at(key);
    return _config != nullptr ? _config->GetInt(key, fallback) : fallback;
}

// Takes no lock: the call bodies reach it while answer holds the mutex. The same holds for post,
// the draws and payoutEvent, whose callers must already have locked.
float FakeEconomy::activeMultiplier() const {
    return rules::powerups::activeMultiplier(_wallet.multiplier, now(), _wallet.multiplierEndsAt);
}

FakeEconomy::Wallet FakeEconomy::wallet() const {
    std::lock_guard lock(_mutex);
    return _wallet;
}

void FakeEconomy::SetWallet(const Wallet& wallet) {
    std::lock_guard lock(_mutex);
    // The new wallet is taken over with its old balance, and post then adds the difference, so
    // that the ledger explains the change. From 100 to 250 the change is 150: the balance is put
    // back to 100 and post brings it to 250, with an entry of 150. With no difference there is no
    // entry, but the version still moves.
    const std::int64_t change = wallet.balance - _wallet.balance;
    ++_version;
    _wallet = wallet;
    _wallet.balance -= change;
    if (change != 0)
        post("operator-adjustment", change, 1.0f, "operator:test");
}

// Takes no lock here, since wallet and SetWallet each lock for themselves. The other wallet fields
// are carried over unchanged.
void FakeEconomy::SetBalance(std::int64_t balance) {
    Wallet w = wallet();
    w.balance = balance;
    SetWallet(w);
}

std::vector<FakeEconomy::Entry> FakeEconomy::Entries() const {
    std::lock_guard lock(_mutex);
    return _entries;
}

void FakeEconomy::post(const char* kind, std::int64_t amount, float multiplier,
                       const std::string& reference) {
    // The balance moves first, because the entry records the balance after it. Nothing here stops
    // a negative result, so callers check the funds beforehand. Ids come from the counter that
    // also numbers ads, tokens, offers, surveys and payout events, so ledger ids rise but have
    // gaps.
    _wallet.balance += amount;
    _entries.push_back({_nextId++, now(), kind, amount, multiplier, reference, _wallet.balance});
}

void FakeEconomy::NextSpin(std::int32_t base) {
    std::lock_guard lock(_mutex);
    _spins.push_back(base);
}

void FakeEconomy::NextNumber(std::int32_t number) {
    std::lock_guard lock(_mutex);
    _numbers.push_back(number);
}

// Scripted bases are used up in the order they were added, then the real rule draws. A base out of
// range fails the test but is still returned, since ADD_FAILURE does not stop the run.
std::int32_t FakeEconomy::drawBase() {
    Engine engine(_engine);
    if (_spins.empty())
        return rules::wheel::drawBase(engine);
    const std::int32_t base = _spins.front();
    _spins.pop_front();
    if (base < rules::wheel::smallestBase || base > rules::wheel::largestBase)
        ADD_FAILURE() << "scripted wheel base " << base << " is outside 1..100";
    return base;
}

// Works like drawBase, with a separate queue, so scripted spins and scripted High-Low numbers do
// not use each other up.
std::int32_t FakeEconomy::drawNumber() {
    Engine engine(_engine);
    if (_numbers.empty())
        return rules::highlow::drawNumber(engine);
    const std::int32_t number = _numbers.front();
    _numbers.pop_front();
    if (number < rules::highlow::smallestNumber || number > rules::highlow::largestNumber)
        ADD_FAILURE() << "scripted High-Low number " << number << " is outside 1..9999";
    return number;
}

// The limit is read again at completion, so a change also applies to an ad that was served before
// it.
void FakeEconomy::SetAdMinimumViewMillis(std::int64_t ms) {
    std::lock_guard lock(_mutex);
    _adMinimumView = ms;
}

void FakeEconomy::SetSurveyMinimumMillis(std::int64_t ms) {
    std::lock_guard lock(_mutex);
    _surveyMinimum = ms;
}

void FakeEconomy::SetVerified(bool verified) {
    std::lock_guard lock(_mutex);
    _verified = verified;
}

// Fractions count: 0.5 makes the wait 43,200,000 ms. The wait is worked out from the last grant at
// each request, so a change also affects one already running.
void FakeEconomy::SetWaitingDays(double days) {
    std::lock_guard lock(_mutex);
    _waitingDays = days;
}

// Give the code in capitals: enterReferralCode turns the typed text into capitals before looking
// it up, so a code stored with small letters is not found. The same goes for SetOwnCode.
void FakeEconomy::AddCode(const std::string& code) {
    std::lock_guard lock(_mutex);
    _codes.insert(code);
}

void FakeEconomy::SetOwnCode(const std::string& code) {
    std::lock_guard lock(_mutex);
    _ownCode = code;
}

void FakeEconomy::AddFriend(const std::string& name, std::int64_t joinedMillis, std::int64_t adsWatched,
                            std::int64_t coins) {
    std::lock_guard lock(_mutex);
    // New friends go to the front, so the list runs from the last added to the first. Watched ads
    // are capped at the 15 needed: 40 is shown as 15.
    _friends.insert(_friends.begin(), nlohmann::json{{"name", name},
                                                     {"joinedMs", joinedMillis},
                                                     {"adsWatched", std::min<std::int64_t>(adsWatched, 15)},
                                                     {"adsNeeded", 15},
                                                     {"coins", coins}});
}

// The share waits outside the balance until collectReferrals pays it; a share of zero or less is
// dropped there.
void FakeEconomy::AddShare(std::int64_t coins) {
    std::lock_guard lock(_mutex);
    _sharesWaiting.push_back(coins);
}

std::vector<std::int64_t> FakeEconomy::HandedOver() const {
    std::lock_guard lock(_mutex);
    return _handedOver;
}

std::vector<FakeEconomy::Decision> FakeEconomy::Decisions() const {
    std::lock_guard lock(_mutex);
    return _decisions;
}

// The index counts from 0 in Decisions. Only a granted payout has "amountEur" in its reply, so
// that key tells grants from refusals. withNews relies on this check when it reads the decision
// and its amount without testing again.
void FakeEconomy::payoutEvent(std::size_t index, const char* state, const std::string& detail) {
    if (index >= _decisions.size() || !_decisions[index].reply.count("amountEur"))
        throw std::logic_error("no granted decision at that index");
    _payoutEvents.push_back({_nextId++, index, state, detail, now()});
}

void FakeEconomy::SetSupportContact(const std::string& address) {
    std::lock_guard lock(_mutex);
    _support = address;
}

// Writes no ledger entry, because the coins already left the balance when the payout was granted.
void FakeEconomy::MarkPaid(std::size_t index, const std::string& reference) {
    std::lock_guard lock(_mutex);
    payoutEvent(index, "paid", reference);
}

void FakeEconomy::Reject(std::size_t index, const std::string& reason) {
    std::lock_guard lock(_mutex);
    // Must come first: it throws on a bad index before the version or the balance has changed.
    payoutEvent(index, "rejected", reason);
    ++_version;
    // A grant requires the claimed coins to equal the balance, so this gives back exactly what was
    // reserved. The counters that the grant set to zero are not restored.
    post("cashout-returned", _decisions[index].claimedCoins, 1.0f, "decision");
}

// Adds what happened since the caller's two marks, one for ledger entries and one for payout
// events, and returns the new marks. It changes no state, so asking again with the old marks lists
// the same items again.
FunctionData FakeEconomy::withNews(FunctionData reply, const FunctionData& data) const {
    if (!_support.empty())
        reply["support"] = _support;
    if (!data.count("seenEntry") && !data.count("seenEvent"))
        return reply;  // not asked for
    // An absent or null mark means the caller has no mark yet; a negative number or another type
    // is refused, even a double such as 3.0.
    auto mark = [&](const char* name) -> std::optional<std::int64_t> {
        auto it = data.find(name);
        if (it == data.end() || std::holds_alternative<std::monostate>(it->second))
            return std::nullopt;
        const auto* i = std::get_if<std::int64_t>(&it->second);
        if (i == nullptr || *i < 0)
            refuse(std::string("\"") + name + "\" must be a whole number from 0");
        return *i;
    };
    const auto seenEntry = mark("seenEntry"), seenEvent = mark("seenEvent");
    nlohmann::json news = nlohmann::json::array();
    // Starting from the caller's mark keeps the returned one from going backwards when nothing is
    // newer.
    std::int64_t newestEntry = seenEntry.value_or(0), newestEvent = seenEvent.value_or(0);
    for (const auto& e : _entries) {
        // Entries of every kind move the mark, also those not reported. With mark 5 and ids 3, 7
        // and 9, the new mark is 9 even if only 7 is news. Coins returned by a rejected payout are
        // not listed here, since the payout event below tells of them.
        newestEntry = std::max(newestEntry, e.id);
        if (seenEntry && e.id > *seenEntry && (e.kind == "operator-adjustment" || e.kind == "referral-share-received"))
            news.push_back({{"kind", e.kind}, {"id", e.id}, {"at", e.atMillis}, {"amount", e.amount},
                            {"balanceAfter", e.balanceAfter}});
    }
    for (const auto& e : _payoutEvents) {
        newestEvent = std::max(newestEvent, e.id);
        // Without a mark no old events are listed, but the newest id has been noted above, so the
        // next request starts from there.
        if (!seenEvent || e.id <= *seenEvent)
            continue;
        // Payouts are numbered from 1 for the caller, so decision index 0 is payout 1.
        const auto& d = _decisions[e.decision];
        nlohmann::json item = {{"kind", e.state == "paid" ? "payout-paid" : "payout-rejected"},
                               {"id", e.id},
                               {"at", e.at},
                               {"payout", static_cast<std::int64_t>(e.decision) + 1},
                               {"coins", d.claimedCoins},
                               {"amountEur", platform::FunctionValueText(d.reply.at("amountEur"))}};
        item[e.state == "paid" ? "reference" : "reason"] = e.detail;
        news.push_back(std::move(item));
    }
    // Items with the same time are common when the clock stands still; the stable sort then keeps
    // ledger entries before payout events, each in id order.
    std::stable_sort(news.begin(), news.end(), [](const auto& a, const auto& b) { return a["at"] < b["at"]; });
    reply["news"] = news.dump();  // a nested value travels as its JSON text
    reply["seenEntry"] = newestEntry;
    reply["seenEvent"] = newestEvent;
    return reply;
}

// Counts calls that got an answer, including "error" replies, repeats served from the store and
// replies lost on the way. Refusals thrown by answer are not counted.
int FakeEconomy::Answered(const std::string& name) const {
    std::lock_guard lock(_mutex);
    auto it = _answered.find(name);
    return it == _answered.end() ? 0 : it->second;
}

// Names are kept as a set, so asking twice before the next call still loses only one reply.
void FakeEconomy::LoseReply(const std::string& name) {
    std::lock_guard lock(_mutex);
    _loseReply.insert(name);
}

// Reads the wallet as it is at this moment, so bodies call it last, after their changes.
FunctionData FakeEconomy::withWallet(FunctionData reply) const {
    const float m = activeMultiplier();
    reply["balance"] = _wallet.balance;
    reply["adsWatched"] = _wallet.adsWatched;
    reply["coinsFromPoll"] = _wallet.coinsFromPoll;
    reply["earnedFromRef"] = _wallet.earnedFromRef;
    reply["highLowWinnings"] = _wallet.highLowWinnings;
    reply["spentOnPowerups"] = _wallet.spentOnPowerups;
    reply["multiplier"] = static_cast<double>(m);
    // With a factor of exactly 1 no powerup is active, and the end is sent as 0 instead of a time
    // that has passed.
    reply["multiplierEndsAt"] = m == 1.0f ? std::int64_t{0} : _wallet.multiplierEndsAt;
    reply["flagged"] = _wallet.flagged;
    reply["version"] = _version;
    return reply;
}

// Runs the body at most once to completion for an operation id. A repeat gets the stored reply
// without a look at its other data, so it shows the balance and version of the first time. Replies
// with an "error" field are stored as well: a bet refused for lack of coins stays refused under
// that id, and a new try needs a new one.
FunctionData FakeEconomy::once(const std::string& name, const FunctionData& data,
                               FunctionData (FakeEconomy::*body)(const FunctionData&)) {
    auto it = data.find("op");
    const auto* op = it == data.end() ? nullptr : std::get_if<std::string>(&it->second);
    if (op == nullptr || !isValidOp(*op))
        refuse(name + ": \"op\" (the operation id) is missing or malformed");
    if (auto first = _ops.find(*op); first != _ops.end()) {
        // An id belongs to the call that first used it; otherwise a spin could be answered with
        // the reply of a purchase.
        if (first->second.first != name)
            refuse("the operation id was used for another call (" + first->second.first + ")");
        return first->second.second;
    }
    ++_version;  // as the server's row, moved on by every change (a refusal included: harmless)
    FunctionData reply = (this->*body)(data);
    // Only replies that carry the wallet get a version, so a payout decision goes out without one.
    if (reply.count("balance"))
        reply["version"] = _version;
    // Reached only if the body did not throw, so a refused call can run again under the same id.
    _ops[*op] = {name, reply};
    return reply;
}

FunctionData FakeEconomy::answer(const std::string& name, const FunctionData& data) {
    // Held for the whole call, so the checks and changes of a body form one step for other
    // threads.
    std::lock_guard lock(_mutex);
    if (name == "wallet")
        return withNews(withWallet({}), data);
    if (name == "referralFriends")
        return {{"friends", _friends.dump()}};  // a nested value travels as its JSON text
    if (name == "referralCode") {
        FunctionData reply;
        reply["code"] = _ownCode.empty() ? FunctionValue{} : FunctionValue{_ownCode};
        return reply;
    }
    if (name == "adServe") {
        text(data, name, "unit");
        const std::string id = "ad-" + std::to_string(_nextId++);
        // Marking the earlier ads as used means that only the latest one can still be completed.
        for (auto& [earlier, open] : _ads)
            open.used = true;  // one ad in flight
        _ads[id] = {now(), 0, false, {}};
        return {{"adId", id}, {"minimumViewMillis", _adMinimumView}};
    }
    if (name == "surveyOffers") {
        // One open offer of every class of the list, a new one for a class once its offer is used.
        nlohmann::json list = nlohmann::json::array();
        // An offer keeps its id from one listing to the next until its survey is completed; only
        // then does the class get a new one.
        for (const auto& listed : rules::surveys::offers) {
            const std::string surveyClass(listed.surveyClass);
            auto open = std::find_if(_offers.begin(), _offers.end(), [&](const auto& o) {
                return o.second.surveyClass == surveyClass && !o.second.used;
            });
            if (open == _offers.end())
                open = _offers.emplace("offer-" + std::to_string(_nextId++), Offer{surveyClass, listed.reward}).first;
            list.push_back({{"offerId", open->first},
                            {"survey", surveyClass},
                            {"reward", listed.reward},
                            {"lengthSeconds", listed.lengthSeconds}});
        }
        return {{"offers", list.dump()}};  // a nested value travels as its JSON text
    }
    if (name == "surveyServe") {
        const std::string offerId = text(data, name, "offer");
        auto offer = _offers.find(offerId);
        if (offer == _offers.end())
            refuse("surveyServe: that survey was not offered to you");
        if (offer->second.used)
            refuse("surveyServe: that offer is no longer open");
        // Serving closes earlier surveys but leaves the offer open, so a survey that was abandoned
        // can be served again from the same offer.
        for (auto& [id, open] : _surveys)
            open.used = true;  // one open at a time
        const std::string id = "survey-" + std::to_string(_nextId++);
        // The reward is fixed here, and completeSurvey pays this stored amount.
        _surveys[id] = {now(), offer->second.reward, false, offerId};
        return {{"surveyId", id}, {"survey", offer->second.surveyClass}, {"reward", offer->second.reward}};
    }
    if (name == "history")
        return history(data);
    if (name == "getsmth") {
        // Without an operation id the decision runs directly: each repeat is decided anew and the
        // version does not move.
        if (data.count("op") == 0)
            return cashout(data);
        return once(name, data, &FakeEconomy::cashout);
    }
    // These calls change state and pass through once, so they are refused without a valid
    // operation id.
    static const std::map<std::string, FunctionData (FakeEconomy::*)(const FunctionData&)> calls = {
        {"adComplete", &FakeEconomy::completeAd},
        {"spinWheel", &FakeEconomy::spinWheel},
        {"betHighLow", &FakeEconomy::betHighLow},
        {"buyPowerup", &FakeEconomy::buyPowerup},
        {"surveyComplete", &FakeEconomy::completeSurvey},
        {"enterReferralCode", &FakeEconomy::enterReferralCode},
        {"handOverReferral", &FakeEconomy::handOverReferral},
        {"reportRecordMismatch", &FakeEconomy::reportRecordMismatch},
        {"collectReferrals", &FakeEconomy::collectReferrals},
    };
    auto call = calls.find(name);
    if (call == calls.end())
        refuse("no function named " + name);
    return once(name, data, call->second);
}

FunctionData FakeEconomy::completeAd(const FunctionData& data) {
    const std::string adId = text(data, "adComplete", "adId");
    auto served = _ads.find(adId);
    if (served == _ads.end())
        refuse("adComplete: that ad was not served to you");
    // An ad closed too early is not used up, so it can still be completed once the time has
    // passed; exactly the minimum is enough.
    if (now() < served->second.at + _adMinimumView)
        refuse("adComplete: the ad was closed before its minimum viewing time");
    if (served->second.used)
        refuse("adComplete: that ad was completed before");
    served->second.used = true;
    // The token ends with the ad id so that spinWheel can name the ad in its ledger entry.
    const std::string token = "token-" + std::to_string(_nextId++) + "-" + adId;
    _tokens[token] = {now(), 0, false, {}};
    ++_wallet.adsWatched;
    return withWallet({{"token", token}});
}

FunctionData FakeEconomy::spinWheel(const FunctionData& data) {
    const std::string token = text(data, "spinWheel", "token");
    auto grant = _tokens.find(token);
    if (grant == _tokens.end())
        refuse("spinWheel: the completion token is not yours");
    if (grant->second.used)
        refuse("spinWheel: the completion token was used before");
    // Spent before the draw, so one completed ad pays for one spin.
    grant->second.used = true;
    const float m = activeMultiplier();
    const std::int32_t reward = rules::wheel::reward(drawBase(), m);
    // For "token-12-ad-7" the text from "ad-" on is "ad-7", which makes the reference "ad:ad-7".
    post("wheel-win", reward, m, "ad:" + token.substr(token.find("ad-")));
    if (!_wallet.referrerCode.empty())
        _wallet.earnedForRef += reward;  // only what was earned while referred
    return withWallet({{"reward", std::int64_t{reward}}, {"multiplier", static_cast<double>(m)}});
}

// Malformed values are refused with an exception, while a stake outside the rules comes back as an
// "error" reply together with the wallet. No number is drawn until the stake has passed, so a
// refused bet leaves the scripted numbers untouched.
FunctionData FakeEconomy::betHighLow(const FunctionData& data) {
    const std::int64_t stake = wholeNumber(data, "betHighLow", "stake");
    const std::int64_t choice = wholeNumber(data, "betHighLow", "choice");
    const std::int64_t k = wholeNumber(data, "betHighLow", "multiplier");
    if (choice != 0 && choice != 1)
        refuse("betHighLow: \"choice\" is 1 (high) or 0 (low)");
    if (k < 1 || k > 10)
        refuse("betHighLow: \"multiplier\" is a whole number from 1 to 10");
    switch (rules::highlow::checkStake(stake, _wallet.balance)) {
        case rules::highlow::StakeCheck::NotEnoughCoins:
            return withWallet({{"error", std::string("You don't have enough coins")}});
        case rules::highlow::StakeCheck::BelowLowest:
            return withWallet({{"error", "Lowest bet is " + std::to_string(rules::highlow::lowestStake)}});
        case rules::highlow::StakeCheck::AboveHighest:
            return withWallet({{"error", "Highest bet is " + std::to_string(rules::highlow::highestStake)}});
        case rules::highlow::StakeCheck::Ok:
            break;
    }
    const float m = static_cast<float>(k);
    const std::int32_t number = drawNumber();
    // Stake and win are separate entries. From 1000 coins, a stake of 100 leaves 900, and a payout
    // of 200 then makes 1100; the winnings counter rises by the net 100. A loss lowers it by 100.
    post("highlow-stake", -stake, m, "bet");
    const bool won =
        rules::highlow::wins(static_cast<std::int32_t>(choice), number, rules::highlow::borders(m));
    const std::int32_t payout = won ? rules::highlow::payout(static_cast<std::int32_t>(stake), m) : 0;
    if (won)
        post("highlow-win", payout, m, "bet");
    _wallet.highLowWinnings += payout - stake;
    // "won" carries the coins paid out, which is 0 for a lost bet, not a yes or no.
    return withWallet({{"number", std::int64_t{number}}, {"won", std::int64_t{payout}}});
}

// Takes the factor as an integer or a double, so 2 and 2.0 buy the same powerup. A factor without
// a price gets the same answer as a lack of coins.
FunctionData FakeEconomy::buyPowerup(const FunctionData& data) {
    auto it = data.find("multiplier");
    float k = 0;
    if (it != data.end() && std::holds_alternative<double>(it->second))
        k = static_cast<float>(std::get<double>(it->second));
    else if (it != data.end() && std::holds_alternative<std::int64_t>(it->second))
        k = static_cast<float>(std::get<std::int64_t>(it->second));
    else
        refuse("buyPowerup: \"multiplier\" is missing or not a number");
    const rules::powerups::Prices prices{static_cast<std::int32_t>(value("MULTIPLIER_11_COST")),
                                         static_cast<std::int32_t>(value("MULTIPLIER_15_COST")),
                                         static_cast<std::int32_t>(value("MULTIPLIER_20_COST"))};
    const auto price = rules::powerups::priceOf(k, prices);
    if (!price || *price < 0 || _wallet.balance < *price)
        return withWallet({{"error", std::string("You don't have enough coins to purchase powerup")}});
    post("powerup-purchase", -*price, k, "powerup");
    _wallet.spentOnPowerups += *price;
    _wallet.multiplier = k;
    // A purchase replaces the running factor and its end; remaining time is not added. The
    // built-in 60 minutes make 3,600,000 ms from now.
    _wallet.multiplierEndsAt = now() + value("POWERUP_DURATION_MINUTES") * 60'000;
    return withWallet({{"endsAt", _wallet.multiplierEndsAt}});
}

FunctionData FakeEconomy::completeSurvey(const FunctionData& data) {
    const std::string surveyId = text(data, "surveyComplete", "surveyId");
    auto served = _surveys.find(surveyId);
    if (served == _surveys.end())
        refuse("surveyComplete: that survey was not served to you");
    if (now() < served->second.at + _surveyMinimum)
        refuse("surveyComplete: the survey was finished sooner than it can be answered");
    if (served->second.used)
        refuse("surveyComplete: that survey was completed before, or a later ad or survey ended it");
    auto offer = _offers.find(served->second.offer);
    if (offer == _offers.end() || offer->second.used)
        refuse("surveyComplete: that offer was completed before");
    // Both are marked: the survey cannot be paid twice, and the used offer makes surveyOffers
    // create a new one for its class.
    served->second.used = true;
    offer->second.used = true;
    const std::int64_t reward = served->second.reward;
    // Booked with factor 1, so an active powerup does not raise survey rewards.
    post("survey-reward", reward, 1.0f, "survey:" + surveyId);
    _wallet.coinsFromPoll += reward;
    if (!_wallet.referrerCode.empty())
        _wallet.earnedForRef += reward;
    return withWallet({{"reward", reward}});
}

FunctionData FakeEconomy::enterReferralCode(const FunctionData& data) {
    auto it = data.find("code");
    const auto* typed = it == data.end() ? nullptr : std::get_if<std::string>(&it->second);
    if (typed == nullptr)
        refuse("enterReferralCode: \"code\" is missing, not text or too long");
    // The typed code is put in capitals before the checks, so small letters match too.
    std::string code = *typed;
    for (char& c : code)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The referral screen's checks, in its order.
    if (code.empty())
        return withWallet({{"error", std::string("Please enter the code")}});
    if (!_ownCode.empty() && code == _ownCode)
        return withWallet({{"error", std::string("You cannot use your own code.")}});
    if (!_wallet.referrerCode.empty())
        return withWallet({{"error", std::string("You have already entered a referral code.")}});
    if (_codes.count(code) == 0)
        return withWallet({{"error", "There's no user with " + code + " code"}});
    const std::int64_t bonus = value("REFERRED_BONUS_COINS");
    post("referral-bonus", bonus, 1.0f, "code:" + code);
    // A filled referrerCode blocks a second code and makes later wheel and survey rewards count
    // towards the referrer's share, which starts from the base set here.
    _wallet.referrerCode = code;
    _wallet.earnedForRef =
        rules::referrals::bonusBase(static_cast<std::int32_t>(value("REFERRER_BONUS_COINS")));
    return withWallet({{"bonus", bonus}});
}

FunctionData FakeEconomy::handOverReferral(const FunctionData&) {
    if (_wallet.referrerCode.empty() || !rules::referrals::qualifies(_wallet.balance, _wallet.adsWatched))
        return withWallet({{"handedOver", false}, {"share", std::int64_t{0}}});
    const std::int64_t share = rules::referrals::share(_wallet.earnedForRef);
    // A share of 0 leaves the earnings in place, so they keep adding up until there is something
    // to hand over.
    if (share == 0)
        return withWallet({{"handedOver", false}, {"share", std::int64_t{0}}});
    // The amount is 0 because the share costs this player nothing; the entry only records it in
    // the reference. Setting the earnings to zero afterwards makes the next share count new
    // earnings only.
    post("referral-share-paid", 0, 1.0f, "share:" + std::to_string(share));
    _handedOver.push_back(share);
    _wallet.earnedForRef = 0;
    return withWallet({{"handedOver", true}, {"share", share}});
}

FunctionData FakeEconomy::collectReferrals(const FunctionData&) {
    std::int64_t collected = 0;
    nlohmann::json entries = nlohmann::json::array();
    for (std::int64_t share : _sharesWaiting) {
        if (share > 0) {
            post("referral-share-received", share, 1.0f, "share");
            collected += share;
            // post has just added the entry, so the last one in the ledger is the one for this
            // share.
            entries.push_back(_entries.back().id);
        }
    }
    // Clearing the list keeps a share from being paid again by the next call, which then collects
    // 0 with an empty list.
    _sharesWaiting.clear();
    _wallet.earnedFromRef += collected;
    return withWallet({{"collected", collected}, {"entries", entries.dump()}});
}

FunctionData FakeEconomy::reportRecordMismatch(const FunctionData& data) {
    const std::int64_t claimed = wholeNumber(data, "reportRecordMismatch", "balance");
    std::int64_t highest = 0;
    for (const auto& e : _entries)
        highest = std::max(highest, e.balanceAfter);
    _reports.push_back(claimed);
    // A claim is suspect only above the highest balance the ledger has ever shown. With balances
    // of 500, 800 and 300, a claim of 800 may be an old record and passes, while 801 sets the
    // flag. Nothing here clears the flag again.
    if (claimed > highest)
        _wallet.flagged = true;
    return withWallet({{"recorded", true}, {"flagged", _wallet.flagged}});
}

std::vector<std::int64_t> FakeEconomy::Reports() const {
    std::lock_guard lock(_mutex);
    return _reports;
}

// The decision on the ledger, in the server's order of checks.
FunctionData FakeEconomy::cashout(const FunctionData& data) {
    const std::int64_t coins = wholeNumber(data, "getsmth", "coins");
    // These two must be present as whole numbers, but their values play no part in the decision.
    wholeNumber(data, "getsmth", "adswatched");
    wholeNumber(data, "getsmth", "extracoins");
    auto it = data.find("email");
    const auto* email = it == data.end() ? nullptr : std::get_if<std::string>(&it->second);
    if (email == nullptr)
        refuse("getsmth: \"email\" is missing or not text");
    const std::int64_t minimum = value("MINIMUM_WITHDRAW");
    // Three days add 259,200,000 ms to the time of the last grant. Without a grant the value is 0
    // and is not used.
    const std::int64_t waitEnds =
        _lastGrantAt ? *_lastGrantAt + static_cast<std::int64_t>(_waitingDays * 86'400'000.0) : 0;
    FunctionData reply;
    if (_wallet.flagged || coins != _wallet.balance) {
        // A claim that differs from the balance sets the flag for good: later requests get the
        // same "ch" reply even with the right number, until a test sets a wallet without the flag.
        _wallet.flagged = true;
        reply = {{"ch", true}};
    } else if (static_cast<float>(minimum) > static_cast<float>(_wallet.balance)) {
        // A balance equal to the minimum passes; with a minimum of 10000, a balance of 9999 ends
        // here.
        reply = {{"error", "Minimum amount to withdraw is " +
                               base::shortestFloat(static_cast<float>(minimum)) + " coins"}};
    } else if (_wallet.adsWatched < 3) {
        // The count is of completed ads and goes back to 0 with each grant, so a further payout
        // needs three new ones.
        reply = {{"error",
                  std::string("You need to spin the wheel at least 3 times before you can request payment")}};
    } else if (!_verified) {
        reply = {{"error", std::string("Please verify your e-mail address before you request payment")}};
    } else if (_lastGrantAt && now() < waitEnds) {
        // The date shown is the moment the wait ends; a request at exactly that time is let
        // through.
        const auto tp = std::chrono::system_clock::time_point(std::chrono::milliseconds(waitEnds));
        reply = {{"error", "You have to wait till " +
                               base::DateTime::FromTimePoint(tp, base::DateTimeKind::Utc).FormatDayFirst() +
                               " (UTC) to request another payment"}};
    } else if (!isEmail(*email)) {
        reply = {{"error", std::string("Email is in the wrong format")}};
    } else {
        // 25000 coins give 2.5 euros, sent as "2.50", and 2.5 / 60000 is sent as "0.00004167".
        const double euros = static_cast<double>(_wallet.balance) / 10000.0;
        char eur[32], btc[32];
        std::snprintf(eur, sizeof eur, "%.2f", euros);
        std::snprintf(btc, sizeof btc, "%.8f", euros / 60000.0);
        reply = {{"amount", std::string(btc)}, {"amountEur", std::string(eur)}};
        // Takes the whole balance, leaving 0, and the counters start again with it. The multiplier
        // and the referral fields are kept.
        post("cashout-reserved", -_wallet.balance, 1.0f, "decision");
        _wallet.adsWatched = _wallet.coinsFromPoll = _wallet.earnedFromRef = 0;
        _wallet.highLowWinnings = _wallet.spentOnPowerups = 0;
        _lastGrantAt = now();
    }
    auto op = data.find("op");
    // Refused and flagged requests are recorded as well, so the index for MarkPaid and Reject
    // counts all decisions, not only grants. A repeat answered by once adds no second record.
    _decisions.push_back(
        {op != data.end() ? platform::FunctionValueText(op->second) : std::string(), *email, coins, reply});
    return reply;
}

// Lists the ledger from the newest entry back, one page at a time. "before" is exclusive, and the
// "next" of one page is the "before" of the following one. Either value is ignored if it is not an
// integer, which leaves the defaults in force.
FunctionData FakeEconomy::history(const FunctionData& data) const {
    std::int64_t before = INT64_MAX;
    if (auto it = data.find("before"); it != data.end() && std::holds_alternative<std::int64_t>(it->second))
        before = std::get<std::int64_t>(it->second);
    std::int64_t limit = 20;
    if (auto it = data.find("limit"); it != data.end() && std::holds_alternative<std::int64_t>(it->second))
        limit = std::get<std::int64_t>(it->second);
    if (limit < 1 || limit > 100)
        refuse("history: \"limit\" is 1 to 100");
    nlohmann::json entries = nlohmann::json::array();
    std::int64_t last = 0;
    for (auto e = _entries.rbegin();
         e != _entries.rend() && static_cast<std::int64_t>(entries.size()) < limit; ++e) {
        if (e->id >= before)
            continue;
        entries.push_back({{"id", e->id},
                           {"at", e->atMillis},
                           {"kind", e->kind},
                           {"what", e->kind},
                           {"amount", e->amount},
                           {"multiplier", static_cast<double>(e->multiplier)},
                           {"balanceAfter", e->balanceAfter}});
        last = e->id;
    }
    // More remains if the oldest entry is older than the last one listed. With ids 2, 5 and 9 and
    // a limit of 2, the page holds 9 and 5 and "next" is 5; the following page holds 2 and "next"
    // is null. The test of last comes first because front() must not be called on an empty ledger.
    const bool more = last > 0 && _entries.front().id < last;
    FunctionData reply{{"entries", entries.dump()}};
    reply["next"] = more ? FunctionValue(last) : FunctionValue(std::monostate{});
    return reply;
}

}  // namespace testsupport
