/*
 * Keeps the set of signing keys as one JSON setting in the storage and caches its parsed form in
 * memory. The constructor derives the sealing key from the key file and fills an empty setting;
 * after that, signing and publishing start from load(), which rereads the setting and parses it
 * again when its text has changed. Private keys are unsealed when first needed for signing, while
 * public keys are parsed as the set is loaded. A rotation rewrites the setting in one write
 * transaction, which the next load() then notices. The caches share one mutex, which load() takes
 * itself, so callers must not hold it when they call load().
 */
#include "backend/identity/SigningKeys.h"

#include <openssl/evp.h>

#include <algorithm>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/ServiceError.h"
#include "backend/storage/Storage.h"
#include "backend/util/Crypto.h"

namespace backend::identity {

namespace {

constexpr std::size_t nonceBytes = 12;
constexpr std::size_t tagBytes = 16;

[[noreturn]] void internal(const std::string& what) {
    throw ServiceError(ErrorKind::Internal, "identity: " + what);
}

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The 32 bytes of the digest are exactly the key length AES-256 takes, which is why results of
// this function can serve as keys for seal() and unsealText().
std::string sha256(const std::string& data) {
    std::string out(32, '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &length,
                   EVP_sha256(), nullptr) != 1)
        internal("cannot hash");
    return out;
}

// nonce | ciphertext | tag, base64url; `label` is bound to it (a sealed key moved under another id
// does not open).
std::string seal(const std::string& key, const std::string& label, const std::string& plain) {
    // GCM must not see the same nonce twice under one key, so each call draws a new one. Sealing
    // the same text twice therefore gives different results.
    const std::string nonce = util::randomBytes(nonceBytes);
    Cipher c(EVP_CIPHER_CTX_new());
    std::string out(plain.size(), '\0');
    std::string tag(tagBytes, '\0');
    int n = 0, tail = 0;
    // The first update has no output buffer: it feeds the label in as authenticated data, which is
    // covered by the tag but not stored in the result. The second one overwrites `n` with the
    // ciphertext length, where the final call continues. The tag can be read after that call, not
    // before.
    if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(c.get(), nullptr, &n, bytes(label), static_cast<int>(label.size())) != 1 ||
        EVP_EncryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n, bytes(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, tagBytes, tag.data()) != 1)
        internal("cannot seal a signing key");
    return util::base64UrlEncode(nonce + out + tag);
}

// Reverses seal(). Text that is not base64url, is too short, or does not match the key and label
// gives nothing instead of an exception, so each caller decides how serious that is.
std::optional<std::string> unsealText(const std::string& key, const std::string& label, const std::string& text) {
    std::string raw;
    try {
        raw = util::base64UrlDecode(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Anything under 12 + 16 = 28 bytes cannot hold a nonce and a tag, and the lengths computed
    // below would wrap around. A 40-byte text splits into 12 bytes of nonce, 12 of ciphertext and
    // 16 of tag.
    if (raw.size() < nonceBytes + tagBytes)
        return std::nullopt;
    const std::string nonce = raw.substr(0, nonceBytes);
    std::string tag = raw.substr(raw.size() - tagBytes);
    const std::string sealed = raw.substr(nonceBytes, raw.size() - nonceBytes - tagBytes);
    std::string out(sealed.size(), '\0');
    Cipher c(EVP_CIPHER_CTX_new());
    int n = 0, tail = 0;
    // The tag has to be set before the final call, which is the one that checks it. Until that
    // succeeds, `out` holds unauthenticated bytes, so it is returned only afterwards.
    if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(c.get(), nullptr, &n, bytes(label), static_cast<int>(label.size())) != 1 ||
        EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n, bytes(sealed),
                          static_cast<int>(sealed.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, tagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1)
        return std::nullopt;
    return out;
}

// Whole seconds, with the milliseconds cut off: 1700000000999 becomes 2023-11-14T22:13:20Z.
std::string isoUtc(std::int64_t millis) {
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(static_cast<std::time_t>(millis / 1000)));
}

std::shared_ptr<EVP_PKEY> shared(Pkey key) {
    return std::shared_ptr<EVP_PKEY>(key.release(), PkeyDeleter{});
}

}  // namespace

