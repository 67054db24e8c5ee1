/*
 * Draws integers and floats from one engine, with a mutex making each draw whole across threads.
 */
#include "adapters/device/SystemRandom.h"

#include <cmath>
#include <limits>

namespace adapters {

SystemRandom::SystemRandom() : _engine(std::random_device{}()) {}

// Needs minInclusive <= maxInclusive, as the distribution requires.
int32_t SystemRandom::RangeInt(int32_t minInclusive, int32_t maxInclusive) {
    std::lock_guard lock(_mutex);
    return std::uniform_int_distribution<int32_t>(minInclusive, maxInclusive)(_engine);
}

float SystemRandom::RangeFloat(float minInclusive, float maxInclusive) {
    std::lock_guard lock(_mutex);
    // Both ends included: draw below the next float above the upper end.
    const float upper = std::nextafter(maxInclusive, std::numeric_limits<float>::infinity());
    float v = std::uniform_real_distribution<float>(minInclusive, upper)(_engine);
    // Rounding in the distribution can return `upper` itself, which lies outside the promised
    // range.
    return v > maxInclusive ? maxInclusive : v;
}

}  // namespace adapters
