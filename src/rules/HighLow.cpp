/*
 * Holds the High-Low arithmetic as functions without state: borders feeds wins, and payout and
 * checkStake handle the coins.
 */
#include "rules/HighLow.h"

namespace rules::highlow {

Borders borders(float multiplier) {
    const float q = 10000.0f / multiplier;
    const double x = static_cast<double>(q) * 0.95;
    // The order is upper, then lower. A multiplier of 3 gives x of about 3166.67, hence 6833 and
    // 3166.
    return {static_cast<std::int32_t>(10000.0 - x), static_cast<std::int32_t>(x)};
}

bool wins(std::int32_t choice, std::int32_t number, Borders b) {
    if (choice == static_cast<std::int32_t>(Choice::Low))
        return number < b.lower;
    if (choice == static_cast<std::int32_t>(Choice::High))
        return number > b.upper;
    return false;
}

std::int32_t payout(std::int32_t stake, float multiplier) {
    // The multiplier is truncated before multiplying: a stake of 100 at 2.9 pays 200.
    const auto k = saturatingCoins(static_cast<double>(multiplier));
    return saturatingCoins(static_cast<double>(stake) * static_cast<double>(k));
}

std::int32_t drawNumber(Uniform& uniform) {
    return uniform.between(smallestNumber, largestNumber);
}

StakeCheck checkStake(std::int64_t stake, std::int64_t balance) {
    // A stake of 20 with a balance of 10 reports NotEnoughCoins, although it is also below the
    // lowest stake.
    if (stake > balance)
        return StakeCheck::NotEnoughCoins;
    if (stake < lowestStake)
        return StakeCheck::BelowLowest;
    if (stake > highestStake)
        return StakeCheck::AboveHighest;
    return StakeCheck::Ok;
}

}  // namespace rules::highlow
