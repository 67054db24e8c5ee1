/*
 * Decodes basic values from a byte span through one forward-moving offset, throwing NrbfError
 * instead of reading past the end. A successful read leaves the offset just after its value, where
 * the next call starts. readPrimitive() is the dispatcher: it takes a type, such as one obtained
 * from readPrimitiveType(), and uses read(), readString() or readChar() to build the matching
 * variant alternative. Errors found after a value was consumed use a saved start offset, so the
 * message points at the value's beginning.
 */
#include "base/NrbfInput.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/Text.h"

namespace base {
namespace {

// "-12.50", "3": the invariant text the format stores a Decimal as.
bool isDecimalText(std::string_view text) {
    // One leading minus is allowed, then digits with at most one point anywhere: "5." and ".5"
    // pass, while "", "-", ".", "+5" and "1e3" fail.
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    bool digits = false;
    bool point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

}  // namespace

void NrbfInput::failAt(std::size_t offset, std::string_view message) {
    throw NrbfError(fmt::format("record stream: {} (at offset {})", message, offset));
}

void NrbfInput::need(std::size_t count, std::string_view what) const {
    // Compares against what is left rather than adding to the offset, so a huge count cannot
    // overflow.
    if (remaining() < count) {
        fail(fmt::format("input ends inside {}: {} byte(s) needed, {} left", what, count, remaining()));
    }
}

std::string NrbfInput::readString(std::string_view what) {
    const std::size_t start = _offset;
    uint32_t length = 0;
    for (int i = 0;; ++i) {
        if (i == 5) {
            failAt(start, fmt::format("length prefix of {} is longer than five bytes", what));
        }
        if (atEnd()) {
            failAt(start, fmt::format("input ends inside the length prefix of {}", what));
        }
        const uint8_t byte = _bytes[_offset++];
        // The fifth byte supplies bits 28 and up, and a length below 2^31 has room for just three
        // of them, hence 0x07 as its largest value.
        if (i == 4 && byte > 0x07) {
            if (byte & 0x80) {
                failAt(start, fmt::format("length prefix of {} is longer than five bytes", what));
            }
            failAt(start, fmt::format("length prefix of {} exceeds 2^31-1", what));
        }
        // Low groups come first: bytes 0xAC 0x02 give 0x2C | (2 << 7) = 44 + 256 = 300.
        length |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    // Tested before the string is built, so a false length cannot cause a large allocation.
    if (length > remaining()) {
        failAt(start, fmt::format("{} claims {} bytes but only {} remain", what, length, remaining()));
    }
    std::string text(reinterpret_cast<const char*>(_bytes.data() + _offset), length);
    if (!isValidUtf8(text)) {
        failAt(_offset, fmt::format("{} is not valid UTF-8", what));
    }
    _offset += length;
    return text;
}

char32_t NrbfInput::readChar() {
    need(1, "a Char");
    // A UTF-8 character has at most four bytes; the window shrinks near the end of input so the
    // view stays inside the span.
    const std::size_t available = std::min<std::size_t>(remaining(), 4);
    const Utf8Step step =
        decodeUtf8(std::string_view(reinterpret_cast<const char*>(_bytes.data() + _offset), available));
    if (!step.valid) {
        fail("Char value is not a valid UTF-8 character");
    }
    _offset += step.length;
    return step.codePoint;
}

NrbfPrimitiveType NrbfInput::readPrimitiveType(std::string_view memberName) {
    const std::size_t start = _offset;
    const uint8_t code = readByte();
    const bool undefined = code == 0 || code == 4 || code > 18;
    // Both codes are defined, but neither can type an inline value, so they get their own message
    // below.
    const bool notAValue = code == static_cast<uint8_t>(NrbfPrimitiveType::Null) ||
                           code == static_cast<uint8_t>(NrbfPrimitiveType::String);
    if (undefined || notAValue) {
        const std::string what =
            memberName.empty() ? std::string("a typed value") : fmt::format("member '{}'", memberName);
        if (undefined) {
            failAt(start, fmt::format("primitive type code {} of {} is not defined", code, what));
        }
        failAt(start, fmt::format("primitive type {} cannot be the type of {}",
                                  nrbfPrimitiveTypeName(static_cast<NrbfPrimitiveType>(code)), what));
    }
    return static_cast<NrbfPrimitiveType>(code);
}

NrbfPrimitive NrbfInput::readPrimitive(NrbfPrimitiveType type) {
    const std::size_t start = _offset;
    switch (type) {
        case NrbfPrimitiveType::Boolean:
            // Any nonzero byte counts as true.
            return NrbfPrimitive(std::in_place_type<bool>, readByte() != 0);
        case NrbfPrimitiveType::Byte:
            return NrbfPrimitive(std::in_place_type<uint8_t>, read<uint8_t>("a Byte"));
        case NrbfPrimitiveType::SByte:
            return NrbfPrimitive(std::in_place_type<int8_t>, read<int8_t>("an SByte"));
        case NrbfPrimitiveType::Int16:
            return NrbfPrimitive(std::in_place_type<int16_t>, read<int16_t>("an Int16"));
        case NrbfPrimitiveType::UInt16:
            return NrbfPrimitive(std::in_place_type<uint16_t>, read<uint16_t>("a UInt16"));
        case NrbfPrimitiveType::Int32:
            return NrbfPrimitive(std::in_place_type<int32_t>, read<int32_t>("an Int32"));
        case NrbfPrimitiveType::UInt32:
            return NrbfPrimitive(std::in_place_type<uint32_t>, read<uint32_t>("a UInt32"));
        case NrbfPrimitiveType::Int64:
            return NrbfPrimitive(std::in_place_type<int64_t>, read<int64_t>("an Int64"));
        case NrbfPrimitiveType::UInt64:
            return NrbfPrimitive(std::in_place_type<uint64_t>, read<uint64_t>("a UInt64"));
        case NrbfPrimitiveType::Single:
            return NrbfPrimitive(std::in_place_type<float>, read<float>("a Single"));
        case NrbfPrimitiveType::Double:
            return NrbfPrimitive(std::in_place_type<double>, read<double>("a Double"));
        case NrbfPrimitiveType::Char:
            return NrbfPrimitive(std::in_place_type<NrbfChar>, NrbfChar{readChar()});
        case NrbfPrimitiveType::TimeSpan:
            return NrbfPrimitive(std::in_place_type<NrbfTimeSpan>, NrbfTimeSpan{read<int64_t>("a TimeSpan")});
        case NrbfPrimitiveType::Decimal: {
            // The text is kept as read, so digits and scale such as "12.50" survive without
            // rounding.
            std::string text = readString("a Decimal value");
            if (!isDecimalText(text)) {
                failAt(start, fmt::format("Decimal value '{}' is not a decimal number", text));
            }
            return NrbfPrimitive(std::in_place_type<NrbfDecimal>, NrbfDecimal{std::move(text)});
        }
        case NrbfPrimitiveType::DateTime: {
            const auto raw = read<uint64_t>("a DateTime");
            // Checked first because FromBinary() would clamp excess ticks silently; the kind bits
            // are not part of the test.
            if (!DateTime::IsValidBinary(raw)) {
                failAt(start, "DateTime ticks lie beyond 9999-12-31");
            }
            return NrbfPrimitive(std::in_place_type<DateTime>, DateTime::FromBinary(raw));
        }
        // Not decodable here; these, and a value outside the enum, reach the failure below, which
        // never returns, so no path leaves without a value.
        case NrbfPrimitiveType::Null:
        case NrbfPrimitiveType::String:
            break;
    }
    failAt(start, fmt::format("no primitive value of type {}", static_cast<int>(type)));
}

}  // namespace base
