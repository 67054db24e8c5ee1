// The published odds, computed from the tables the server draws with: the wheel's bands (as the
// wheel shows them at multiplier 1) with their chance and coin range, the expected coins of a spin
// per multiplier on sale, and High-Low's chance to win and payout per multiplier.
#pragma once

#include <cstdint>
#include <vector>

namespace rules::odds {

struct WheelBand {
    const char* name;  // "Small", "Medium", "Large", "Huge"
    std::int32_t coinsFrom, coinsTo;
    double probability;
};

struct HighLowRow {
    std::int32_t multiplier;
    double winHigh, winLow;     // the chance that a high (low) bet wins
    std::int32_t payoutPer100;  // what a stake of 100 pays on a win
};

struct Published {
    std::vector<WheelBand> bands;
    double expectedBase = 0;                                      // coins per spin at multiplier 1
    std::vector<std::pair<float, double>> expectedPerMultiplier;  // (multiplier, expected coins)
    std::vector<HighLowRow> highLow;
};

Published published();

}  // namespace rules::odds