SigningKeys::SigningKeys(storage::Storage& storage, const ServiceConfig& config, util::Clock clock)
    : _storage(storage),
      _clock(std::move(clock)),
      _publishedAfterRetirementMillis(
          std::chrono::milliseconds(config.idTokenLifetime + config.idTokenClockSkew).count()) {
    const auto file =
        config.signingKeyFile.empty() ? config.dataDir / "identity" / "signing-key.pem" : config.signingKeyFile;
    Pkey fileKey = loadOrCreatePrivateKey(file);
    // Hashes the key as encoded again from memory, not the file's bytes, so a difference in the
    // file's layout does not matter. Changing the prefix would make everything already sealed
    // unreadable. It must be set before sealedKey() is called, which seals with it.
    _sealingKey = sha256("rewards identity signing keys 1\n" + privateKeyPem(fileKey.get()));
    const Stored first = sealedKey(fileKey.get(), _clock());
    // The check and the store share one transaction, and a set that is already there is left
    // alone, even if its keys came from another key file.
    _storage.write([&](storage::Transaction& tx) {
        if (!tx.setting(setting))
            tx.setSetting(setting, render({first}));
    });
    auto keys = load();
    auto current = std::find_if(keys.begin(), keys.end(), [](const Stored& k) { return k.retiredMillis == 0; });
    if (current == keys.end())
        internal("the stored signing keys have no current key");
    // A trial opening whose result is thrown away. A failure is logged and not thrown, because
    // publishing and checking need just the public keys.
    if (!unsealText(_sealingKey, current->keyId, current->sealed))
        spdlog::error("identity: this instance cannot sign ID tokens: the current signing key in the database "
                      "was sealed with another key file than {}. Give every instance a copy of the same file "
                      "(signingKeyFile); if that file is lost, run `admin rotate-signing-key` with this one "
                      "and give it to the other instances",
                      file.string());
}

std::vector<SigningKeys::Stored> SigningKeys::parse(const std::string& text) const {
    std::vector<Stored> keys;
    auto doc = nlohmann::json::parse(text, nullptr, false);
    // A failed parse gives a discarded value, which is no object, and a missing "keys" reads as
    // null, which is no array; both end in the same error.
    if (!doc.is_object() || !doc["keys"].is_array())
        internal("the stored signing keys are not readable");
    for (const auto& k : doc["keys"]) {
        Stored s;
        s.keyId = k.value("kid", "");
        s.publicKeyPem = k.value("public", "");
        s.sealed = k.value("sealed", "");
        s.createdMillis = k.value("createdMs", std::int64_t{0});
        // A missing time reads as 0, which marks the key as current.
        s.retiredMillis = k.value("retiredMs", std::int64_t{0});
        keys.push_back(std::move(s));
    }
    return keys;
}

std::string SigningKeys::render(const std::vector<Stored>& keys) {
    auto list = nlohmann::json::array();
    for (const auto& k : keys)
        list.push_back({{"kid", k.keyId},
                        {"public", k.publicKeyPem},
                        {"sealed", k.sealed},
                        {"createdMs", k.createdMillis},
                        {"retiredMs", k.retiredMillis}});
    return nlohmann::json{{"keys", list}}.dump();
}

// The key id doubles as the seal's label, so unseal() has to pass the same id to open it.
SigningKeys::Stored SigningKeys::sealedKey(EVP_PKEY* key, std::int64_t now) const {
    Stored s;
    s.keyId = keyIdOf(key);
    s.publicKeyPem = identity::publicKeyPem(key);
    s.sealed = seal(_sealingKey, s.keyId, privateKeyPem(key));
    s.createdMillis = now;
    return s;
}

Pkey SigningKeys::unseal(const Stored& key) const {
    auto pem = unsealText(_sealingKey, key.keyId, key.sealed);
    if (!pem)
        internal(fmt::format("signing key {} was sealed with another key file than this instance's: give "
                             "every instance a copy of the same file (signingKeyFile)",
                             key.keyId));
    return privateKeyFromPem(*pem);
}

// With a lifetime and skew of 3,660,000 ms together, a key retired at 1,000,000 is published up to
// 4,659,999 and no longer at 4,660,000.
bool SigningKeys::stillPublished(const Stored& key, std::int64_t now) const {
    return key.retiredMillis == 0 || key.retiredMillis + _publishedAfterRetirementMillis > now;
}

