/*
 * Decides whether a player's request to pay out coins is granted, refused or flagged, and stores
 * that decision. decideCashout checks the request and reads the economy values before it opens the
 * write transaction. With settings.onLedger off, decideOnClaim judges the figures the app sent;
 * with it on, the claim must equal the wallet's balance, and a grant books the ledger entry, the
 * Withdraw record and the payout in the same transaction. When the call carries an operation id,
 * Economy::once wraps the decision, so a retry gets the stored reply. Mail and metrics follow only
 * after the write has returned.
 */
#include "backend/functions/Cashout.h"

#include <chrono>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/economy/Economy.h"
#include "backend/metrics/Events.h"
#include "backend/payouts/Payouts.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/storage/Storage.h"
#include "backend/tree/PushKeys.h"
#include "backend/util/Text.h"
#include "base/DateTime.h"
#include "base/Text.h"

namespace backend::functions {

namespace {

using nlohmann::json;

constexpr std::int64_t millisPerDay = 24LL * 3600 * 1000;

// Accepts 12 and 12.0 alike, and throws for a missing member, 12.5, text, a boolean or null. The
// sign is not checked here: negative figures pass and are judged in the decision.
std::int64_t wholeNumber(const json& data, const char* name) {
    auto it = data.find(name);
    if (it == data.end())
        throw ServiceError(ErrorKind::InvalidArgument, fmt::format("getsmth: \"{}\" is missing", name));
    double v = 0;
    if (it->is_number_integer()) {
        v = static_cast<double>(it->get<std::int64_t>());
    } else if (it->is_number_float()) {
        // A client may send whole numbers in floating form; a fraction is a malformed request.
        v = it->get<double>();
        if (!std::isfinite(v) || std::floor(v) != v)
            throw ServiceError(ErrorKind::InvalidArgument,
                               fmt::format("getsmth: \"{}\" is not a whole number", name));
    } else {
        throw ServiceError(ErrorKind::InvalidArgument, fmt::format("getsmth: \"{}\" is not a number", name));
    }
    // Every value of the 32-bit range is exact in a double, so a figure that passes here has lost
    // nothing on the way through v.
    if (v < INT32_MIN || v > INT32_MAX)
        throw ServiceError(ErrorKind::InvalidArgument, fmt::format("getsmth: \"{}\" is out of range", name));
    return static_cast<std::int64_t>(v);
}

// Only the kind and size of the member are checked here. An address in the wrong format is no
// malformed request: it gets an ordinary refusal later, which is recorded like other decisions.
std::string textArg(const json& data, const char* name) {
    auto it = data.find(name);
    if (it == data.end() || !it->is_string())
        throw ServiceError(ErrorKind::InvalidArgument,
                           fmt::format("getsmth: \"{}\" is missing or not text", name));
    const auto& s = it->get_ref<const std::string&>();
    // The limit counts bytes, not characters, so a non-ASCII address reaches it sooner.
    if (s.size() > 320)
        throw ServiceError(ErrorKind::InvalidArgument, fmt::format("getsmth: \"{}\" is too long", name));
    return s;
}

// The app shows its dates day first ("dd/MM/yyyy HH:mm:ss"); the server knows no time zone of the
// player, so it gives the same form in UTC and says so.
std::string waitingText(std::int64_t unixMillis) {
    const auto tp = std::chrono::system_clock::time_point(std::chrono::milliseconds(unixMillis));
    return base::DateTime::FromTimePoint(tp, base::DateTimeKind::Utc).FormatDayFirst() + " (UTC)";
}

// The record of a granted cashout under Withdraw/<key>, member by member as the tree keeps it.
void writeWithdrawRecord(storage::Transaction& tx, const std::string& key, const CashoutDecision& d,
                         const std::string& displayName, const storage::WalletRow& before,
                         const json& reply) {
    // Needs the reply of a grant: a refusal has no "amount" or "amountEur" to read. `before` must
    // be the wallet as it was ahead of the reset, or the record would show zero counts.
    const json record = {{"Coins", d.coins},
                         {"CoinsFromRef", before.earnedFromRef},
                         {"AdsWatched", before.adsWatched},
                         {"CashoutDate", util::formatUtc(d.atUnixMillis)},
                         {"DisplayName", displayName},
                         {"WithdrawEmail", d.cashoutEmail},
                         {"UserEmail", d.accountEmail},
                         {"CoinsFromPoll", before.coinsFromPoll},
                         {"AmountEur", reply["amountEur"]},
                         {"AmountBtc", reply["amount"]}};
    // Each member becomes a leaf of its own, in JSON form: Coins is stored as 5000, while
    // AmountEur keeps its quotes, as "5.00".
    for (const auto& [member, value] : record.items())
        tx.putLeaf("Withdraw/" + key + "/" + member, value.dump());
}

// The reply of the player's latest grant when `coins` is what that grant reserved and nothing was
// booked since: the app asking again after the answer was lost (a new press, a new operation id)
// is answered as the first time, not taken for a claim the ledger does not back.
std::optional<json> repeatedGrant(storage::Transaction& tx, const std::string& uid, std::int64_t coins) {
    const auto newest = tx.records().entriesBefore(uid, 0, 1);
    // A claim of 5000 matches only while the newest entry is the reservation of -5000. Any later
    // entry ends the repeat, even one of 0 coins such as referral-share-paid.
    if (newest.empty() || newest.front().kind != economy::kinds::cashoutReserved || newest.front().amount != -coins)
        return std::nullopt;
    for (const auto& d : tx.records().decisionsOf(uid)) {
        if (d.decision != "granted")
            continue;
        // The first granted decision found must name the same coins as the ledger entry; no
        // further one is tried.
        if (d.coins != coins)
            return std::nullopt;
        // Parsing without exceptions gives a discarded value for unreadable text. The caller's
        // is_object check drops it, and the claim is then judged as a mismatch.
        return json::parse(d.replyJson, nullptr, false);
    }
    return std::nullopt;
}

// Plausibility of claimed figures: no more than this many coins per watched ad (largest wheel reward
// 100 at the highest multiplier 2), plus a one-off allowance for the referral entry bonus.
constexpr std::int64_t maxCoinsPerAd = 200;
constexpr std::int64_t bonusAllowance = 500;

// Works without the wallet: the figures in `record` are the app's own. A grant here leaves a
// decision row but no ledger entry, Withdraw record or payout. `record` is taken by value because
// the decision fills it in.
json decideOnClaim(storage::Storage& storage, economy::Economy& economy, const CashoutSettings& settings,
                   std::int64_t minimum, double waitingDays, const CallContext& context,
                   CashoutDecision record) {
    json answer = storage.write([&](storage::Transaction& tx) {
        auto decide = [&]() -> json {
            // `record` outlives one run of the transaction body. If the storage runs the body
            // again, a "granted" left from the earlier run would otherwise stay on a request that
            // is now refused.
            record.decision.clear();
            json reply;
            // Three watched ads allow 3 * 200 + 500 = 1100 coins. The inputs are within 32 bits,
            // so the 64-bit product cannot overflow.
            const std::int64_t earnable = record.adsWatched * maxCoinsPerAd + bonusAllowance;
            const auto last = tx.lastGrantedCashoutMillis(record.uid);
            // waitingDays may be a fraction: 1.5 days add 129,600,000 ms. The 0 for a player
            // without a grant is not used as a time, since the check below tests `last` first.
            const std::int64_t waitEnds =
                last ? *last + static_cast<std::int64_t>(waitingDays * millisPerDay) : 0;
            if (record.coins < 0 || record.adsWatched < 0 || record.extraCoins < 0 ||
                record.extraCoins > earnable) {
                reply = {{"ch", true}};
                record.decision = "flagged";
            } else if (static_cast<float>(minimum) > static_cast<float>(record.coins)) {
                reply = {{"error", fmt::format("Minimum amount to withdraw is {0} coins",
                                               base::shortestFloat(static_cast<float>(minimum)))}};
            } else if (record.adsWatched < 3) {
                reply = {
                    {"error", "You need to spin the wheel at least 3 times before you can request payment"}};
            } else if (last && context.nowMillis < waitEnds) {
                reply = {{"error", fmt::format("You have to wait till {0} to request another payment",
                                               waitingText(waitEnds))}};
            } else if (!util::isValidEmail(record.cashoutEmail)) {
                reply = {{"error", "Email is in the wrong format"}};
            } else {
                // With 1000 coins per euro and 50,000 euros per bitcoin, 5000 coins give "5.00"
                // and "0.00010000". The bitcoin amount comes from the unrounded euros.
                double euros = static_cast<double>(record.coins) / settings.coinsPerEuro;
                double bitcoin = euros / settings.eurosPerBitcoin;
                reply = {{"amount", fmt::format("{:.8f}", bitcoin)},
                         {"amountEur", fmt::format("{:.2f}", euros)}};
                record.decision = "granted";
            }
            if (record.decision.empty())
                record.decision = "refused";
            record.replyJson = reply.dump();
            tx.insertCashoutDecision(record);
            return reply;
        };
        // Without an operation id there is nothing to recognise a retry by, so each call is
        // decided and recorded anew.
        if (record.operationId.empty())
            return decide();
        return economy.once(tx, record.uid, record.operationId, "getsmth", context.nowMillis, decide);
    });
    metrics::cashoutDecided(answer.contains("amount"));
    return answer;
}

}  // namespace

json decideCashout(storage::Storage& storage, economy::Economy& economy, tree::PushKeyGenerator& keys,
                   const CashoutSettings& settings, const CallContext& context, const json& data,
                   payouts::Payouts* payouts) {
    if (!data.is_object())
        throw ServiceError(ErrorKind::InvalidArgument, "getsmth: the request must be an object");
    const std::string op = economy::Economy::operationId(data, /*optional=*/true);
    CashoutDecision record;
    // The account comes from the call's context, not from the request, so the request cannot name
    // another player.
    record.uid = context.caller.uid;
    record.accountEmail = context.caller.email;
    record.coins = wholeNumber(data, "coins");
    record.adsWatched = wholeNumber(data, "adswatched");
    record.extraCoins = wholeNumber(data, "extracoins");
    record.cashoutEmail = textArg(data, "email");
    // The address is later written out as JSON, and dump() throws on invalid UTF-8. Refusing it
    // here makes it an argument error before any transaction starts.
    if (!util::isValidUtf8(record.cashoutEmail))
        throw ServiceError(ErrorKind::InvalidArgument, "getsmth: \"email\" is not valid text");
    record.atUnixMillis = context.nowMillis;
    record.operationId = op;
    const auto values = economy.values();
    const auto minimumIt = values.find("MINIMUM_WITHDRAW");
    const std::int64_t minimum = minimumIt == values.end() ? 0 : minimumIt->second;
    const double waitingDays = economy.cashoutWaitDays();
    // Drawn outside the transaction, so a repeated run uses the same key. A refused request leaves
    // its key unused.
    const std::string withdrawKey = keys.next(context.nowMillis);

    if (!settings.onLedger)
        return decideOnClaim(storage, economy, settings, minimum, waitingDays, context, record);

    // A grant made by this call (not a retry's repeated answer), for the confirmation mail.
    std::optional<std::pair<CashoutDecision, payouts::GrantedPayout>> granted;
    json answer = storage.write([&](storage::Transaction& tx) {
        // A run that lost its race may have set this; without the reset its payout could be mailed
        // although it was never committed.
        granted.reset();
        auto decide = [&]() -> json {
            // The storage may run this body again after a lost race: nothing may carry over from a run.
            CashoutDecision d = record;
            json reply;
            auto wallet = tx.wallet(d.uid);
            const auto user = tx.userById(d.uid);
            // A missing user row counts as unverified. The grant branch relies on this when it
            // reads user->displayName.
            const bool verified = user && user->emailVerified;
            const auto last = tx.lastGrantedCashoutMillis(d.uid);
            const std::int64_t waitEnds =
                last ? *last + static_cast<std::int64_t>(waitingDays * millisPerDay) : 0;
            const auto repeated =
                !wallet.flagged && d.coins != wallet.balance ? repeatedGrant(tx, d.uid, d.coins) : std::nullopt;
            if (repeated && repeated->is_object()) {
                // Nothing new is decided or booked.
                return *repeated;
            }
            // The flag outweighs the figures: a flagged wallet is answered this way even when the
            // claim equals its balance, and gets no repeated grant. Economy::clearFlag is there
            // for operators.
            if (wallet.flagged || d.coins != wallet.balance) {
                // A claim the ledger does not back is what a tampered record sends.
                reply = {{"ch", true}};
                d.decision = "flagged";
                if (!wallet.flagged) {
                    wallet.flagged = true;
                    tx.putWallet(wallet);
                }
            } else if (static_cast<float>(minimum) > static_cast<float>(wallet.balance)) {
                reply = {{"error", fmt::format("Minimum amount to withdraw is {0} coins",
                                               base::shortestFloat(static_cast<float>(minimum)))}};
            } else if (wallet.adsWatched < 3) {
                reply = {
                    {"error", "You need to spin the wheel at least 3 times before you can request payment"}};
            } else if (!verified) {
                reply = {{"error", "Please verify your e-mail address before you request payment"}};
            } else if (last && context.nowMillis < waitEnds) {
                reply = {{"error", fmt::format("You have to wait till {0} to request another payment",
                                               waitingText(waitEnds))}};
            } else if (!util::isValidEmail(d.cashoutEmail)) {
                reply = {{"error", "Email is in the wrong format"}};
            } else {
                // The key is reserved before anything is booked, so a clash stops the grant before
                // coins move.
                if (!tx.reserveKey("Withdraw", withdrawKey))
                    throw ServiceError(ErrorKind::Internal, "getsmth: a fresh record key was taken");
                double euros = static_cast<double>(wallet.balance) / settings.coinsPerEuro;
                double bitcoin = euros / settings.eurosPerBitcoin;
                reply = {{"amount", fmt::format("{:.8f}", bitcoin)},
                         {"amountEur", fmt::format("{:.2f}", euros)}};
                d.decision = "granted";
                d.withdrawKey = withdrawKey;
                // The kind and the negative amount are what repeatedGrant looks for when the app
                // asks again, so a change to either must be made there too.
                economy.post(tx, d.uid, d.atUnixMillis, economy::kinds::cashoutReserved, -wallet.balance,
                             1000, "decision:" + withdrawKey);
                writeWithdrawRecord(tx, withdrawKey, d, user->displayName, wallet, reply);
                storage::WalletRow cleared = wallet;
                // The three-ads check reads this count, so the next payout needs three more
                // watched ads.
                cleared.adsWatched = 0;
                cleared.coinsFromPoll = 0;
                cleared.earnedFromRef = 0;
                cleared.highLowWinnings = 0;
                cleared.spentOnPowerups = 0;
                tx.putWallet(cleared);
            }
            if (d.decision.empty())
                d.decision = "refused";
            d.replyJson = reply.dump();
            // The row is inserted first because onGranted needs its id. Refused and flagged
            // requests leave a row as well.
            d.id = tx.insertCashoutDecision(d);
            if (payouts && d.decision == "granted")
                granted.emplace(d, payouts->onGranted(tx, d.id, d));
            return reply;
        };
        if (op.empty())
            return decide();
        return economy.once(tx, record.uid, op, "getsmth", context.nowMillis, decide);
    });
    // Sent only once the write has returned. When once() answers a retry, decide does not run,
    // `granted` stays empty and no second mail goes out; the same holds for a repeated grant.
    if (granted)
        payouts->mailConfirmation(granted->first, granted->second);
    // A retry's repeated answer is counted again: the counter tells answers, the ledger tells grants.
    metrics::cashoutDecided(answer.contains("amount"));
    return answer;
}

}  // namespace backend::functions
