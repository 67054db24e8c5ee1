/*
 * Wraps OpenSSL for random bytes, SHA-256 and constant-time comparison, and does hexadecimal and
 * base64url itself. randomToken feeds randomBytes to base64UrlEncode, and sha256Hex feeds its
 * digest to hexOf. A failing OpenSSL call becomes a ServiceError(Internal), while malformed
 * base64url text raises std::invalid_argument.
 */
#include "backend/util/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "backend/ServiceError.h"

namespace backend::util {

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    // Anything but 1 means failure, and the buffer might still hold its initial zeros, so it must
    // not be returned. The count has to fit an int.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw ServiceError(ErrorKind::Internal, "secure random source failed");
    return out;
}

std::string randomToken() {
    return base64UrlEncode(randomBytes(32));
}

std::string hexOf(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that c >> 4 stays within 0 to 15; a negative char would index before the table.
    for (unsigned char c : bytes) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xf]);
    }
    return out;
}

std::string sha256Hex(std::string_view data) {
    // Fetched once: EVP_sha256() looks the algorithm up again on every use, under a lock all
    // threads share, and every signed-in request hashes its session token.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // The fetch is not repeated: if it failed once, every later call throws here too.
    if (!sha256 || EVP_Digest(data.data(), data.size(), digest.data(), &length, sha256, nullptr) != 1)
        throw ServiceError(ErrorKind::Internal, "SHA-256 failed");
    return hexOf(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

namespace {
// A character's position is its 6-bit value; decodeChar must remain the exact inverse.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}
}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    // One byte left over gives two characters, two bytes give three, with the unused low bits zero
    // as base64UrlDecode demands. The single byte 0xFF becomes 63 and 48, "_w".
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
    } else if (rest == 2) {
        unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
    }
    return out;
}

std::string base64UrlDecode(std::string_view text) {
    // One character beyond a group of four carries only 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        throw std::invalid_argument("base64url: bad length");
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = decodeChar(c);
        if (v < 0)
            throw std::invalid_argument("base64url: bad character");
        // Older bits may run off the top of the buffer: at most 12 are pending at a time, and only
        // those are read.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    // Leftover bits must be zero, so every text decodes from exactly one encoding.
    if ((buffer & ((1u << bits) - 1)) != 0)
        throw std::invalid_argument("base64url: non-canonical encoding");
    return out;
}

bool equalConstantTime(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads a.size() bytes from both sides, so the sizes must be compared first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace backend::util
