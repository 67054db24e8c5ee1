/*
 * Turns a password into marked, base64-wrapped AES-256-GCM text and back. Protect lays nonce,
 * ciphertext and tag end to end in one buffer, then encodes it behind the marker. Open and
 * IsProtectedForm both go through sealedBytes, which undoes the text layer, so they agree on what
 * counts as sealed. No state is kept between calls. Protect throws on failure, while Open returns
 * nothing for input it cannot unseal and throws only when no cipher context can be made.
 */
#include "app/services/PasswordProtector.h"

#include <memory>
#include <stdexcept>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace app::services::PasswordProtector {
namespace {

// Values already stored start with this text. If it changed, they would no longer count as
// protected, and LoadSignInData would take the sealed text itself as the password.
constexpr std::string_view kMarker = "enc:v1:";
// Binds each sealed value to the format version, so a value cannot be replayed under a later one.
constexpr std::string_view kAssociatedData = "signin-password/v1";
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// The position of a character is its 6-bit value, so the order matters to both encoding and
// decoding.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) {
        throw std::runtime_error("the password cipher cannot be set up");
    }
    return ctx;
}

const unsigned char* bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytesOf(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

int sextet(char c) {
    const auto at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::optional<std::string> sealedBytes(const std::string& stored) {
    // A string shorter than the marker compares unequal here, so the substr below never starts
    // past the end.
    if (stored.compare(0, kMarker.size(), kMarker) != 0) {
        return std::nullopt;
    }
    auto raw = DecodeBase64(stored.substr(kMarker.size()));
    // Exactly 28 bytes (12 + 16) is accepted: it is the sealed form of an empty password.
    if (!raw || raw->size() < static_cast<std::size_t>(kNonceSize + kTagSize)) {
        return std::nullopt;
    }
    return raw;
}

}  // namespace

std::string EncodeBase64(const std::string& bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            // Without the cast to unsigned, a byte above 0x7F could sign-extend and overwrite the
            // bytes already in the group.
            group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            // n bytes fill n + 1 characters and the rest is padding. The single byte "M" (0x4D)
            // makes group 0x4D0000, sextets 19 and 16, hence "TQ==".
            out += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
        }
    }
    return out;
}

std::optional<std::string> DecodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts only in the last group, and only at its end. Any other "=" reaches
        // sextet, which does not know it, and the text is rejected.
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int v = 0;
            if (j < 4u - static_cast<std::size_t>(padding)) {
                v = sextet(text[i + j]);
                if (v < 0) {
                    return std::nullopt;
                }
            }
            group = (group << 6) | static_cast<uint32_t>(v);
        }
        // Canonical form only: the bits that padding drops must be zero.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        for (int j = 0; j < 3 - padding; ++j) {
            out += static_cast<char>((group >> (16 - 8 * j)) & 0xFF);
        }
    }
    return out;
}

std::string Protect(const std::string& password, const platform::Key256& key) {
    std::string sealed(kNonceSize + password.size() + kTagSize, '\0');
    unsigned char* nonce = bytesOf(sealed);
    unsigned char* body = nonce + kNonceSize;
    // GCM must not see the same nonce twice under one key, so a failed draw ends the call instead
    // of sealing with the zeros the buffer starts with.
    if (RAND_bytes(nonce, kNonceSize) != 1) {
        throw std::runtime_error("no random nonce for the password");
    }
    CipherContext ctx = newContext();
    int len = 0;
    // The order is fixed: choose the cipher, set the nonce length, then give key and nonce; the
    // associated data goes in with no output buffer, before the password. The tag exists only
    // after the final step. GCM adds no padding, so the tag belongs exactly at body +
    // password.size().
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(kAssociatedData),
                          static_cast<int>(kAssociatedData.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), body, &len, bytesOf(password), static_cast<int>(password.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + password.size()) == 1;
    if (!ok) {
        throw std::runtime_error("the password cannot be encrypted");
    }
    return std::string(kMarker) + EncodeBase64(sealed);
}

bool IsProtectedForm(const std::string& stored) {
    return sealedBytes(stored).has_value();
}

std::optional<std::string> Open(const std::string& stored, const platform::Key256& key) {
    std::optional<std::string> sealed = sealedBytes(stored);
    if (!sealed) {
        return std::nullopt;
    }
    // Cannot be negative, because sealedBytes has already required room for nonce and tag.
    const int bodySize = static_cast<int>(sealed->size()) - kNonceSize - kTagSize;
    unsigned char* nonce = bytesOf(*sealed);
    unsigned char* body = nonce + kNonceSize;
    unsigned char* tag = body + bodySize;
    std::string plain(static_cast<std::size_t>(bodySize), '\0');
    CipherContext ctx = newContext();
    int len = 0;
    int total = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(kAssociatedData),
                                static_cast<int>(kAssociatedData.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &len, body, bodySize) == 1;
    total = len;
    // The tag must be set before the final step, which is where it is checked. Until that succeeds
    // the decrypted bytes are unverified, so a failure discards them.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + total, &len) == 1;
    if (!ok) {
        return std::nullopt;
    }
    plain.resize(static_cast<std::size_t>(total + len));
    return plain;
}

}  // namespace app::services::PasswordProtector
