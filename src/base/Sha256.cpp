/*
 * Hashes bytes in one call to OpenSSL's EVP interface; the hex form is built from the raw digest,
 * so a failed digest throws from both functions.
 */
#include "base/Sha256.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace base {

std::array<uint8_t, 32> sha256(std::string_view data) {
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return digest;
}

std::string sha256HexUpper(std::string_view data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto digest = sha256(data);
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const uint8_t byte : digest) {
        // The high nibble goes first, so byte 0xA7 becomes "A7".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

}  // namespace base
