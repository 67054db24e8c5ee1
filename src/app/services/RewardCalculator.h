/*
 * Offers the wheel's coin reward to callers through the IRewardCalculator interface.
 */
#pragma once

#include "app/interfaces/IRewardCalculator.h"

namespace Assets::Services {

class RewardCalculator : public Assets::Interfaces::IRewardCalculator {
  public:
    int32_t CalculateReward() override;
};

}  // namespace Assets::Services
