/*
 * Computes draws that can be repeated from two seeds and a draw number. draw builds a Stream for
 * one draw number and hands it to the wheel or High-Low rules, which ask it for whole numbers
 * through between. between pulls words from nextWord, which refills its block through hmacSha256
 * when the block runs out. A Stream moves forward with each word, so the order of calls decides
 * the results.
 */
#include "rules/Fair.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "rules/HighLow.h"
#include "rules/Wheel.h"

namespace rules::fair {

std::array<std::uint8_t, 32> hmacSha256(std::string_view key, std::string_view message) {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length) ||
        length != out.size())
        throw std::runtime_error("HMAC-SHA-256 failed");
    return out;
}

std::string seedHash(std::string_view serverSeed) {
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(serverSeed.data()), serverSeed.size(), digest.data());
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (auto b : digest) {
        text.push_back(hex[b >> 4]);
        text.push_back(hex[b & 15]);
    }
    return text;
}

Stream::Stream(std::string serverSeed, std::string clientSeed, std::int64_t drawNumber)
    : _serverSeed(std::move(serverSeed)), _prefix(clientSeed + ":" + std::to_string(drawNumber) + ":") {}

std::uint32_t Stream::nextWord() {
    // The offset starts at 32 and the block index at -1, so the first call makes block 0. Each
    // block gives eight words.
    if (_offset == _block.size()) {
        ++_blockIndex;
        _block = hmacSha256(_serverSeed, _prefix + std::to_string(_blockIndex));
        _offset = 0;
    }
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
        w = (w << 8) | _block[_offset++];
    return w;
}

std::int32_t Stream::between(std::int32_t lo, std::int32_t hi) {
    if (hi < lo)
        std::swap(lo, hi);
    // Widened to 64 bits because the full 32-bit range has 2^32 values, which a 32-bit size would
    // wrap to 0 and then divide by.
    const std::uint64_t size = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
    // For 1 to 9999 the size is 9999 and the limit 4294960461, so the top 6835 words are skipped.
    const std::uint64_t limit = (std::uint64_t{1} << 32) / size * size;
    for (;;) {
        const std::uint64_t w = nextWord();
        if (w < limit)
            return static_cast<std::int32_t>(static_cast<std::int64_t>(lo) +
                                             static_cast<std::int64_t>(w % size));
    }
}

std::int32_t draw(Game game, const std::string& serverSeed, const std::string& clientSeed,
                  std::int64_t drawNumber) {
    Stream stream(serverSeed, clientSeed, drawNumber);
    return game == Game::Wheel ? wheel::drawBase(stream) : highlow::drawNumber(stream);
}

}  // namespace rules::fair
