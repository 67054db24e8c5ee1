// The powerup store: the three multipliers on sale, their built-in prices and how long one lasts.
#pragma once

#include <cstdint>
#include <optional>

namespace rules::powerups {

enum class Kind : std::int32_t { None = 0, Multiplier11 = 1, Multiplier15 = 2, Multiplier20 = 3 };

// Prices in coins; the built-in ones, which the remote settings may replace.
struct Prices {
    std::int32_t multiplier11 = 200;
    std::int32_t multiplier15 = 1000;
    std::int32_t multiplier20 = 2000;
};
inline constexpr std::int32_t defaultDurationMinutes = 60;

// 1.1, 1.5 and 2 (compared exactly as 32-bit floats) are on sale; anything else is None.
Kind kindOf(float multiplier);
float multiplierOf(Kind kind);  // 1 for None
// The price of a multiplier on sale; nothing for anything else.
std::optional<std::int32_t> priceOf(float multiplier, const Prices& prices);

// The multiplier a spin gets: the bought one while it runs (now before its end), else 1. A value
// that the store does not sell counts as 1.
float activeMultiplier(float bought, std::int64_t nowMillis, std::int64_t endsAtMillis);

}  // namespace rules::powerups
