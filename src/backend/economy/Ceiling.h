// The most coins one person can earn in an hour from ads and surveys under the economy's settings:
// the server lets one thing count at a time (one ad in flight, one survey open, never an ad while a
// survey is still being answered or the other way round), each no sooner than its minimum time. So
// the fastest anyone, script or person, can go is back-to-back ads at the minimum viewing time, each
// spin paying the wheel's expected reward at the best multiplier on sale, or back-to-back surveys of
// the best-paying kind at their minimum time, whichever pays more. Operators and payout checks
// compare an account's earnings with it.
#pragma once

#include "backend/ServiceConfig.h"

namespace backend::economy {

struct EarningCeiling {
    double adsPerHour = 0;      // coins, only watching ads
    double surveysPerHour = 0;  // coins, only answering surveys
    double perHour = 0;         // the larger of the two; infinite when a minimum time is 0
};

EarningCeiling earningCeiling(const EconomySettings& settings);

// earningCeiling(settings).perHour.
double mostCoinsPerHour(const EconomySettings& settings);

// A survey of `lengthSeconds` stated length completes no sooner than this after it was served.
std::int64_t surveyMinimumMillis(const EconomySettings& settings, std::int64_t lengthSeconds);

}  // namespace backend::economy
