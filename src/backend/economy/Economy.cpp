/*
 * Runs the coin economy: ads, wheel spins, bets, powerups, and the wallet and ledger they move. A
 * call that pays or charges checks its arguments, opens one write transaction and does its work
 * inside `once`, which makes a repeated operation id return the first reply. Coins move through
 * ledger entries; each entry returns the balance after it, which the code copies into its wallet
 * row before replying. Ads form a chain of single-use grants: serveAd issues one, completeAd
 * trades it for a token, and spinWheel trades the token for coins. Prices and durations are read
 * from the remote configuration at each purchase.
 */
#include "backend/economy/Economy.h"

#include "backend/economy/Arguments.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/remoteconfig/RemoteConfig.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/util/Crypto.h"
#include "rules/HighLow.h"
#include "rules/Powerups.h"
#include "rules/Referrals.h"
#include "rules/Wheel.h"

namespace backend::economy {

namespace {

// A referrer sees its newest friends; the list is bounded whatever the number of referrals.
constexpr std::size_t maxReferralFriendsShown = 50;

using nlohmann::json;

std::int64_t milli(float multiplier) {
    return std::llround(static_cast<double>(multiplier) * 1000.0);
}

float fromMilli(std::int64_t m) {
    // Stored from one of the store's floats; the exact float comes back for the sold ones.
    for (float sold : {1.1f, 1.5f, 2.0f})
        if (milli(sold) == m)
            return sold;
    // Any other stored value, 0 and 1000 included, counts as no boost.
    return 1.0f;
}

}  // namespace

// _draws works on the same storage, so a draw can join the transaction that pays for it.
Economy::Economy(storage::Storage& storage, const ServiceConfig& config, util::Clock clock,
                 remoteconfig::RemoteConfig& remoteConfig)
    : _storage(storage),
      _config(config),
      _clock(std::move(clock)),
      _remoteConfig(remoteConfig),
      _draws(storage, config.economy.drawSeed) {}

void Economy::registerFunctions(functions::FunctionRegistry& registry) {
    // One brief transaction each, nothing else: run whole on the storage's writer where it can.
    constexpr auto brief = functions::Effect::BriefWrites;
    registry.add(
        "wallet",
        [this](const functions::CallContext& ctx, const json& data) {
            return _storage.read([&](storage::Transaction& tx) {
                // With what coins are worth at a cashout, for the app's way to the minimum in money.
                json reply = walletJson(tx.wallet(ctx.caller.uid), ctx.nowMillis);
                reply["coinsPerEuro"] = _config.cashout.coinsPerEuro;
                // Runs inside the same read transaction, so what it adds agrees with the balance
                // already in the reply.
                if (_walletExtras)
                    _walletExtras(tx, ctx.caller.uid, data, reply);
                return reply;
            });
        },
        functions::Effect::Reads);
    // The caller's own referral code: the code node it owns (the first account that wrote one owns
    // it), so a device that lost its record shows and keeps the account's code instead of a new one.
    registry.add(
        "referralCode",
        [this](const functions::CallContext& ctx, const json&) {
            return _storage.read([&](storage::Transaction& tx) {
                // "Codes/" is 6 characters long, so the code starts at index 6. A further slash
                // marks something below a code node: "Codes/ABC" yields ABC, while "Codes/ABC/x"
                // is skipped.
                for (const auto& path : tx.records().ownedPaths(ctx.caller.uid))
                    if (path.rfind("Codes/", 0) == 0 && path.find('/', 6) == std::string::npos)
                        return json{{"code", path.substr(6)}};
                // An account without a code gets null, not an error.
                return json{{"code", nullptr}};
            });
        },
        functions::Effect::Reads);
    // The accounts that entered the caller's code, newest first: the name each stored, when it
    // entered the code, its ads toward the hand-over and the coins it handed over. Only the
    // caller's own; nothing names another account's uid or address.
    registry.add(
        "referralFriends",
        [this](const functions::CallContext& ctx, const json&) {
            return _storage.read([&](storage::Transaction& tx) {
                json friends = json::array();
                // The count of ads is capped at the number needed, so a friend who went on
                // watching still shows as exactly full.
                for (const auto& f : tx.records().referralFriends(ctx.caller.uid, maxReferralFriendsShown))
                    friends.push_back(
                        {{"name", f.displayName},
                         {"joinedMs", f.joinedMillis},
                         {"adsWatched", std::min(f.adsWatched, rules::referrals::minimumAdsWatched)},
                         {"adsNeeded", rules::referrals::minimumAdsWatched},
                         {"coins", f.coinsHandedOver}});
                return json{{"friends", std::move(friends)}};
            });
        },
        functions::Effect::Reads);
    registry.add(
        "adServe", [this](const auto& ctx, const json& data) { return serveAd(ctx, data); }, brief);
    registry.add(
        "adComplete", [this](const auto& ctx, const json& data) { return completeAd(ctx, data); }, brief);
    registry.add(
        "spinWheel", [this](const auto& ctx, const json& data) { return spinWheel(ctx, data); }, brief);
    registry.add(
        "betHighLow", [this](const auto& ctx, const json& data) { return betHighLow(ctx, data); }, brief);
    registry.add(
        "buyPowerup", [this](const auto& ctx, const json& data) { return buyPowerup(ctx, data); }, brief);
    registry.add(
        "surveyOffers", [this](const auto& ctx, const json& data) { return surveyOffers(ctx, data); }, brief);
    registry.add(
        "surveyServe", [this](const auto& ctx, const json& data) { return serveSurvey(ctx, data); }, brief);
    registry.add(
        "surveyComplete", [this](const auto& ctx, const json& data) { return completeSurvey(ctx, data); },
        brief);
    registry.add("enterReferralCode",
                 [this](const auto& ctx, const json& data) { return enterReferralCode(ctx, data); });
    registry.add("handOverReferral",
                 [this](const auto& ctx, const json& data) { return handOverReferral(ctx, data); });
    registry.add("collectReferrals",
                 [this](const auto& ctx, const json& data) { return collectReferrals(ctx, data); });
    _draws.registerFunctions(registry);
}

// values and cashoutWaitDays both look here, so prices and the waiting time come from the same
// environment. An explicit id wins over the first seeded environment.
std::string Economy::environment() const {
    if (!_config.economy.environmentId.empty())
        return _config.economy.environmentId;
    if (!_config.seedEnvironments.empty())
        return _config.seedEnvironments.front();
    // The environment an app reads when its build names none, so that an operator's value set there
    // is what both the app shows and the server charges.
    return remoteconfig::kAppDefaultEnvironment;
}

namespace {
constexpr const char* waitKey = "CASHOUT_WAIT_DURATION_DAYS";
}

// try_emplace never replaces a key, so the order of the steps is the order of precedence: the
// operator's stored value, then the configured wait, then the built-in values. Filling in the
// built-ins earlier would let one of them hide the configured wait.
std::map<std::string, std::int64_t> Economy::values() {
    // Read at every call: an operator's change takes effect without a restart.
    auto values = _remoteConfig.stored(environment());
    // A wait nobody set is the server's configured one (whole days, as the key holds them).
    values.try_emplace(waitKey, std::llround(_config.cashout.waitingDays));
    for (const auto& [key, builtIn] : remoteconfig::builtInValues())
        values.try_emplace(key, builtIn);
    return values;
}

// Unlike values, which rounds a configured 2.5 days to 3, this returns the configured wait as it
// is. A stored wait below 0 counts as 0.
double Economy::cashoutWaitDays() {
    const auto stored = _remoteConfig.stored(environment());
    const auto it = stored.find(waitKey);
    if (it == stored.end())
        return _config.cashout.waitingDays;
    return static_cast<double>(std::max<std::int64_t>(it->second, 0));
}

namespace {

// The wallet's members, put straight into `reply` (a reply built on the writer pays for every
// temporary it makes there).
void putWallet(json& reply, const storage::WalletRow& w, std::int64_t nowMillis) {
    // The row keeps the last multiplier bought and its end. What applies at nowMillis is worked
    // out for the reply and not written back, and without a boost the end is shown as 0.
    const float multiplier =
        rules::powerups::activeMultiplier(fromMilli(w.multiplierMilli), nowMillis, w.multiplierEndsMillis);
    reply["balance"] = w.balance;
    reply["adsWatched"] = w.adsWatched;
    reply["coinsFromPoll"] = w.coinsFromPoll;
    reply["earnedFromRef"] = w.earnedFromRef;
    reply["highLowWinnings"] = w.highLowWinnings;
    reply["spentOnPowerups"] = w.spentOnPowerups;
    reply["multiplier"] = multiplier;
    reply["multiplierEndsAt"] = multiplier == 1.0f ? 0 : w.multiplierEndsMillis;
    reply["flagged"] = w.flagged;
    reply["version"] = w.version;
}

}  // namespace

// The wallet's members overwrite any of the same name in `reply`. spinWheel's "multiplier" is one,
// and both values come from the same row and time.
json Economy::withWallet(json reply, const storage::WalletRow& wallet, std::int64_t nowMillis) {
    putWallet(reply, wallet, nowMillis);
    return reply;
}

json Economy::walletJson(const storage::WalletRow& w, std::int64_t nowMillis) {
    json reply = json::object();
    putWallet(reply, w, nowMillis);
    return reply;
}

// With `optional`, a missing id gives an empty string, which a given id can never be; an id that
// is present is checked in full either way. Draws::rotate uses the same rules.
std::string Economy::operationId(const json& data, bool optional) {
    if (!data.is_object())
        invalid("the request must be an object");
    auto it = data.find("op");
    if (it == data.end()) {
        if (optional)
            return {};
        invalid("\"op\" (the operation id) is missing");
    }
    if (!it->is_string())
        invalid("\"op\" must be text");
    const auto& op = it->get_ref<const std::string&>();
    if (op.empty() || op.size() > 64)
        invalid("\"op\" must be 1 to 64 characters");
    for (char c : op) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            invalid("\"op\" may hold only A-Z a-z 0-9 _ -");
    }
    return op;
}

