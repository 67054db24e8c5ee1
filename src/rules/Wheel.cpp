/*
 * Draws a spin's base amount from the row table, scales it by a multiplier and sorts amounts into
 * bands. The functions share that constant table and keep no state.
 */
#include "rules/Wheel.h"

namespace rules::wheel {

std::int32_t drawBase(Uniform& uniform) {
    const std::int32_t r = uniform.between(1, drawRange);
    for (const Row& row : rows) {
        if (r <= row.drawTo)
            return uniform.between(row.baseFrom, row.baseTo);
    }
    // Covers a draw above the last drawTo by using the last row.
    return uniform.between(rows.back().baseFrom, rows.back().baseTo);
}

std::array<double, largestBase> baseOdds() {
    std::array<double, largestBase> odds{};
    for (const Row& row : rows) {
        // Row 30-54 holds 300 of 1000 draws over 25 amounts: 0.3 / 25 = 0.012 each.
        const double rowChance = static_cast<double>(row.drawTo - row.drawFrom + 1) / drawRange;
        const double each = rowChance / static_cast<double>(row.baseTo - row.baseFrom + 1);
        // Adds, since 53 and 54 get a share from two rows.
        for (std::int32_t b = row.baseFrom; b <= row.baseTo; ++b)
            odds[static_cast<std::size_t>(b - 1)] += each;
    }
    return odds;
}

std::int32_t reward(std::int32_t base, float multiplier) {
    const float product = multiplier * static_cast<float>(base);
    return saturatingCoins(static_cast<double>(product));
}

Band classify(std::int32_t amount, float multiplier) {
    const float a = static_cast<float>(amount);
    if (35.0f * multiplier > a)
        return Band::Small;
    if (60.0f * multiplier > a)
        return Band::Medium;
    if (85.0f * multiplier > a)
        return Band::Large;
    return Band::Huge;
}

}  // namespace rules::wheel
