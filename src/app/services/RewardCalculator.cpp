#include "app/services/RewardCalculator.h"

#include "app/services/RulesRandom.h"
#include "rules/Wheel.h"

namespace app::services {

int32_t RewardCalculator::CalculateReward() {
    RulesRandom random;
    const int32_t base = rules::wheel::drawBase(random);
    // Saturates: a huge multiplier pays the most a balance can hold, never a wrapped or negative sum.
    const int32_t reward = rules::wheel::reward(base, _wallet.multiplier);
    return reward > 0 ? reward : 0;
}

}  // namespace app::services
