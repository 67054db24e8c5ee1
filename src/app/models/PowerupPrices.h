// The powerup store's prices, process-wide. The store screen shows and charges them; the remote
// settings overwrite them (from a worker thread), so they live below both.
#pragma once

#include <cstdint>

#include "base/Synced.h"
#include "rules/Powerups.h"

namespace Assets::Models {

struct PowerupPrices {
    static inline base::Synced<int32_t> Multiplier11{rules::powerups::Prices{}.multiplier11};
    static inline base::Synced<int32_t> Multiplier15{rules::powerups::Prices{}.multiplier15};
    static inline base::Synced<int32_t> Multiplier20{rules::powerups::Prices{}.multiplier20};

    // The multipliers on sale (1 is the one without a powerup); any other value in a record is not
    // one the player can have bought.
    static bool IsSoldMultiplier(float m) {
        return m == 1.0f || rules::powerups::kindOf(m) != rules::powerups::Kind::None;
    }

    static rules::powerups::Prices Current() {
        return {Multiplier11.get(), Multiplier15.get(), Multiplier20.get()};
    }

    static void Reset() {
        const rules::powerups::Prices builtIn;
        Multiplier11 = builtIn.multiplier11;
        Multiplier15 = builtIn.multiplier15;
        Multiplier20 = builtIn.multiplier20;
    }
};

}  // namespace Assets::Models
