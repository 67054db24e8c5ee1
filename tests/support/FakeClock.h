// A clock that only moves when the test says so.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/Clock.h"

namespace testsupport {

class FakeClock : public platform::Clock {
  public:
    // 2026-03-01 12:00:00 UTC: a fixed, ordinary moment.
    FakeClock() : _now(std::chrono::system_clock::time_point(std::chrono::seconds(1772366400))) {}

    std::chrono::system_clock::time_point Now() const override { return _now.load(); }
    void Set(std::chrono::system_clock::time_point t) { _now.store(t); }
    template <class Rep, class Period>
    void Advance(std::chrono::duration<Rep, Period> d) {
        _now.store(_now.load() + std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
    }

  private:
    std::atomic<std::chrono::system_clock::time_point> _now;
};

}  // namespace testsupport
