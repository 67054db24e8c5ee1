// Checkable draws. Every draw of a player comes from HMAC-SHA-256 keyed with the server seed over
// "<client seed>:<draw number>:<block>": the 32-byte blocks are read as big-endian 32-bit words,
// and a whole number in [lo, hi] takes the next word below the largest multiple of the range's size
// (a word above it is skipped, so no value is favoured). Anyone holding the revealed server seed,
// the client seed and the draw number gets the same result; the server publishes the seed's
// SHA-256 before its first draw, so it cannot pick the seed after seeing the bets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "rules/Uniform.h"

namespace rules::fair {

std::array<std::uint8_t, 32> hmacSha256(std::string_view key, std::string_view message);

// Lower-case hexadecimal SHA-256 of the seed's text: what the player sees before the seed is used.
std::string seedHash(std::string_view serverSeed);

// The words of one draw, in order.
class Stream final : public Uniform {
  public:
    Stream(std::string serverSeed, std::string clientSeed, std::int64_t drawNumber);
    std::int32_t between(std::int32_t minInclusive, std::int32_t maxInclusive) override;

  private:
    std::uint32_t nextWord();

    std::string _serverSeed;
    std::string _prefix;  // "<client seed>:<draw number>:"
    std::array<std::uint8_t, 32> _block{};
    std::int64_t _blockIndex = -1;
    std::size_t _offset = 32;
};

enum class Game { Wheel, HighLow };
inline constexpr const char* gameName(Game g) {
    return g == Game::Wheel ? "wheel" : "highlow";
}

// The result of draw `drawNumber`: the wheel's base amount, or the High-Low number.
std::int32_t draw(Game game, const std::string& serverSeed, const std::string& clientSeed,
                  std::int64_t drawNumber);

}  // namespace rules::fair
