// The app's uniform random source: a Mersenne Twister seeded from the OS entropy source.
#pragma once

#include <mutex>
#include <random>

#include "platform/Random.h"

namespace adapters {

class SystemRandom : public platform::Random {
  public:
    SystemRandom();
    explicit SystemRandom(uint32_t seed) : _engine(seed) {}
    int32_t RangeInt(int32_t minInclusive, int32_t maxInclusive) override;
    float RangeFloat(float minInclusive, float maxInclusive) override;

  private:
    std::mutex _mutex;  // draws come from the main thread and from workers
    std::mt19937 _engine;
};

}  // namespace adapters
