#include "backend/accounts/Throttle.h"

#include <algorithm>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/storage/Storage.h"

namespace backend::accounts {

namespace {
// Quiet keys are swept out once every this many failures of a process, not on every one.
constexpr unsigned pruneEvery = 256;
}  // namespace

void Throttle::check(const std::string& key, std::int64_t nowMillis) {
    auto e = _storage.read([&](storage::Transaction& tx) { return tx.signInFailures(key); });
    if (!e)
        return;
    const std::int64_t windowMillis = std::chrono::milliseconds(_settings.window).count();
    std::int64_t quiet = nowMillis - e->lastFailureMillis;
    if (quiet >= windowMillis)
        return;  // the next failure starts the count again
    if (e->failures >= _settings.lockoutFailures) {
        throw ServiceError(ErrorKind::TooManyRequests,
                           fmt::format("too many attempts: sign-in is blocked for {} more seconds",
                                       (windowMillis - quiet + 999) / 1000));
    }
    if (e->failures >= _settings.freeFailures) {
        int doublings = std::min(e->failures - _settings.freeFailures, 30);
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
    const std::int64_t windowMillis = std::chrono::milliseconds(_settings.window).count();
    bool prune = ++_failuresSincePrune % pruneEvery == 0;
    // One transaction reads and writes the count, so failures at two instances at once both count.
    _storage.write([&](storage::Transaction& tx) {
        storage::SignInFailureRow e = tx.signInFailures(key).value_or(storage::SignInFailureRow{});
        if (e.failures > 0 && nowMillis - e.lastFailureMillis >= windowMillis)
            e.failures = 0;
        ++e.failures;
        e.lastFailureMillis = nowMillis;
        tx.putSignInFailures(key, e);
        if (prune)
            tx.deleteSignInFailuresBefore(nowMillis - windowMillis);
    });
}

void Throttle::recordSuccess(const std::string& key) {
    // Most sign-ins follow no failure: skip the write then.
    if (!_storage.read([&](storage::Transaction& tx) { return tx.signInFailures(key).has_value(); }))
        return;
    _storage.write([&](storage::Transaction& tx) { tx.deleteSignInFailures(key); });
}

}  // namespace backend::accounts