// Must be called in the write transaction that `body` writes to, so that the effects and the
// remembered reply are stored together. If `body` throws, no reply is stored and the same id can
// be tried again. A refusal that `body` returns as a reply is stored like a success: a bet refused
// for lack of coins stays refused under that id even after the balance has grown.
json Economy::once(storage::Transaction& tx, const std::string& uid, const std::string& op,
                   const std::string& name, std::int64_t nowMillis, const std::function<json()>& body) {
    if (auto first = tx.operation(uid, op)) {
        // Ids are looked up per player, not per call, so a spin's id sent with a bet is refused
        // instead of answered with the spin's reply.
        if (first->first != name)
            throw ServiceError(ErrorKind::AlreadyExists,
                               fmt::format("the operation id was used for another call ({})", first->first));
        return json::parse(first->second);
    }
    json reply = body();
    // The version once the call's writes are in (they moved it past what `body` read); a retry
    // returns this reply, which is then older than what the app may hold, as it should be.
    if (reply.is_object() && reply.contains("balance"))
        reply["version"] = tx.wallet(uid).version;
    tx.putOperation(uid, op, name, reply.dump(), nowMillis);
    return reply;
}

// For callers that need no wallet row afterwards. The entry returned carries the balance after it.
storage::LedgerEntry Economy::post(storage::Transaction& tx, const std::string& uid, std::int64_t nowMillis,
                                   const char* kind, std::int64_t amount, std::int64_t multiplierMilli,
                                   const std::string& reference) {
    storage::LedgerEntry e;
    e.uid = uid;
    e.atMillis = nowMillis;
    e.kind = kind;
    e.amount = amount;
    e.multiplierMilli = multiplierMilli;
    e.reference = reference;
    return tx.appendEntry(e);
}

