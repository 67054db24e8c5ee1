#include "rules/Referrals.h"

#include <cmath>

#include "rules/Uniform.h"

namespace rules::referrals {

std::int32_t roundHalfEven(double value) {
    // nearbyint rounds in the current mode, which is to-nearest-even unless someone changed it.
    return saturatingCoins(std::nearbyint(value));
}

std::int32_t share(std::int64_t earned) {
    return roundHalfEven(referrerPercentage * static_cast<double>(earned));
}

std::int32_t bonusBase(std::int32_t referrerBonus) {
    return roundHalfEven(static_cast<double>(referrerBonus) / referrerPercentage);
}

bool qualifies(std::int64_t balance, std::int64_t adsWatched) {
    return balance >= minimumBalance && adsWatched >= minimumAdsWatched;
}

}  // namespace rules::referrals
