#include "app/services/AngleCalculator.h"

#include "platform/Platform.h"
#include "rules/Wheel.h"

namespace app::services {

using RewardType = app::enums::RewardEnum::RewardType;

AngleCalculator::Window AngleCalculator::WindowFor(RewardType band, int k) {
    // Rows: band; columns: k = 1, 2, 3. The medium band's first window is 27 degrees wide.
    static constexpr Window windows[4][3] = {
        {{-5, 20}, {115, 140}, {235, 260}},   // SmallReward
        {{296, 323}, {55, 80}, {175, 200}},   // MediumReward
        {{325, 350}, {85, 110}, {205, 230}},  // LargeReward
        {{265, 290}, {25, 50}, {145, 170}},   // HugeReward
    };
    return windows[static_cast<int>(band)][k - 1];
}

RewardType AngleCalculator::getRewardType(int32_t amountWon) const {
    // The bands number alike in the rules and in the app.
    return static_cast<RewardType>(rules::wheel::classify(amountWon, _multiplier));
}

double AngleCalculator::CalculateStartAngle(int32_t amountWon, float multiplier) {
    _multiplier = multiplier;
    const RewardType band = getRewardType(amountWon);
    platform::Random& random = *platform::Get().random;
    const int k = random.RangeInt(1, 3);
    const Window w = WindowFor(band, k);
    return static_cast<double>(random.RangeFloat(w.from, w.to));
}

}  // namespace app::services