// Hands over the wallet row the caller has already read. `from` must be current: betHighLow copies
// the stake entry's balance into its row before it posts the win from that row.
storage::LedgerEntry Economy::post(storage::Transaction& tx, const storage::WalletRow& from,
                                   std::int64_t nowMillis, const char* kind, std::int64_t amount,
                                   std::int64_t multiplierMilli, const std::string& reference) {
    storage::LedgerEntry e;
    e.uid = from.uid;
    e.atMillis = nowMillis;
    e.kind = kind;
    e.amount = amount;
    e.multiplierMilli = multiplierMilli;
    e.reference = reference;
    return tx.appendEntry(e, from);
}

json Economy::serveAd(const functions::CallContext& ctx, const json& data) {
    const std::string unit = textArg(data, "adServe", "unit", 64);
    storage::GrantRow served;
    // 20 hex digits of the hash keep 80 random bits beside the time, so two ads served in the same
    // millisecond still get different ids.
    served.id = timeOrdered(ctx.nowMillis, util::sha256Hex(util::randomBytes(16)).substr(0, 20));
    served.uid = ctx.caller.uid;
    served.kind = adServed;
    served.createdMillis = ctx.nowMillis;
    // The earliest moment completeAd accepts. With a minimum of 15,000 ms, an ad served at
    // 1,000,000 is ready at 1,015,000.
    served.readyMillis = ctx.nowMillis + _config.economy.adMinimumView.count();
    served.reference = unit;
    _storage.write([&](storage::Transaction& tx) {
        // Must come before the insert: ads still open are ended here, and the new one would be
        // among them.
        endEarlierWork(tx, served.uid, ctx.nowMillis, adServed);
        tx.insertGrant(served);
    });
    return {{"adId", served.id}, {"minimumViewMillis", _config.economy.adMinimumView.count()}};
}

