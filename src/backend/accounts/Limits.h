// Flood limits: fixed-window counters kept in storage (new accounts per client address, mails per
// address and per client), and the per-account request rate, a token bucket kept in memory.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend/ServiceConfig.h"

namespace backend::storage {
class Storage;
class Transaction;
}  // namespace backend::storage

namespace backend::accounts {

struct WindowLimit {
    std::string key;
    int limit = 0;
    std::string refusal;  // the message's beginning; the wait is added
    std::string metric;   // names the limit in metrics
};

class RateWindows {
  public:
    RateWindows(storage::Storage& storage, std::chrono::seconds window)
        : _storage(storage), _window(window) {}

    // Counts one event for every limit, or throws ServiceError(TooManyRequests) with the refusal of
    // the first one that is full, counting nothing. One storage transaction, so parallel callers on
    // any instance cannot pass a limit together.
    void take(const std::vector<WindowLimit>& limits, std::int64_t nowMillis);
    // Gives back what take() counted, for an event that did not happen after all.
    void giveBack(const std::vector<WindowLimit>& limits);
    void prune(storage::Transaction& tx, std::int64_t nowMillis) const;

  private:
    storage::Storage& _storage;
    std::chrono::seconds _window;
};

// Requests per second of one account at this instance. Several instances each allow the rate, which
// is fine for its purpose: a script cannot make one instance do all its work for it.
class RequestRate {
  public:
    explicit RequestRate(const QuotaSettings& settings) : _settings(settings) {}

    // Takes a token of `uid`'s bucket, or throws ServiceError(TooManyRequests) saying when one is back.
    void admit(const std::string& uid, std::int64_t nowMillis);

  private:
    struct Bucket {
        double tokens = 0;
        std::int64_t atMillis = 0;
    };
    // Every signed-in request passes here, from many threads at once: the accounts are spread
    // over shards so that they rarely wait for each other's lock.
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Bucket> buckets;  // guarded by mutex
        std::size_t sweepAt = 0;                          // size that triggers the next sweep
    };
    static constexpr std::size_t shardCount = 16;

    const QuotaSettings& _settings;
    std::array<Shard, shardCount> _shards;
};

}  // namespace backend::accounts
