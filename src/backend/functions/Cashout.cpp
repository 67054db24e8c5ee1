#include "backend/functions/Cashout.h"

#include <cmath>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/metrics/Events.h"
#include "backend/storage/Storage.h"
#include "backend/util/Text.h"

namespace backend::functions {

namespace {

constexpr std::int64_t millisPerDay = 24LL * 3600 * 1000;

std::int64_t wholeNumber(const nlohmann::json& data, const char* name) {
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
    if (v < INT32_MIN || v > INT32_MAX)
        throw ServiceError(ErrorKind::InvalidArgument, fmt::format("getsmth: \"{}\" is out of range", name));
    return static_cast<std::int64_t>(v);
}

std::string textArg(const nlohmann::json& data, const char* name) {
    auto it = data.find(name);
    if (it == data.end() || !it->is_string())
        throw ServiceError(ErrorKind::InvalidArgument,
                           fmt::format("getsmth: \"{}\" is missing or not text", name));
    const auto& s = it->get_ref<const std::string&>();
    if (s.size() > 320)
        throw ServiceError(ErrorKind::InvalidArgument, fmt::format("getsmth: \"{}\" is too long", name));
    return s;
}

}  // namespace

nlohmann::json decideCashout(storage::Storage& storage, const CashoutSettings& settings,
                             const CallContext& context, const nlohmann::json& data) {
    if (!data.is_object())
        throw ServiceError(ErrorKind::InvalidArgument, "getsmth: the request must be an object");
    CashoutDecision record;
    record.uid = context.caller.uid;
    record.accountEmail = context.caller.email;
    record.coins = wholeNumber(data, "coins");
    record.adsWatched = wholeNumber(data, "adswatched");
    record.extraCoins = wholeNumber(data, "extracoins");
    record.cashoutEmail = textArg(data, "email");
    if (!util::isValidUtf8(record.cashoutEmail))
        throw ServiceError(ErrorKind::InvalidArgument, "getsmth: \"email\" is not valid text");
    record.atUnixMillis = context.nowMillis;

    auto reply = storage.write([&](storage::Transaction& tx) {
        // The storage may run this body again after a lost race: nothing may carry over from a run.
        record.decision.clear();
        nlohmann::json reply;
        const std::int64_t earnable = record.adsWatched * settings.maxCoinsPerAd + settings.bonusAllowance;
        if (record.coins < 0 || record.adsWatched < 0 || record.extraCoins < 0 ||
            record.extraCoins > earnable) {
            reply = {{"ch", true}};
            record.decision = "flagged";
        } else if (record.coins < settings.minimumCoins) {
            reply = {{"error", fmt::format("Minimum amount to withdraw is {} coins", settings.minimumCoins)}};
        } else if (record.adsWatched < 3) {
            reply = {{"error", "You need to spin the wheel at least 3 times before you can request payment"}};
        } else if (auto last = tx.lastGrantedCashoutMillis(record.uid);
                   last && context.nowMillis <
                               *last + static_cast<std::int64_t>(settings.waitingDays * millisPerDay)) {
            std::int64_t next = *last + static_cast<std::int64_t>(settings.waitingDays * millisPerDay);
            reply = {{"error", fmt::format("You have to wait till {} (UTC) to request another payment",
                                           util::formatUtc(next))}};
        } else if (!util::isValidEmail(record.cashoutEmail)) {
            reply = {{"error", "Email is in the wrong format"}};
        } else {
            double euros = static_cast<double>(record.coins) / settings.coinsPerEuro;
            double bitcoin = euros / settings.eurosPerBitcoin;
            reply = {{"amount", fmt::format("{:.8f}", bitcoin)}, {"amountEur", fmt::format("{:.2f}", euros)}};
            record.decision = "granted";
        }
        if (record.decision.empty())
            record.decision = "refused";
        record.replyJson = reply.dump();
        tx.insertCashoutDecision(record);
        return reply;
    });
    metrics::cashoutDecided(record.decision == "granted");
    return reply;
}

}  // namespace backend::functions
