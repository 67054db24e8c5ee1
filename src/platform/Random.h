// The app's shared uniform random source.
#pragma once

#include <cstdint>

namespace platform {

class Random {
  public:
    virtual ~Random() = default;
    // Uniform over [minInclusive, maxInclusive].
    virtual int32_t RangeInt(int32_t minInclusive, int32_t maxInclusive) = 0;
    // Uniform over [minInclusive, maxInclusive], both ends reachable.
    virtual float RangeFloat(float minInclusive, float maxInclusive) = 0;
};

}  // namespace platform