// Keeps one thing counting at a time. Open grants of the kind being served are always ended; those
// of the other kind only while their minimum time is still running. A survey ready at 5,000 is
// ended by an ad served at 4,000 but survives one served at 6,000, so finished work can still be
// reported. At exactly 5,000 it survives too.
void Economy::endEarlierWork(storage::Transaction& tx, const std::string& uid, std::int64_t nowMillis,
                             const char* serving) {
    for (const char* kind : {adServed, surveyServed}) {
        // Compared as text; comparing the two pointers would compare addresses.
        const bool same = std::string_view(kind) == serving;
        for (const auto& open : tx.openGrants(uid, kind))
            if (same || nowMillis < open.readyMillis)
                tx.useGrant(open.id, nowMillis);
    }
}

// Turns a watched ad into a token for one spin. No coins move here; only the ad counters rise, and
// spinWheel pays.
json Economy::completeAd(const functions::CallContext& ctx, const json& data) {
    const std::string op = operationId(data);
    const std::string adId = textArg(data, "adComplete", "adId", 64);
    const std::string& uid = ctx.caller.uid;
    return _storage.write([&](storage::Transaction& tx) {
        return once(tx, uid, op, "adComplete", ctx.nowMillis, [&] {
            auto served = tx.grant(adId);
            // An unknown id, a grant of another kind and another player's ad get the same answer,
            // so the reply does not tell which ids exist.
            if (!served || served->kind != adServed || served->uid != uid)
                denied("adComplete: that ad was not served to you");
            if (ctx.nowMillis < served->readyMillis)
                denied("adComplete: the ad was closed before its minimum viewing time");
            // The lifetime runs from serving, not from the moment the ad became ready, so it
            // includes the minimum viewing time.
            if (ctx.nowMillis > served->createdMillis + _config.economy.servedLifetime.count())
                denied("adComplete: the ad was served too long ago");
            // The operation id stops only a repeat of the same call. This is what stops a second
            // call with a new id from completing the same ad again.
            if (!tx.useGrant(adId, ctx.nowMillis))
                denied("adComplete: that ad was completed before, or a later ad or survey ended it");
            const std::string token = timeOrdered(ctx.nowMillis, util::randomToken());
            storage::GrantRow grant;
            // The grant's id is derived from the token and its hash. spinWheel repeats the
            // derivation on the token it is sent, so both places must change together.
            grant.id = economy::tokenId(token, util::sha256Hex(token));
            grant.uid = uid;
            grant.kind = adToken;
            grant.createdMillis = ctx.nowMillis;
            grant.readyMillis = ctx.nowMillis;
            // Carries the ad's id along, so that the wheel's ledger entry can name the ad that
            // paid for it.
            grant.reference = adId;
            tx.insertGrant(grant);
            auto w = tx.wallet(uid);
            ++w.adsWatched;
            ++w.adsTotal;
            tx.putWallet(w);
            return withWallet(json{{"token", token}}, w, ctx.nowMillis);
        });
    });
}

