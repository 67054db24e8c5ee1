// Text helpers shared by the app and the record codec: UTF-8 checks, UTF-16 lengths, float and
// integer texts in the forms the app shows and accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The first code point of `text` (which must not be empty). An ill-formed sequence (stray continuation
// byte, overlong form, surrogate, beyond U+10FFFF, cut short) gives valid == false and the length of
// its longest well-formed prefix, at least 1: the unit a decoder replaces with one U+FFFD.
struct Utf8Step {
    char32_t codePoint = 0;
    std::size_t length = 0;
    bool valid = false;
};
Utf8Step decodeUtf8(std::string_view text);

bool isValidUtf8(std::string_view text);

// UTF-16 code units of `utf8`: 1 per code point up to U+FFFF, 2 above. Each ill-formed sequence (as
// decodeUtf8 delimits it) counts 1, the U+FFFD a decoder puts in its place.
std::size_t utf16Length(std::string_view utf8);

// Characters (code points) of `utf8`; each ill-formed sequence counts 1.
std::size_t codePointCount(std::string_view utf8);

// "1 payout", "2 payouts", "0 payouts": the count with the word in the form it takes.
std::string countOf(int64_t count, std::string_view one, std::string_view many);

// Shortest text that reads back as the same float, in general-number form: plain
// digits without trailing zeros ("10000", "1.1", "3", "0.0001", "12345678"), and an exponent
// ("1E+07", "1.5E-05") when the integer part would need more than 7 digits and more digits than the
// significant ones, or for magnitudes below 0.0001. "NaN", "Infinity", "-Infinity".
std::string shortestFloat(float value);

// Decimal Int32: white space around it and one leading '+' or '-' allowed; false (and `out` untouched)
// for anything else, an empty text, or a value outside the Int32 range.
bool parseInt32(std::string_view text, int32_t& out);

// A whole number with a comma between each group of three digits, as players read amounts:
// "10,055", "-1,000", "999".
std::string groupedThousands(int64_t value);

}  // namespace base
