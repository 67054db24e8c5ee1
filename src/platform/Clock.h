// Wall clock of the device.
#pragma once

#include <chrono>

#include "base/DateTime.h"

namespace platform {

// Turns one reading of the device's time, supplied by the implementation through Now, into UTC or
// local date-times, so an implementation overrides just Now.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point Now() const = 0;

    base::DateTime UtcNow() const { return base::DateTime::FromTimePoint(Now(), base::DateTimeKind::Utc); }
    base::DateTime LocalNow() const {
        return base::DateTime::FromTimePoint(Now(), base::DateTimeKind::Local);
    }
};

}  // namespace platform
