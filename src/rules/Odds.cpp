/*
 * Builds the odds tables by running through all wheel amounts and High-Low numbers with the same
 * rule functions that decide a game, so a change to those rules shows up here. The wheel's base
 * odds give the bands and the expected coins; High-Low rows come from counting wins.
 */
#include "rules/Odds.h"

#include "rules/HighLow.h"
#include "rules/Wheel.h"

namespace rules::odds {

Published published() {
    Published p;
    const auto base = wheel::baseOdds();
    const char* names[] = {"Small", "Medium", "Large", "Huge"};
    for (int band = 0; band < 4; ++band) {
        WheelBand b{names[band], 0, 0, 0.0};
        for (std::int32_t amount = wheel::smallestBase; amount <= wheel::largestBase; ++amount) {
            // The band index must match the numeric order of classify's result and of the names
            // above.
            if (static_cast<int>(wheel::classify(amount, 1.0f)) != band)
                continue;
            // Zero means that no amount has been found yet; later matches move just the upper end.
            if (b.coinsFrom == 0)
                b.coinsFrom = amount;
            b.coinsTo = amount;
            b.probability += base[static_cast<std::size_t>(amount - 1)];
        }
        p.bands.push_back(b);
    }
    for (float m : {1.0f, 1.1f, 1.5f, 2.0f}) {
        double expected = 0;
        for (std::int32_t amount = wheel::smallestBase; amount <= wheel::largestBase; ++amount)
            expected += base[static_cast<std::size_t>(amount - 1)] * wheel::reward(amount, m);
        if (m == 1.0f)
            p.expectedBase = expected;
        p.expectedPerMultiplier.emplace_back(m, expected);
    }
    constexpr double numbers = highlow::largestNumber - highlow::smallestNumber + 1;
    for (std::int32_t k = 1; k <= 10; ++k) {
        const auto b = highlow::borders(static_cast<float>(k));
        std::int32_t high = 0, low = 0;
        for (std::int32_t n = highlow::smallestNumber; n <= highlow::largestNumber; ++n) {
            // Counted instead of derived, since truncated borders can make the sides differ: at
            // multiplier 3, high wins on 3166 numbers and low on 3165.
            high += highlow::wins(static_cast<std::int32_t>(highlow::Choice::High), n, b) ? 1 : 0;
            low += highlow::wins(static_cast<std::int32_t>(highlow::Choice::Low), n, b) ? 1 : 0;
        }
        p.highLow.push_back({k, high / numbers, low / numbers, highlow::payout(100, static_cast<float>(k))});
    }
    return p;
}

}  // namespace rules::odds
