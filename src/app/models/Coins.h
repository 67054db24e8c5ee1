// Coin arithmetic that cannot wrap: counters stop at the limits of their 32-bit type, and an amount
// computed in floating point becomes whole coins without an undefined conversion.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "rules/Uniform.h"

namespace app::models {

// `value` truncated toward zero and clamped to the 32-bit range; NaN is 0.
inline int32_t WholeCoins(double value) {
    return rules::saturatingCoins(value);
}

// Adds `amount` to `counter`, stopping at the 32-bit limits; returns the new value.
inline int32_t AddCoins(int32_t& counter, int64_t amount) {
    const int64_t sum = static_cast<int64_t>(counter) + amount;
    counter = static_cast<int32_t>(
        std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    return counter;
}

// A credit: saturating, and never the cause of a negative count. A negative amount (a survey wall
// may report one) takes coins away only down to 0, and nothing from a count that is already below.
inline int32_t Credit(int32_t& counter, int64_t amount) {
    int64_t next = static_cast<int64_t>(counter) + amount;
    if (amount < 0)
        next = std::max<int64_t>(next, std::min<int64_t>(counter, 0));
    counter = static_cast<int32_t>(std::min<int64_t>(next, std::numeric_limits<int32_t>::max()));
    return counter;
}

}  // namespace app::models
