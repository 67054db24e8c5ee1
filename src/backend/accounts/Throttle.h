// Slows down password guessing: failures are counted per key (an address, a client) and, past a
// number of free failures, each further attempt must wait a doubling delay; past a higher number
// the key is refused until it has been quiet for the whole window. Refusals never block a thread.
// The counts live in the database, so every server instance on it sees the same ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "backend/ServiceConfig.h"

namespace backend::storage {
class Storage;
}

namespace backend::accounts {

class Throttle {
  public:
    Throttle(storage::Storage& storage, ThrottleSettings settings) : _storage(storage), _settings(settings) {}

    // Throws ServiceError(TooManyRequests) when `key` may not try now.
    void check(const std::string& key, std::int64_t nowMillis);
    void recordFailure(const std::string& key, std::int64_t nowMillis);
    void recordSuccess(const std::string& key);

  private:
    storage::Storage& _storage;
    ThrottleSettings _settings;
    std::atomic<unsigned> _failuresSincePrune{0};
};

}  // namespace backend::accounts
