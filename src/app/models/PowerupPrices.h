// The powerup store's prices, process-wide. The store screen shows and charges them; the remote
// settings overwrite them (from a worker thread), so they live below both.
#pragma once

#include <cstdint>

#include "base/Synced.h"

namespace Assets::Models {

struct PowerupPrices {
    static inline base::Synced<int32_t> Multiplier11{200};
    static inline base::Synced<int32_t> Multiplier15{1000};
    static inline base::Synced<int32_t> Multiplier20{2000};

    // The multipliers on sale (1 is the one without a powerup); any other value in a record is not
    // one the player can have bought.
    static constexpr bool IsSoldMultiplier(float m) {
        return m == 1.0f || m == 1.1f || m == 1.5f || m == 2.0f;
    }

    static void Reset() {
        Multiplier11 = 200;
        Multiplier15 = 1000;
        Multiplier20 = 2000;
    }
};

}  // namespace Assets::Models
