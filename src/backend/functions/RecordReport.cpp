/*
 * Takes a device's claimed coin balance and compares it with the highest balance in the account's
 * ledger. The request is checked before the transaction opens; the ledger scan, the report entry,
 * the flag and the reply then share one write transaction under the app's operation id. The
 * account is flagged when the whole ledger was read and the claim is above everything it ever
 * held.
 */
#include "backend/functions/RecordReport.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/ServiceError.h"
#include "backend/economy/Economy.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/storage/Storage.h"

namespace backend::functions {

namespace {

using nlohmann::json;

constexpr std::size_t page = 100;
// Bounds the time spent inside the write transaction: at most ten pages of 100 entries.
constexpr std::size_t mostEntriesRead = 1000;
constexpr std::int64_t reportGapMillis = 24LL * 3600 * 1000;

[[noreturn]] void invalid(const std::string& message) {
    throw ServiceError(ErrorKind::InvalidArgument, "reportRecordMismatch: " + message);
}

// Throws InvalidArgument for an unknown member, a missing balance, a fraction or a number outside
// the range. 2147483647 passes and 2147483648 does not; a negative number is signed, so it skips
// the unsigned check and fails the last one.
std::int64_t claimedBalance(const json& data) {
    if (!data.is_object())
        invalid("the request must be an object");
    for (const auto& [key, value] : data.items())
        if (key != "op" && key != "balance")
            invalid("only \"op\" and \"balance\" are taken");
    const auto it = data.find("balance");
    if (it == data.end() || !it->is_number_integer())
        invalid("\"balance\" must be a whole number");
    // Unsigned members above the signed range fail here as well.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max())
        invalid("\"balance\" must be 0 to 2147483647");
    const std::int64_t coins = it->get<std::int64_t>();
    if (coins < 0 || coins > std::numeric_limits<std::int32_t>::max())
        invalid("\"balance\" must be 0 to 2147483647");
    return coins;
}

}  // namespace

void registerRecordReport(FunctionRegistry& registry, storage::Storage& storage, economy::Economy& economy) {
    registry.add(
        "reportRecordMismatch",
        [&storage, &economy](const CallContext& ctx, const json& data) {
            const std::string op = economy::Economy::operationId(data);
            const std::int64_t claimed = claimedBalance(data);
            const std::string& uid = ctx.caller.uid;
            return storage.write([&](storage::Transaction& tx) {
                return economy.once(tx, uid, op, "reportRecordMismatch", ctx.nowMillis, [&] {
                    // The highest balance the books ever held, and the latest report, newest first.
                    std::int64_t highest = 0, lastReport = 0;
                    std::size_t read = 0;
                    bool whole = false;
                    // Walks back page by page. A ledger of 250 entries is read as 100, 100 and 50,
                    // and the short page proves the end was reached. Ten full pages end the loop
                    // with whole still false, and then nothing is flagged.
                    for (std::int64_t before = 0; read < mostEntriesRead;) {
                        const auto rows = tx.records().entriesBefore(uid, before, page);
                        for (const auto& e : rows) {
                            highest = std::max(highest, e.balanceAfter);
                            // Entries come newest first, so the first match is the latest report
                            // and older ones must not replace it.
                            if (lastReport == 0 && e.kind == economy::kinds::recordMismatch)
                                lastReport = e.atMillis;
                        }
                        read += rows.size();
                        if (rows.size() < page) {
                            whole = true;
                            break;
                        }
                        // Not reached with an empty page, which has already left the loop, so
                        // back() has an element.
                        before = rows.back().id;
                    }
                    auto wallet = tx.wallet(uid);
                    const bool flags = whole && claimed > highest && !wallet.flagged;
                    bool recorded = false;
                    // A report within 24 hours of the last one adds no entry, unless it flags the
                    // account: the ledger must show why a flag was set.
                    if (flags || lastReport == 0 || ctx.nowMillis - lastReport >= reportGapMillis) {
                        economy.post(tx, uid, ctx.nowMillis, economy::kinds::recordMismatch, 0, 1000,
                                     fmt::format("report:claimed={};highest={};{}", claimed,
                                                 whole ? std::to_string(highest) : "unknown",
                                                 flags ? "flagged" : "not flagged"));
                        recorded = true;
                    }
                    if (flags) {
                        // Read again after the post, so that putWallet does not write back the
                        // copy taken before it.
                        wallet = tx.wallet(uid);
                        wallet.flagged = true;
                        tx.putWallet(wallet);
                        spdlog::info("record report: account {} flagged (claimed {}, highest {})", uid,
                                     claimed, highest);
                    }
                    // An account flagged earlier answers "flagged": true here even if this report
                    // changed nothing.
                    return economy::Economy::withWallet(
                        json{{"recorded", recorded}, {"flagged", wallet.flagged}}, tx.wallet(uid),
                        ctx.nowMillis);
                });
            });
        },
        Effect::BriefWrites);
}

}  // namespace backend::functions
