// Draws the coins a wheel spin wins, with the active coin multiplier applied.
#pragma once

#include <cstdint>

namespace app::interfaces {

class IRewardCalculator {
  public:
    virtual ~IRewardCalculator() = default;
    virtual int32_t CalculateReward() = 0;
};

}  // namespace app::interfaces
