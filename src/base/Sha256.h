// SHA-256 digests, as the record seal uses them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Digest of the bytes of `data` (for the seal: the UTF-8 text).
std::array<uint8_t, 32> sha256(std::string_view data);

// The digest as 64 uppercase hexadecimal digits, byte by byte.
std::string sha256HexUpper(std::string_view data);

}  // namespace base
