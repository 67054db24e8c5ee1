// Referral accounting: the referrer's share of what a referred player earns, the one-time bonus
// carried by that share, and when a referred player's earnings start to count.
#pragma once

#include <cstdint>

namespace rules::referrals {

inline constexpr double referrerPercentage = 0.05;
// A referred player hands over only with at least this balance and this many ads watched.
inline constexpr std::int64_t minimumBalance = 100;
inline constexpr std::int64_t minimumAdsWatched = 15;

// Rounds to the nearest whole number, a half to the even neighbour, saturated at 32 bits.
std::int32_t roundHalfEven(double value);

// The referrer's share of `earned` coins: 5% rounded half to even (10 gives 0, 30 gives 2, 50
// gives 2, 70 gives 4).
std::int32_t share(std::int64_t earned);

// What a referred player's earnings grow by when a code is accepted, so that the next hand-over
// carries `referrerBonus` to the referrer (300 gives 6000).
std::int32_t bonusBase(std::int32_t referrerBonus);

bool qualifies(std::int64_t balance, std::int64_t adsWatched);

}  // namespace rules::referrals
