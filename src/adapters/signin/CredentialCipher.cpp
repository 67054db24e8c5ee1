/*
 * Turns a credential into one line of text and back with OpenSSL's AES-256-GCM. Seal lays out
 * nonce, ciphertext and tag in one buffer and encodes it as Base64; Open decodes the text, cuts it
 * at the same offsets and gives the plain text only if the tag matches. A failure in Seal throws,
 * while text that Open cannot accept yields nothing, so callers can treat it as an ordinary
 * outcome.
 */
#include "adapters/signin/CredentialCipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace adapters::signin {

namespace {

// Both directions cut the buffer by these sizes, so changing either makes values sealed earlier
// unreadable. 12 bytes is also OpenSSL's default GCM nonce length, which is why no call sets it.
constexpr int nonceBytes = 12;
constexpr int tagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw std::runtime_error("cannot allocate a cipher context");
    return ctx;
}

std::string toBase64(const std::vector<unsigned char>& bytes) {
    // Base64 gives 4 characters for every 3 bytes begun: a 10-byte credential makes 12 + 10 + 16 =
    // 38 bytes, hence 4 * 13 = 52 characters. EVP_EncodeBlock also writes a closing zero, which
    // lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::vector<unsigned char>> fromBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::vector<unsigned char> out(3 * (text.size() / 4));
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    // For those 52 characters the decoder reports 39 bytes; the single '=' takes off one and
    // restores 38. Without this the tag would be read from the wrong place.
    if (text.back() == '=')
        --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --size;
    out.resize(size);
    return out;
}

}  // namespace

std::string CredentialCipher::Seal(const std::string& plain, const std::string& boundTo) const {
    std::vector<unsigned char> out(nonceBytes + plain.size() + tagBytes);
    if (RAND_bytes(out.data(), nonceBytes) != 1)
        throw std::runtime_error("cannot draw a nonce");
    auto ctx = newContext();
    int len = 0;
    bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, _key.data(), out.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(boundTo.data()),
                          static_cast<int>(boundTo.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out.data() + nonceBytes, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1;
    int tail = 0;
    // GCM adds no padding, so the ciphertext is as long as the plain text and the tag starts right
    // behind it. The tag can be fetched only after the final call.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + nonceBytes + len, &tail) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagBytes,
                             out.data() + nonceBytes + plain.size()) == 1;
    if (!ok)
        throw std::runtime_error("cannot seal the credential");
    return toBase64(out);
}

// `boundTo` must match byte for byte, so even another letter case of the same address gives
// nothing.
std::optional<std::string> CredentialCipher::Open(const std::string& sealed,
                                                  const std::string& boundTo) const {
    auto bytes = fromBase64(sealed);
    if (!bytes || bytes->size() < static_cast<std::size_t>(nonceBytes + tagBytes))
        return std::nullopt;
    const std::size_t textBytes = bytes->size() - nonceBytes - tagBytes;
    std::string plain(textBytes, '\0');
    std::vector<unsigned char> tag(bytes->end() - tagBytes, bytes->end());
    auto ctx = newContext();
    int len = 0;
    int tail = 0;
    // The text is decrypted before it is authenticated; the final call checks the tag, so `plain`
    // must not be used until `ok` is known.
    const bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, _key.data(), bytes->data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(boundTo.data()),
                          static_cast<int>(boundTo.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          bytes->data() + nonceBytes, static_cast<int>(textBytes)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagBytes, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
    if (!ok)
        return std::nullopt;
    return plain;
}

}  // namespace adapters::signin
