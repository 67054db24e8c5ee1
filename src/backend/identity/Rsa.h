// RSA keys over OpenSSL: the identity provider's signing key, trusted issuers' public keys, and
// the parts of a key that its published JSON Web Key names.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace backend::identity {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const;
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Loads the private key at `file`, or makes a 2048-bit one and stores it there with mode 0600.
// Safe against another process doing the same at the same moment: the first one stored wins.
Pkey loadOrCreatePrivateKey(const std::filesystem::path& file);

// A new 2048-bit key, in memory only.
Pkey generatePrivateKey();
// A private key from PEM; throws ServiceError(Internal) for anything else.
Pkey privateKeyFromPem(const std::string& pem);

// A public RSA key from PEM (SubjectPublicKeyInfo); throws ServiceError(InvalidArgument) for anything
// else, including keys shorter than 2048 bits.
Pkey publicKeyFromPem(const std::string& pem);
std::string publicKeyPem(EVP_PKEY* key);

// Key id: the first 16 hex digits of the SHA-256 of the public key's DER form.
std::string keyIdOf(EVP_PKEY* key);
// The modulus and exponent, base64url, for a JWK.
std::pair<std::string, std::string> rsaModulusAndExponent(EVP_PKEY* key);

// The private key as PEM (PKCS#8), for the token library; never stored or logged by callers.
std::string privateKeyPem(EVP_PKEY* key);

}  // namespace backend::identity