json Economy::spinWheel(const functions::CallContext& ctx, const json& data) {
    const std::string op = operationId(data);
    const std::string token = textArg(data, "spinWheel", "token", 128);
    const std::string& uid = ctx.caller.uid;
    const std::string grantId = economy::tokenId(token, util::sha256Hex(token));
    return _storage.write([&](storage::Transaction& tx) {
        return once(tx, uid, op, "spinWheel", ctx.nowMillis, [&] {
            auto grant = tx.grant(grantId);
            if (!grant || grant->kind != adToken || grant->uid != uid)
                denied("spinWheel: the completion token is not yours");
            // Counted from the ad's completion, when the token was made.
            if (ctx.nowMillis > grant->createdMillis + _config.economy.tokenLifetime.count())
                denied("spinWheel: the completion token has expired");
            // The token is spent before the draw, so a token already used takes no draw number.
            if (!tx.useGrant(grantId, ctx.nowMillis))
                denied("spinWheel: the completion token was used before");
            auto w = tx.wallet(uid);
            // The boost that counts is the one active at the spin, not the one active while the ad
            // was watched.
            const float multiplier = rules::powerups::activeMultiplier(fromMilli(w.multiplierMilli),
                                                                       ctx.nowMillis, w.multiplierEndsMillis);
            // Draws records this base, before the multiplier. Draws::verify therefore recomputes
            // the base, which can differ from the reward in the ledger.
            const std::int32_t base = _draws.wheelBase(tx, uid, ctx.nowMillis);
            const std::int32_t reward = rules::wheel::reward(base, multiplier);
            auto entry = post(tx, w, ctx.nowMillis, kinds::wheelWin, reward, milli(multiplier),
                              "ad:" + grant->reference);
            w.balance = entry.balanceAfter;
            // The entry moved the balance; the rest of the row changes only for a referred player,
            // whose referrer's share counts only what was earned while referred.
            if (!w.referrerUid.empty()) {
                w.earnedForRef += reward;
                tx.putWallet(w);
            }
            return withWallet(json{{"reward", reward}, {"multiplier", multiplier}}, w, ctx.nowMillis);
        });
    });
}

// A bet is settled in one transaction: stake taken, number drawn, win paid. Malformed arguments
// throw before it opens, while a stake the rules refuse comes back as a reply with an "error" and
// the current wallet.
json Economy::betHighLow(const functions::CallContext& ctx, const json& data) {
    const std::string op = operationId(data);
    const std::int64_t stake = integerArg(data, "betHighLow", "stake");
    const std::int64_t choice = integerArg(data, "betHighLow", "choice");
    const std::int64_t k = integerArg(data, "betHighLow", "multiplier");
    if (choice != 0 && choice != 1)
        invalid("betHighLow: \"choice\" is 1 (high) or 0 (low)");
    if (k < rules::highlow::lowestMultiplier || k > rules::highlow::highestMultiplier)
        invalid("betHighLow: \"multiplier\" is a whole number from 1 to 10");
    const std::string& uid = ctx.caller.uid;
    return _storage.write([&](storage::Transaction& tx) {
        return once(tx, uid, op, "betHighLow", ctx.nowMillis, [&] {
            auto w = tx.wallet(uid);
            // Checked before the draw, so a refused bet uses up no number of the player's seed.
            switch (rules::highlow::checkStake(stake, w.balance)) {
                case rules::highlow::StakeCheck::NotEnoughCoins:
                    return withWallet(json{{"error", "You don't have enough coins"}}, w, ctx.nowMillis);
                case rules::highlow::StakeCheck::BelowLowest:
                    return withWallet(
                        json{{"error", fmt::format("Lowest bet is {0}", rules::highlow::lowestStake)}}, w,
                        ctx.nowMillis);
                case rules::highlow::StakeCheck::AboveHighest:
                    return withWallet(
                        json{{"error", fmt::format("Highest bet is {0}", rules::highlow::highestStake)}}, w,
                        ctx.nowMillis);
                case rules::highlow::StakeCheck::Ok:
                    break;
            }
            // k is a whole number from 1 to 10 here, so the conversion to float is exact.
            const float m = static_cast<float>(k);
            const std::int32_t number = _draws.highLowNumber(tx, uid, ctx.nowMillis);
            const std::string reference = "bet:" + op;
            // The stake is always posted, and a win follows as an entry of its own under the same
            // reference. From a balance of 100, a stake of 10 with a payout of 20 gives entries of
            // -10 and +20 and balances of 90 and 110.
            w.balance =
                post(tx, w, ctx.nowMillis, kinds::highLowStake, -stake, milli(m), reference).balanceAfter;
            const bool won =
                rules::highlow::wins(static_cast<std::int32_t>(choice), number, rules::highlow::borders(m));
            const std::int32_t payout = won ? rules::highlow::payout(static_cast<std::int32_t>(stake), m) : 0;
            if (won)
                w.balance =
                    post(tx, w, ctx.nowMillis, kinds::highLowWin, payout, milli(m), reference).balanceAfter;
            // The net result: that win adds 10, and a loss of the same stake takes 10 away, so the
            // total can fall below 0.
            w.highLowWinnings += payout - stake;
            tx.putWallet(w);
            return withWallet(json{{"number", number}, {"won", payout}}, w, ctx.nowMillis);
        });
    });
}

