// The machine's wall clock.
#pragma once

#include "platform/Clock.h"

namespace adapters {

class SystemClock : public platform::Clock {
  public:
    std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace adapters
