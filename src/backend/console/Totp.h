// Time-based one-time passwords (RFC 6238 over the HOTP of RFC 4226), the operators' second
// factor, and the base32 text (RFC 4648) in which authenticator apps take the shared secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace backend::console {

enum class TotpHash { Sha1, Sha256, Sha512 };

// Upper-case base32 without padding.
std::string base32Encode(std::string_view bytes);
// Takes upper or lower case, ignores spaces and padding; nothing for any other character.
std::optional<std::string> base32Decode(std::string_view text);

// The code of the time step holding `unixSeconds` (steps of `stepSeconds` from the epoch), with
// `digits` digits (6 to 10), leading zeros kept.
std::string totpCode(std::string_view key, std::int64_t unixSeconds, int digits = 6,
                     TotpHash hash = TotpHash::Sha1, int stepSeconds = 30);

// The step whose code `code` is, looking at the current step and `window` steps on either side
// (clocks drift and people type slowly); nothing when none matches or `code` is not all digits.
// Every candidate is compared in constant time.
std::optional<std::int64_t> totpStepOf(std::string_view key, std::string_view code, std::int64_t unixSeconds,
                                       int window = 1, int digits = 6, int stepSeconds = 30);

}  // namespace backend::console
