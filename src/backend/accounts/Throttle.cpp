#include "backend/accounts/Throttle.h"

#include <algorithm>

#include <fmt/format.h>

#include "backend/ServiceError.h"

namespace backend::accounts {

namespace {
constexpr std::size_t pruneThreshold = 10000;
}

void Throttle::check(const std::string& key, std::int64_t nowMillis) {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(key);
    if (it == _entries.end())
        return;
    const Entry& e = it->second;
    const std::int64_t windowMillis = std::chrono::milliseconds(_settings.window).count();
    std::int64_t quiet = nowMillis - e.lastFailureMillis;
    if (quiet >= windowMillis) {
        _entries.erase(it);
        return;
    }
    if (e.failures >= _settings.lockoutFailures) {
        throw ServiceError(ErrorKind::TooManyRequests,
                           fmt::format("too many attempts: sign-in is blocked for {} more seconds",
                                       (windowMillis - quiet + 999) / 1000));
    }
    if (e.failures >= _settings.freeFailures) {
        int doublings = std::min(e.failures - _settings.freeFailures, 30);
        std::int64_t delay =
            std::min<std::int64_t>(_settings.baseDelay.count() << doublings, _settings.maxDelay.count());
        if (quiet < delay) {
            throw ServiceError(
                ErrorKind::TooManyRequests,
                fmt::format("too many attempts: try again in {} seconds", (delay - quiet + 999) / 1000));
        }
    }
}

void Throttle::recordFailure(const std::string& key, std::int64_t nowMillis) {
    std::lock_guard lock(_mutex);
    if (_entries.size() >= pruneThreshold)
        pruneLocked(nowMillis);
    Entry& e = _entries[key];
    const std::int64_t windowMillis = std::chrono::milliseconds(_settings.window).count();
    if (e.failures > 0 && nowMillis - e.lastFailureMillis >= windowMillis)
        e.failures = 0;
    ++e.failures;
    e.lastFailureMillis = nowMillis;
}

void Throttle::recordSuccess(const std::string& key) {
    std::lock_guard lock(_mutex);
    _entries.erase(key);
}

void Throttle::pruneLocked(std::int64_t nowMillis) {
    const std::int64_t windowMillis = std::chrono::milliseconds(_settings.window).count();
    std::erase_if(_entries,
                  [&](const auto& kv) { return nowMillis - kv.second.lastFailureMillis >= windowMillis; });
}

}  // namespace backend::accounts
