/*
 * Maps multipliers to kinds and back, and decides price and running time from that mapping.
 * priceOf and activeMultiplier both go through kindOf, so a new multiplier must be added there
 * first, then in both switches.
 */
#include "rules/Powerups.h"

namespace rules::powerups {

Kind kindOf(float multiplier) {
    // Exact comparison: a calculated value one rounding step away from 1.1f gives None.
    if (multiplier == 1.1f)
        return Kind::Multiplier11;
    if (multiplier == 1.5f)
        return Kind::Multiplier15;
    if (multiplier == 2.0f)
        return Kind::Multiplier20;
    return Kind::None;
}

float multiplierOf(Kind kind) {
    switch (kind) {
        case Kind::Multiplier11:
            return 1.1f;
        case Kind::Multiplier15:
            return 1.5f;
        case Kind::Multiplier20:
            return 2.0f;
        case Kind::None:
            break;
    }
    return 1.0f;
}

std::optional<std::int32_t> priceOf(float multiplier, const Prices& prices) {
    switch (kindOf(multiplier)) {
        case Kind::Multiplier11:
            return prices.multiplier11;
        case Kind::Multiplier15:
            return prices.multiplier15;
        case Kind::Multiplier20:
            return prices.multiplier20;
        case Kind::None:
            break;
    }
    return std::nullopt;
}

float activeMultiplier(float bought, std::int64_t nowMillis, std::int64_t endsAtMillis) {
    // The end is exclusive: at exactly endsAtMillis the multiplier is already 1.
    if (nowMillis >= endsAtMillis || kindOf(bought) == Kind::None)
        return 1.0f;
    return bought;
}

}  // namespace rules::powerups
