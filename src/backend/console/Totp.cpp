/*
 * Makes and checks time-based codes with OpenSSL's HMAC, and converts keys to and from base32.
 * Both totpCode and totpStepOf turn seconds into a step number with stepOf and pass it to hotp as
 * the counter. They use the key's bytes as given, so base32 text must go through base32Decode
 * first. Nothing is remembered between calls: a code matches again while its step is in the
 * window, and the returned step lets a caller recognise a repeat.
 */
#include "backend/console/Totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <stdexcept>

#include "backend/util/Crypto.h"

namespace backend::console {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The switch has no default, so compilers can warn when a new enumerator isn't handled.
const EVP_MD* digestOf(TotpHash hash) {
    switch (hash) {
        case TotpHash::Sha256:
            return EVP_sha256();
        case TotpHash::Sha512:
            return EVP_sha512();
        case TotpHash::Sha1:
            break;
    }
    return EVP_sha1();
}

std::string hotp(std::string_view key, std::uint64_t counter, int digits, TotpHash hash) {
    // The truncated value is below 2^31, about 2.1 billion, so more than ten digits would only add
    // leading zeros.
    if (digits < 6 || digits > 10)
        throw std::invalid_argument("totp: 6 to 10 digits");
    std::array<unsigned char, 8> message{};
    // HOTP hashes the counter as eight big-endian bytes, so the loop fills from the end: counter 1
    // gives seven zero bytes, then 01.
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Requiring 20 bytes, the length of SHA-1, keeps the read below in bounds: the highest offset
    // is 15, so the last index is 18.
    if (!HMAC(digestOf(hash), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac,
              &length) ||
        length < 20)
        throw std::runtime_error("totp: HMAC failed");
    // Dynamic truncation: four bytes at the offset the last nibble names, top bit cleared.
    const unsigned offset = mac[length - 1] & 0x0f;
    const std::uint64_t binary = (static_cast<std::uint64_t>(mac[offset] & 0x7f) << 24) |
                                 (static_cast<std::uint64_t>(mac[offset + 1]) << 16) |
                                 (static_cast<std::uint64_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    // Needs 64 bits, since 10^10 doesn't fit in 32.
    std::uint64_t modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    // to_string drops leading zeros, so they are put back: 5924 with six digits becomes "005924".
    std::string code = std::to_string(binary % modulus);
    return std::string(static_cast<std::size_t>(digits) - code.size(), '0') + code;
}

// Rounds down for times before the epoch too, where plain division would round towards zero: with
// 30-second steps, -1 and -30 give -1, and -31 gives -2.
std::int64_t stepOf(std::int64_t unixSeconds, int stepSeconds) {
    return unixSeconds >= 0 ? unixSeconds / stepSeconds : -((-unixSeconds + stepSeconds - 1) / stepSeconds);
}

}  // namespace

// Old bits drift up and out of the buffer harmlessly because each read is masked to five bits. The
// byte 0x66 gives 01100 (M), then the left-over 110 padded to 11000 (Y): "MY".
std::string base32Encode(std::string_view bytes) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0)
        out += alphabet[(buffer << (5 - bits)) & 31];
    return out;
}

// Bits left over at the end that don't fill a byte are dropped: "MY" holds ten bits and gives the
// one byte 0x66. Empty text gives an empty string, not nullopt.
std::optional<std::string> base32Decode(std::string_view text) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a';
        else if (c >= '2' && c <= '7')
            value = c - '2' + 26;
        else if (c == ' ' || c == '=')
            continue;
        else
            return std::nullopt;
        buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
        bits += 5;
        // One test is enough: at most 7 bits wait here, and 5 more make 12, less than two bytes.
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return out;
}

std::string totpCode(std::string_view key, std::int64_t unixSeconds, int digits, TotpHash hash, int stepSeconds) {
    return hotp(key, static_cast<std::uint64_t>(stepOf(unixSeconds, stepSeconds)), digits, hash);
}

std::optional<std::int64_t> totpStepOf(std::string_view key, std::string_view code, std::int64_t unixSeconds,
                                       int window, int digits, int stepSeconds) {
    if (code.size() != static_cast<std::size_t>(digits))
        return std::nullopt;
    for (char c : code)
        if (c < '0' || c > '9')
            return std::nullopt;
    const std::int64_t now = stepOf(unixSeconds, stepSeconds);
    std::optional<std::int64_t> found;
    // At second 59 with 30-second steps and a window of 1, steps 0, 1 and 2 are tried; the
    // earliest match is kept.
    for (std::int64_t step = now - window; step <= now + window; ++step) {
        // A negative step would turn into a huge counter in the unsigned cast.
        if (step < 0)
            continue;
        // Every candidate is computed and compared, so the time taken says nothing about which matched.
        if (util::equalConstantTime(hotp(key, static_cast<std::uint64_t>(step), digits, TotpHash::Sha1), code) &&
            !found)
            found = step;
    }
    return found;
}

}  // namespace backend::console
