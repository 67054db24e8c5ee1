/*
 * Readings add the steady clock to an offset, and `_last` holds the highest one handed out, so
 * `follow` may lower the offset without any reading going back.
 */
#include "backend/util/Clock.h"

#include <chrono>

namespace backend::util {

Clock systemClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

std::int64_t steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SteadyTime::SteadyTime(std::int64_t referenceMillis)
    : _offset(referenceMillis - steadyMillis()), _last(referenceMillis) {}

std::int64_t SteadyTime::now() {
    std::int64_t t = steadyMillis() + _offset.load(std::memory_order_relaxed);
    std::int64_t last = _last.load(std::memory_order_relaxed);
    // A failed exchange reloads `last`, so the loop ends once `t` is stored or another thread has
    // stored a time at least as late, which is then returned.
    while (t > last && !_last.compare_exchange_weak(last, t, std::memory_order_relaxed)) {
    }
    return t > last ? t : last;
}

std::int64_t SteadyTime::follow(std::int64_t referenceMillis) {
    std::int64_t offset = referenceMillis - steadyMillis();
    // If the offset falls from 1000 to 400 this answers -600, and `now` repeats `_last` for up to
    // 600 ms.
    return offset - _offset.exchange(offset, std::memory_order_relaxed);
}

}  // namespace backend::util