json Economy::buyPowerup(const functions::CallContext& ctx, const json& data) {
    const std::string op = operationId(data);
    // operationId has already refused anything but an object, so the member can be looked up
    // directly.
    if (!data.contains("multiplier") || !data["multiplier"].is_number())
        invalid("buyPowerup: \"multiplier\" is missing or not a number");
    // JSON's 1.1 is read as a double and narrowed to the same float as 1.1f, the value fromMilli
    // gives back later.
    const float k = data["multiplier"].get<float>();
    const std::string& uid = ctx.caller.uid;
    // Read before the transaction opens, so price and duration are settled for the whole purchase.
    // A retry under the same id returns the first reply, whatever the prices are by then.
    const auto economy = values();
    const rules::powerups::Prices prices{static_cast<std::int32_t>(valueOf(economy, "MULTIPLIER_11_COST")),
                                         static_cast<std::int32_t>(valueOf(economy, "MULTIPLIER_15_COST")),
                                         static_cast<std::int32_t>(valueOf(economy, "MULTIPLIER_20_COST"))};
    const std::int64_t minutes = valueOf(economy, "POWERUP_DURATION_MINUTES");
    return _storage.write([&](storage::Transaction& tx) {
        return once(tx, uid, op, "buyPowerup", ctx.nowMillis, [&] {
            auto w = tx.wallet(uid);
            const auto price = rules::powerups::priceOf(k, prices);
            // A multiplier without a price, a negative price and a balance too small all get this
            // one reply. A negative price has to be refused, since posting its negation would pay
            // the player. A price equal to the balance is accepted and leaves 0.
            if (!price || *price < 0 || w.balance < *price)
                return withWallet(json{{"error", "You don't have enough coins to purchase powerup"}}, w,
                                  ctx.nowMillis);
            auto entry =
                post(tx, w, ctx.nowMillis, kinds::powerupPurchase, -*price, milli(k), "powerup:" + op);
            w.balance = entry.balanceAfter;
            w.spentOnPowerups += *price;
            // A purchase replaces the running boost instead of extending it: with 30 minutes left,
            // buying 60 more ends 60 minutes from now, not 90.
            w.multiplierMilli = milli(k);
            // Minutes to milliseconds: 60 minutes add 3,600,000.
            w.multiplierEndsMillis = ctx.nowMillis + minutes * 60'000;
            tx.putWallet(w);
            return withWallet(json{{"endsAt", w.multiplierEndsMillis}}, w, ctx.nowMillis);
        });
    });
}

std::vector<storage::LedgerEntry> Economy::ledger(const std::string& uid) {
    return _storage.read([&](storage::Transaction& tx) { return tx.entries(uid); });
}

storage::WalletRow Economy::wallet(const std::string& uid) {
    return _storage.read([&](storage::Transaction& tx) { return tx.wallet(uid); });
}

storage::LedgerEntry Economy::adjust(const std::string& uid, std::int64_t amount, const std::string& reason) {
    if (reason.empty() || reason.size() > 200)
        invalid("adjust: the reason is 1 to 200 characters");
    // An operator's adjustment comes without a call context, so the time is taken from the
    // service's clock.
    const std::int64_t now = _clock();
    return _storage.write([&](storage::Transaction& tx) {
        auto w = tx.wallet(uid);
        // Read and checked in the transaction that posts, so the balance cannot change in between.
        // With 50 coins, -50 is accepted and leaves 0, while -60 is refused.
        if (w.balance + amount < 0)
            invalid(fmt::format("adjust: the balance is {}; it cannot go below 0", w.balance));
        // 1000 thousandths is a multiplier of 1. No operation id is involved, so each call makes a
        // new entry.
        return post(tx, uid, now, kinds::adjustment, amount, 1000, "operator:" + reason);
    });
}

// Reads the row in the same write transaction, so putting it back changes the flag and keeps the
// other fields as they are.
void Economy::clearFlag(const std::string& uid) {
    _storage.write([&](storage::Transaction& tx) {
        auto w = tx.wallet(uid);
        w.flagged = false;
        tx.putWallet(w);
    });
}

}  // namespace backend::economy
