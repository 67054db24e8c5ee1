#pragma once

#include "app/interfaces/IRewardCalculator.h"
#include "app/models/PlayerState.h"

namespace app::services {

// A reward drawn the server's way, at the multiplier of the player's powerup.
class RewardCalculator : public app::interfaces::IRewardCalculator {
  public:
    explicit RewardCalculator(const app::models::Wallet& wallet) : _wallet(wallet) {}
    int32_t CalculateReward() override;

  private:
    const app::models::Wallet& _wallet;
};

}  // namespace app::services
