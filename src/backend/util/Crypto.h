// Small cryptographic helpers shared by the backend's parts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace backend::util {

// `count` bytes from the operating system's secure random source.
std::string randomBytes(std::size_t count);
// A fresh unguessable token: 32 random bytes, base64url without padding (43 characters).
std::string randomToken();
// Lower-case hexadecimal of any bytes.
std::string hexOf(std::string_view bytes);
// Lower-case hexadecimal SHA-256 of `data`; secrets are stored only in this form.
std::string sha256Hex(std::string_view data);

std::string base64UrlEncode(std::string_view bytes);
// Strict: only the base64url alphabet, no padding; throws std::invalid_argument otherwise.
std::string base64UrlDecode(std::string_view text);

// Constant-time comparison of two equal-length secrets.
bool equalConstantTime(std::string_view a, std::string_view b);

}  // namespace backend::util
