/*
 * Limits how often something may happen, in two ways. RateWindows keeps a counter per key in
 * storage: take() checks every limit before it counts, giveBack() undoes a count and prune() drops
 * windows that have run out. RequestRate keeps a token bucket per account in memory, under the
 * mutex of the shard its uid hashes to. Both refuse by throwing TooManyRequests with the seconds
 * to wait.
 */
#include "backend/accounts/Limits.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/metrics/Events.h"
#include "backend/storage/Storage.h"

namespace backend::accounts {

namespace {

// Buckets refilled to the brim are dropped once the shards hold about this many, so the memory
// stays bounded.
constexpr std::size_t maxBuckets = 100'000;

// Minutes are rounded up so that nobody is told to return too early: 119 stays in seconds, 120
// gives 2 minutes and 121 gives 3.
std::string waitText(std::int64_t seconds) {
    if (seconds < 120)
        return fmt::format("{} seconds", seconds);
    return fmt::format("{} minutes", (seconds + 59) / 60);
}

}  // namespace

void RateWindows::take(const std::vector<WindowLimit>& limits, std::int64_t nowMillis) {
    const std::int64_t window = std::chrono::milliseconds(_window).count();
    _storage.write([&](storage::Transaction& tx) {
        std::vector<storage::RateWindowRow> rows;
        for (const auto& limit : limits) {
            storage::RateWindowRow row = tx.rateWindow(limit.key).value_or(storage::RateWindowRow{});
            // A window starts with the first event after the previous one ran out, not at a clock
            // boundary.
            if (nowMillis - row.windowStartMillis >= window)
                row = {0, nowMillis};
            if (row.count >= limit.limit) {
                metrics::throttleRefused(limit.metric);
                std::int64_t seconds =
                    std::max<std::int64_t>(1, (row.windowStartMillis + window - nowMillis + 999) / 1000);
                throw ServiceError(ErrorKind::TooManyRequests,
                                   fmt::format("{}: try again in {}", limit.refusal, waitText(seconds)),
                                   seconds);
            }
            rows.push_back(row);
        }
        // Counting waits for a second loop because a later limit may still refuse after earlier
        // ones passed.
        for (std::size_t i = 0; i < limits.size(); ++i) {
            ++rows[i].count;
            tx.putRateWindow(limits[i].key, rows[i]);
        }
    });
}

void RateWindows::giveBack(const std::vector<WindowLimit>& limits) {
    _storage.write([&](storage::Transaction& tx) {
        for (const auto& limit : limits) {
            if (auto row = tx.rateWindow(limit.key); row && row->count > 0) {
                --row->count;
                tx.putRateWindow(limit.key, *row);
            }
        }
    });
}

void RateWindows::prune(storage::Transaction& tx, std::int64_t nowMillis) const {
    tx.deleteRateWindowsBefore(nowMillis - std::chrono::milliseconds(_window).count());
}

void RequestRate::admit(const std::string& uid, std::int64_t nowMillis) {
    const double rate = _settings.requestsPerSecond;
    // A bucket holding less than one token could never pay for a request, hence the floor of 1.
    const double burst = std::max(1.0, _settings.requestBurst);
    if (rate <= 0)
        return;  // no limit configured
    Shard& shard = _shards[std::hash<std::string>{}(uid) % shardCount];
    std::lock_guard lock(shard.mutex);
    // A shard is first swept at 100'000 / 16 = 6250 buckets. Dropping a full bucket loses nothing,
    // since a new one starts full as well.
    if (shard.buckets.size() >= std::max(shard.sweepAt, maxBuckets / shardCount)) {
        for (auto it = shard.buckets.begin(); it != shard.buckets.end();) {
            double refilled =
                it->second.tokens + rate * static_cast<double>(nowMillis - it->second.atMillis) / 1000.0;
            it = refilled >= burst ? shard.buckets.erase(it) : std::next(it);
        }
        // When most accounts are busy the sweep frees little; sweeping again on every request
        // would scan them all each time, so the next sweep waits until the shard has doubled.
        shard.sweepAt = 2 * shard.buckets.size();
    }
    auto [it, fresh] = shard.buckets.try_emplace(uid, Bucket{burst, nowMillis});
    Bucket& b = it->second;
    if (!fresh) {
        // Threads may arrive with slightly older times. Such a call adds no tokens and leaves
        // atMillis alone, so no stretch of time is credited twice.
        double elapsed = static_cast<double>(std::max<std::int64_t>(0, nowMillis - b.atMillis)) / 1000.0;
        b.tokens = std::min(burst, b.tokens + elapsed * rate);
        b.atMillis = std::max(b.atMillis, nowMillis);
    }
    if (b.tokens < 1.0) {
        // Time until the bucket holds a whole token again: with 0.25 tokens at 0.5 per second,
        // 0.75 / 0.5 = 1.5, rounded up to 2.
        auto seconds = static_cast<std::int64_t>(std::ceil((1.0 - b.tokens) / rate));
        seconds = std::max<std::int64_t>(1, seconds);
        metrics::quotaRefused("requests");
        throw ServiceError(
            ErrorKind::TooManyRequests,
            fmt::format("too many requests from this account: try again in {} seconds", seconds), seconds);
    }
    b.tokens -= 1.0;
}

}  // namespace backend::accounts
