#include "app/services/RewardCalculator.h"

#include "app/models/Coins.h"
#include "app/models/PlayerInfo.h"
#include "platform/Platform.h"

namespace Assets::Services {

int32_t RewardCalculator::CalculateReward() {
    platform::Random& random = *platform::Get().random;
    const int32_t r = random.RangeInt(1, 1000);
    int32_t base;
    if (r <= 299) {
        base = random.RangeInt(1, 17);
    } else if (r <= 499) {
        base = random.RangeInt(1, 29);
    } else if (r <= 799) {
        base = random.RangeInt(30, 54);
    } else if (r <= 959) {
        base = random.RangeInt(53, 79);
    } else {
        base = random.RangeInt(80, 100);
    }
    // The product is taken in 32-bit floating point and truncated toward zero: 1.1 x 35 pays 38.
    const float product = Assets::Models::PlayerInfo::CoinMultiplyer.get() * static_cast<float>(base);
    // Saturates: a huge multiplier pays the most a balance can hold, never a wrapped or negative sum.
    return product > 0 ? Assets::Models::WholeCoins(product) : 0;
}

}  // namespace Assets::Services
