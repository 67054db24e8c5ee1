// Draws the coins a wheel spin wins, with the active coin multiplier applied.
#pragma once

#include <cstdint>

namespace Assets::Interfaces {

class IRewardCalculator {
  public:
    virtual ~IRewardCalculator() = default;
    virtual int32_t CalculateReward() = 0;
};

}  // namespace Assets::Interfaces