std::vector<SigningKeys::Stored> SigningKeys::load() {
    std::string text = _storage.read([](storage::Transaction& tx) { return tx.setting(setting).value_or(""); });
    std::lock_guard lock(_mutex);
    if (text != _cachedText) {
        _cached = parse(text);
        _cachedText = std::move(text);
        std::map<std::string, std::shared_ptr<EVP_PKEY>> publics;
        for (const auto& k : _cached) {
            // Keys already parsed are reused by id, and building a new map drops those that have
            // left the set.
            auto known = _publics.find(k.keyId);
            publics[k.keyId] = known != _publics.end() ? known->second : shared(publicKeyFromPem(k.publicKeyPem));
        }
        _publics = std::move(publics);
    }
    // Returns a copy, so callers can go through the keys without holding the mutex.
    return _cached;
}

SigningKeys::Signer SigningKeys::current() {
    auto keys = load();
    auto it = std::find_if(keys.begin(), keys.end(), [](const Stored& k) { return k.retiredMillis == 0; });
    if (it == keys.end())
        internal("the stored signing keys have no current key");
    std::lock_guard lock(_mutex);
    // If unsealing throws, the entry stays null and the next call tries again.
    auto& key = _privates[it->keyId];
    if (!key)
        key = shared(unseal(*it));
    return {it->keyId, key};
}

std::vector<SigningKeys::Published> SigningKeys::published() {
    auto keys = load();
    const std::int64_t now = _clock();
    std::vector<Published> out;
    std::lock_guard lock(_mutex);
    for (const auto& k : keys)
        if (stillPublished(k, now))
            out.push_back({k.keyId, k.publicKeyPem, _publics[k.keyId], k.createdMillis, k.retiredMillis});
    // Rotation appends the new key at the end, so it has to be moved to the front here; the stable
    // sort keeps the retired ones in stored order.
    std::stable_sort(out.begin(), out.end(), [](const Published& a, const Published& b) {
        return (a.retiredMillis == 0) > (b.retiredMillis == 0);
    });
    return out;
}

std::optional<std::string> SigningKeys::publicKeyPem(const std::string& keyId) {
    for (const auto& k : published())
        if (k.keyId == keyId)
            return k.publicKeyPem;
    return std::nullopt;
}

// Needs no old private key: retired entries are carried over with their sealed text untouched, so
// this also works at an instance that cannot open them.
nlohmann::json SigningKeys::rotate() {
    Pkey fresh = generatePrivateKey();
    const std::int64_t now = _clock();
    const Stored next = sealedKey(fresh.get(), now);
    _storage.write([&](storage::Transaction& tx) {
        // Read again inside the transaction, not taken from the cache, so the new set builds on
        // what the storage holds at that moment.
        auto keys = parse(tx.setting(setting).value_or(R"({"keys":[]})"));
        std::vector<Stored> kept;
        for (auto& k : keys) {
            // Keys retired by earlier rotations keep their own time, so rotating again does not
            // extend how long they are published.
            if (k.retiredMillis == 0)
                k.retiredMillis = now;
            if (stillPublished(k, now))
                kept.push_back(k);
        }
        kept.push_back(next);
        tx.setSetting(setting, render(kept));
    });
    spdlog::info("identity: signing key {} is current; the previous keys stay published until their tokens "
                 "expire",
                 next.keyId);
    auto list = nlohmann::json::array();
    // Listed from a fresh read of the storage; the current key has a null "publishedUntil" because
    // its end is not known yet.
    for (const auto& k : published())
        list.push_back({{"kid", k.keyId},
                        {"current", k.retiredMillis == 0},
                        {"createdAt", isoUtc(k.createdMillis)},
                        {"publishedUntil", k.retiredMillis == 0
                                               ? nlohmann::json()
                                               : nlohmann::json(isoUtc(
                                                     k.retiredMillis + _publishedAfterRetirementMillis))}});
    return {{"keys", list}};
}

// The separate prefix gives these secrets a key of their own, distinct from the one that seals
// signing keys. It depends on the key file and not on the current signing key, so a rotation
// leaves sealed secrets readable.
std::string SigningKeys::sealSecret(const std::string& label, const std::string& plain) const {
    return seal(sha256("rewards sealed secrets 1\n" + _sealingKey), label, plain);
}

std::optional<std::string> SigningKeys::unsealSecret(const std::string& label, const std::string& sealed) const {
    return unsealText(sha256("rewards sealed secrets 1\n" + _sealingKey), label, sealed);
}

}  // namespace backend::identity
