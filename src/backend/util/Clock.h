// The service's clock. Every rule that counts time (waiting periods, cool-downs, ad and survey
// minimum times, token, link and session lifetimes, ledger times) reads one `Clock`; tests replace
// it to step over expiries.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace backend::util {

using Clock = std::function<std::int64_t()>;  // milliseconds since the epoch

// This machine's wall clock, as it is: a step of it moves every reading. For message dates and
// file names, not for rules.
Clock systemClock();

// The steady clock (CLOCK_MONOTONIC) in milliseconds: elapsed time since boot, shared by every
// process of this boot, never stepped.
std::int64_t steadyMillis();

// Time that a step of this machine's wall clock cannot bend: the steady clock's elapsed time added
// to a reference taken once (the database's clock, a stored high-water mark), and never running
// backwards, whichever thread reads it. Thread-safe; reading it is a few atomic operations.
class SteadyTime {
  public:
    // The time is `referenceMillis` now.
    explicit SteadyTime(std::int64_t referenceMillis);

    std::int64_t now();
    // The latest reading handed out, without taking one.
    std::int64_t latest() const { return _last.load(std::memory_order_relaxed); }

    // Takes a new reading of the reference as of now. Forward at once; backward by standing still
    // until the reference has caught up, since no reading ever goes back. Answers the correction
    // made, in milliseconds (positive: the reference was ahead).
    std::int64_t follow(std::int64_t referenceMillis);

  private:
    std::atomic<std::int64_t> _offset;  // reference minus steady, in milliseconds
    std::atomic<std::int64_t> _last;    // the latest reading handed out
};

}  // namespace backend::util
