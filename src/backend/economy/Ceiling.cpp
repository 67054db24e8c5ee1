/*
 * Derives the highest hourly coin rates from the settings: the reward of an ad or survey divided
 * by the least time it must take. The overall figure is the larger of the two rates, not their
 * sum.
 */
#include "backend/economy/Ceiling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rules/Odds.h"
#include "rules/Surveys.h"

namespace backend::economy {

namespace {

constexpr double hourMillis = 3'600'000.0;

// With no minimum time the rate is unbounded, so infinity replaces a division by zero. 5 coins per
// 30,000 ms give 600.
double perHour(double coins, double millis) {
    return millis <= 0 ? std::numeric_limits<double>::infinity() : coins * hourMillis / millis;
}

}  // namespace

// The longer of a fixed minimum and a share of the survey's length: a fraction of 0.5 and 61
// seconds make the share 30,500 ms.
std::int64_t surveyMinimumMillis(const EconomySettings& settings, std::int64_t lengthSeconds) {
    const auto share =
        static_cast<std::int64_t>(std::ceil(settings.surveyMinimumFraction * 1000.0 * lengthSeconds));
    return std::max<std::int64_t>(settings.surveyMinimum.count(), share);
}

EarningCeiling earningCeiling(const EconomySettings& settings) {
    // Computed on the first call and kept for the life of the process.
    static const double bestSpin = [] {
        double best = 0;
        for (const auto& [multiplier, expected] : rules::odds::published().expectedPerMultiplier)
            best = std::max(best, expected);
        return best;
    }();
    EarningCeiling c;
    c.adsPerHour = perHour(bestSpin, static_cast<double>(settings.adMinimumView.count()));
    for (const auto& offer : rules::surveys::offers)
        c.surveysPerHour =
            std::max(c.surveysPerHour,
                     perHour(offer.reward, static_cast<double>(surveyMinimumMillis(settings, offer.lengthSeconds))));
    c.perHour = std::max(c.adsPerHour, c.surveysPerHour);
    return c;
}

double mostCoinsPerHour(const EconomySettings& settings) {
    return earningCeiling(settings).perHour;
}

}  // namespace backend::economy
