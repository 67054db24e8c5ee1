/*
 * Walks UTF-8 text one sequence at a time and converts numbers to and from display text.
 * decodeUtf8 judges the sequence at the front of a view; the validity check, the UTF-16 length and
 * the code point count loop over it and drop the reported length each time. That length is at
 * least 1, so these loops end on any input. The routines share no state.
 */
#include "base/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace base {
namespace {

// The defaults accept any continuation byte; decodeUtf8 passes a narrower range for the second
// byte only.
bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// Matches the space and the bytes 0x09 to 0x0D whatever the locale. Bytes from 0x80 up do not
// match, whether char is signed or not.
bool isNumberSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

Utf8Step decodeUtf8(std::string_view text) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative and pass for
    // ASCII in the next test.
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t codePoint = 0;
    // The allowed range of the second byte rules out overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only lead to values below 0x80, which a single
    // byte already covers.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        // After 0xE0, a second byte below 0xA0 would encode less than U+0800; after 0xED, one
        // above 0x9F would encode U+D800 to U+DFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        // After 0xF0, a second byte below 0x90 would encode less than U+10000; after 0xF4, one
        // above 0x8F would reach U+110000.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {0, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) {
            // The i bytes before the end were acceptable, so a text ending in E2 82 gives length
            // 2.
            return {0, i, false};
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (i == 1 ? !isContinuation(byte, low, high) : !isContinuation(byte)) {
            // The offending byte is not counted, as it may begin a sequence of its own: E2 41
            // gives length 1 and the next step reads 'A'.
            return {0, i, false};
        }
        // Each continuation byte appends six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (byte & 0x3Fu);
    }
    return {codePoint, length, true};
}

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        // ASCII runs are the common case; skip them without decoding.
        if (static_cast<unsigned char>(text[0]) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        const Utf8Step step = decodeUtf8(text);
        if (!step.valid) {
            return false;
        }
        text.remove_prefix(step.length);
    }
    return true;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    while (!utf8.empty()) {
        const Utf8Step step = decodeUtf8(utf8);
        units += (step.valid && step.codePoint > 0xFFFF) ? 2 : 1;
        utf8.remove_prefix(step.length);
    }
    return units;
}

std::size_t codePointCount(std::string_view utf8) {
    std::size_t count = 0;
    while (!utf8.empty()) {
        utf8.remove_prefix(std::max<std::size_t>(1, decodeUtf8(utf8).length));
        ++count;
    }
    return count;
}

std::string countOf(int64_t count, std::string_view one, std::string_view many) {
    // Minus one takes the singular too.
    return std::to_string(count) + " " + std::string(count == 1 || count == -1 ? one : many);
}

std::string shortestFloat(float value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    char buffer[64];
    // The scientific form gives the significant digits and the decimal exponent that pick the notation.
    const auto sci = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(sci.ptr - buffer));
    const std::size_t e = text.find('e');
    // to_chars writes no terminator, so the exponent is copied into a string for atoi, which also
    // reads its sign: "-05" gives -5.
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const std::string_view mantissa = text.substr(0, e);
    const auto digits = static_cast<int>(
        std::count_if(mantissa.begin(), mantissa.end(), [](char c) { return c >= '0' && c <= '9'; }));
    const int digitsBeforePoint = exponent + 1;
    // 12345678 and 1e7 both need 8 digits before the point. The first has 8 significant digits and
    // stays plain; the second has one, so the limit is 7 and it becomes "1E+07". 0.0001 has
    // exponent -4, hence -3 here, the smallest plain case.
    if (value == 0 || (digitsBeforePoint >= -3 && digitsBeforePoint <= std::max(digits, 7))) {
        // This overwrites the buffer that `text` and `mantissa` view, so neither may be used after
        // it.
        const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        return std::string(buffer, fixed.ptr);
    }
    const int magnitude = std::abs(exponent);
    std::string result(mantissa);
    result += exponent < 0 ? "E-" : "E+";
    // Pads the exponent to two digits, as in "1.5E-05".
    if (magnitude < 10) {
        result += '0';
    }
    result += std::to_string(magnitude);
    return result;
}

bool parseInt32(std::string_view text, int32_t& out) {
    while (!text.empty() && isNumberSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isNumberSpace(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches blank text as well as a sign with nothing after it.
    if (text.empty()) {
        return false;
    }
    // Accumulate towards the negative side, which holds one more value than the positive side.
    constexpr int64_t kLimit = int64_t{1} << 31;
    int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (c - '0');
        // Testing after each digit stops the sum just past the limit, so a text of any length
        // cannot overflow the int64.
        if (magnitude > kLimit) {
            return false;
        }
    }
    // The loop lets 2147483648 through for the sake of -2147483648; without the minus it is out of
    // range.
    if (!negative && magnitude == kLimit) {
        return false;
    }
    out = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

std::string groupedThousands(int64_t value) {
    // The magnitude as unsigned, so that the smallest int64 has one too.
    const bool negative = value < 0;
    // Unsigned subtraction wraps by definition, whereas negating the smallest int64 as a signed
    // value would overflow.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits;
    int count = 0;
    // The body runs at least once, so zero gives "0".
    do {
        // Digits come out lowest first: 10055 is built as "550,01" and reversed at the end, which
        // is also why the minus sign is added last.
        if (count > 0 && count % 3 == 0)
            digits.push_back(',');
        digits.push_back(static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
        ++count;
    } while (magnitude > 0);
    if (negative)
        digits.push_back('-');
    return {digits.rbegin(), digits.rend()};
}

}  // namespace base
