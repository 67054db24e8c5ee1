// The remembered password in the sign-in record, encrypted under a key of the platform key store:
// AES-256-GCM with a fresh 96-bit nonce per save, stored as "enc:v1:" + base64(nonce | ciphertext | tag).
#pragma once

#include <optional>
#include <string>

#include "platform/KeyStore.h"

namespace app::services::PasswordProtector {

// The key store alias the sign-in record's key is kept under.
inline constexpr const char* kKeyAlias = "signin-password";

std::string Protect(const std::string& password, const platform::Key256& key);

// Whether `stored` has the protected form (marker, then base64 long enough for nonce and tag). A value
// without it is a password stored before protection existed, to be taken as it is.
bool IsProtectedForm(const std::string& stored);

// The password, or nothing when `stored` is not in protected form or was not sealed under `key` (a lost
// key, or a tampered value).
std::optional<std::string> Open(const std::string& stored, const platform::Key256& key);

// Strict base64 (standard alphabet, padded); exposed for tests.
std::string EncodeBase64(const std::string& bytes);
std::optional<std::string> DecodeBase64(const std::string& text);

}  // namespace app::services::PasswordProtector
