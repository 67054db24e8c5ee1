/*
 * Decides from stored failure counts whether a guess may go ahead, and counts it. check applies
 * the rules in a read, while take applies the same rules in a write that also adds the attempt;
 * both go through refuseIfLimited. An attempt is booked as a failure up front, so the caller has
 * to call succeeded, or succeededIn inside its own write, once the guess proves right. The counts
 * live in storage; the process itself keeps just the number of takes since start, which decides
 * when to prune.
 */
#include "backend/accounts/Throttle.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/metrics/Events.h"
#include "backend/storage/Storage.h"
#include "backend/util/Crypto.h"

namespace backend::accounts {

namespace {

// Quiet keys are swept out once every this many attempts of a process, not on every one.
constexpr unsigned pruneEvery = 256;
constexpr std::size_t maxKeyPartBytes = 256;

// Text over 256 bytes is replaced by its 64-digit hash, so a caller cannot make the stored keys
// arbitrarily long.
std::string keyPart(const std::string& text) {
    return text.size() > maxKeyPartBytes ? util::sha256Hex(text) : text;
}

// Rounds up, so nobody is told to come back too early: 1001 ms gives 2 seconds, and zero or less
// gives 1.
std::int64_t secondsUntil(std::int64_t millis) {
    return std::max<std::int64_t>(1, (millis + 999) / 1000);
}

[[noreturn]] void refuse(const std::string& scope, std::int64_t waitMillis, bool blocked) {
    metrics::throttleRefused(scope);
    std::int64_t seconds = secondsUntil(waitMillis);
    throw ServiceError(ErrorKind::TooManyRequests,
                       blocked
                           ? fmt::format("too many attempts: sign-in is blocked for {} more seconds", seconds)
                           : fmt::format("too many attempts: try again in {} seconds", seconds),
                       seconds);
}

}  // namespace

GuessKeys guessKeys(const std::string& scope, const std::string& account, const std::string& clientId) {
    std::string client = keyPart(clientId);
    std::string who = keyPart(account);
    return {scope, scope + ":pair:" + who + "|" + client, scope + ":account:" + who,
            scope + ":client:" + client};
}

void Throttle::refuseIfLimited(storage::Transaction& tx, const GuessKeys& keys, std::int64_t nowMillis,
                               bool count) const {
    const std::int64_t window = std::chrono::milliseconds(_settings.window).count();
    auto current = [&](const std::string& key) {
        storage::SignInFailureRow row = tx.signInFailures(key).value_or(storage::SignInFailureRow{});
        if (row.failures > 0 && nowMillis - row.lastFailureMillis >= window)
            row = {};  // quiet for a whole window: the count starts again
        return row;
    };
    storage::SignInFailureRow pair = current(keys.pair);
    storage::SignInFailureRow account = current(keys.account);
    storage::SignInFailureRow client = current(keys.client);

    // The lockout is tested before the growing delay, because a pair at the lockout count would
    // also pass the test for the delay.
    if (pair.failures >= _settings.lockoutFailures)
        refuse(keys.scope, window - (nowMillis - pair.lastFailureMillis), true);
    if (pair.failures >= _settings.freeFailures) {
        // With 3 free failures and a base delay of 1000 ms, a fifth failure gives 2 doublings and
        // 4000 ms, cut to maxDelay if that is less. If 1500 ms have passed, 2500 remain, told as 3
        // seconds. The cap of 30 bounds the shift however high the count goes.
        int doublings = std::min(pair.failures - _settings.freeFailures, 30);
        std::int64_t delay =
            std::min<std::int64_t>(_settings.baseDelay.count() << doublings, _settings.maxDelay.count());
        std::int64_t quiet = nowMillis - pair.lastFailureMillis;
        if (quiet < delay)
            refuse(keys.scope, delay - quiet, false);
    }
    for (const auto* ceiling : {&account, &client}) {
        int limit = ceiling == &account ? _settings.accountFailures : _settings.clientFailures;
        if (ceiling->failures >= limit)
            refuse(keys.scope, window - (nowMillis - ceiling->lastFailureMillis), true);
    }
    // check ends here. A refused attempt does not get this far either, so trying during a wait
    // does not lengthen it.
    if (!count)
        return;
    const std::pair<const std::string*, storage::SignInFailureRow> counted[] = {
        {&keys.pair, pair}, {&keys.account, account}, {&keys.client, client}};
    for (auto [key, row] : counted) {
        ++row.failures;
        row.lastFailureMillis = nowMillis;
        tx.putSignInFailures(*key, row);
    }
}

std::function<void(storage::Transaction&)> Throttle::taking(const GuessKeys& keys, std::int64_t nowMillis) {
    const std::int64_t window = std::chrono::milliseconds(_settings.window).count();
    // Counted when the closure is made, not when it runs. The closure copies the keys and times,
    // so it can run later, but it points to this Throttle, which has to outlive it.
    const bool prune = ++_takesSincePrune % pruneEvery == 0;
    return [this, keys, nowMillis, window, prune](storage::Transaction& tx) {
        refuseIfLimited(tx, keys, nowMillis, true);
        if (prune)
            tx.deleteSignInFailuresBefore(nowMillis - window);
    };
}

void Throttle::take(const GuessKeys& keys, std::int64_t nowMillis) {
    _storage.write(taking(keys, nowMillis));
}

void Throttle::check(const GuessKeys& keys, std::int64_t nowMillis) {
    _storage.read([&](storage::Transaction& tx) { refuseIfLimited(tx, keys, nowMillis, false); });
}

void Throttle::succeeded(const GuessKeys& keys) {
    _storage.write([&](storage::Transaction& tx) { succeededIn(tx, keys); });
}

void Throttle::succeededIn(storage::Transaction& tx, const GuessKeys& keys) {
    tx.deleteSignInFailures(keys.pair);
    for (const std::string* key : {&keys.account, &keys.client}) {
        // One attempt is taken off and the time of the last failure stays. The row may be gone or
        // at zero by now, and the test keeps the count from going negative.
        if (auto row = tx.signInFailures(*key); row && row->failures > 0) {
            --row->failures;
            tx.putSignInFailures(*key, *row);
        }
    }
}

}  // namespace backend::accounts
