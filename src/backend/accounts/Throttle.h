// Slows down password guessing: failures are counted per key (an address, a client) and, past a
// number of free failures, each further attempt must wait a doubling delay; past a higher number
// the key is refused until it has been quiet for the whole window. Refusals never block a thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "backend/ServiceConfig.h"

namespace backend::accounts {

class Throttle {
  public:
    explicit Throttle(ThrottleSettings settings) : _settings(settings) {}

    // Throws ServiceError(TooManyRequests) when `key` may not try now.
    void check(const std::string& key, std::int64_t nowMillis);
    void recordFailure(const std::string& key, std::int64_t nowMillis);
    void recordSuccess(const std::string& key);

  private:
    struct Entry {
        int failures = 0;
        std::int64_t lastFailureMillis = 0;
    };
    void pruneLocked(std::int64_t nowMillis);

    ThrottleSettings _settings;
    std::mutex _mutex;
    std::unordered_map<std::string, Entry> _entries;
};

}  // namespace backend::accounts
