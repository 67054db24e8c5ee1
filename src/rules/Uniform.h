// The source of randomness the rules draw from: the app passes its shared random source (which tests
// script), the server a generator of its own.
#pragma once

#include <cstdint>

namespace rules {

class Uniform {
  public:
    virtual ~Uniform() = default;
    // A whole number drawn uniformly from [minInclusive, maxInclusive].
    virtual std::int32_t between(std::int32_t minInclusive, std::int32_t maxInclusive) = 0;
};

// Float to whole coins: truncated toward zero, saturated at the 32-bit range, NaN as 0. A reward
// never wraps, whatever multiplier reaches it.
std::int32_t saturatingCoins(double value);

}  // namespace rules
