/*
 * Converts a double to 32-bit coins, clamping at both ends and dropping the fraction.
 */
#include "rules/Uniform.h"

#include <cmath>
#include <limits>

namespace rules {

std::int32_t saturatingCoins(double value) {
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::trunc(value));
}

}  // namespace rules
