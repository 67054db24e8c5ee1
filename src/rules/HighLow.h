// The High-Low game: the winning borders for a multiplier, the stake limits, the final number and
// the payout.
#pragma once

#include <cstdint>

#include "rules/Uniform.h"

namespace rules::highlow {

inline constexpr std::int32_t lowestStake = 30;
inline constexpr std::int32_t highestStake = 100000;
inline constexpr std::int32_t smallestNumber = 1;
inline constexpr std::int32_t largestNumber = 9999;

// The slider's multiplier runs over whole values 1..10.
inline constexpr float lowestMultiplier = 1.0f;
inline constexpr float highestMultiplier = 10.0f;

// A high bet wins above `upper`, a low bet below `lower`.
struct Borders {
    std::int32_t upper;
    std::int32_t lower;
};
// q = 10000 / m in 32-bit floating point, x = 0.95 q in double; upper = 10000 - x, lower = x, both
// truncated (m = 2 gives 5250 and 4750).
Borders borders(float multiplier);

enum class Choice : std::int32_t { Low = 0, High = 1 };

// Any choice other than Low or High loses; a number equal to a border loses.
bool wins(std::int32_t choice, std::int32_t number, Borders borders);

// A win pays the stake times the multiplier truncated to a whole number, saturated.
std::int32_t payout(std::int32_t stake, float multiplier);

// The final number, uniform over 1..9999.
std::int32_t drawNumber(Uniform& uniform);

// The stake checks, in the order the player meets them: the balance first, then the limits.
enum class StakeCheck { Ok, NotEnoughCoins, BelowLowest, AboveHighest };
StakeCheck checkStake(std::int64_t stake, std::int64_t balance);

}  // namespace rules::highlow
