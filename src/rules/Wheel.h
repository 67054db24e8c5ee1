// The wheel of fortune: which base amount a spin draws, how the multiplier applies, and which band
// an amount shows on.
#pragma once

#include <array>
#include <cstdint>

#include "rules/Uniform.h"

namespace rules::wheel {

// A first draw r from 1 to 1000 picks the row whose [drawFrom, drawTo] holds it; the base amount is
// then drawn uniformly from [baseFrom, baseTo]. The rows of 30-54 and 53-79 overlap on purpose.
struct Row {
    std::int32_t drawFrom, drawTo;
    std::int32_t baseFrom, baseTo;
};
inline constexpr std::int32_t drawRange = 1000;
inline constexpr std::array<Row, 5> rows = {{
    {1, 299, 1, 17},
    {300, 499, 1, 29},
    {500, 799, 30, 54},
    {800, 959, 53, 79},
    {960, 1000, 80, 100},
}};
inline constexpr std::int32_t smallestBase = 1;
inline constexpr std::int32_t largestBase = 100;

// The base amount of one spin, before any multiplier: two draws from `uniform`, in that order.
std::int32_t drawBase(Uniform& uniform);

// The chance of each base amount 1..100 under the rows above (index 0 is base 1); sums to 1.
std::array<double, largestBase> baseOdds();

// The reward: multiplier times base in 32-bit floating point, truncated toward zero (1.1 x 35 pays
// 38), saturated at the 32-bit range.
std::int32_t reward(std::int32_t base, float multiplier);

enum class Band { Small = 0, Medium = 1, Large = 2, Huge = 3 };

// The band an amount shows on under multiplier m: Small below 35m, Medium below 60m, Large below
// 85m, else Huge (products in 32-bit floating point; a threshold itself belongs to the higher band).
Band classify(std::int32_t amount, float multiplier);

}  // namespace rules::wheel
