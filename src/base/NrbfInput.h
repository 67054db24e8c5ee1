// Bounds-checked reading of the object-stream codec's basic values; every failure is an NrbfError
// that names the offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/NrbfTypes.h"

namespace base {

class NrbfInput {
  public:
    explicit NrbfInput(std::span<const uint8_t> bytes) : _bytes(bytes) {}

    std::size_t offset() const { return _offset; }
    std::size_t remaining() const { return _bytes.size() - _offset; }
    bool atEnd() const { return _offset == _bytes.size(); }

    uint8_t readByte() {
        need(1, "a byte");
        return _bytes[_offset++];
    }

    // Little-endian integers and IEEE floats of 1, 2, 4 or 8 bytes.
    template <typename T>
    T read(std::string_view what) {
        need(sizeof(T), what);
        uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bits |= static_cast<uint64_t>(_bytes[_offset + i]) << (8 * i);
        }
        _offset += sizeof(T);
        T value;
        if constexpr (sizeof(T) == 8) {
            std::memcpy(&value, &bits, sizeof value);
        } else {
            using Narrow = std::conditional_t<sizeof(T) == 4, uint32_t,
                                              std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>;
            const auto narrow = static_cast<Narrow>(bits);
            std::memcpy(&value, &narrow, sizeof value);
        }
        return value;
    }

    int32_t readInt32(std::string_view what) { return read<int32_t>(what); }

    // A length-prefixed UTF-8 string: a 7-bit varint of at most five bytes, then that many bytes.
    std::string readString(std::string_view what);

    // One UTF-8 encoded character (the Char primitive).
    char32_t readChar();

    // A primitive type code that a member (named `memberName`) or a typed value (no name) may have:
    // not Null or String.
    NrbfPrimitiveType readPrimitiveType(std::string_view memberName = {});
    // A primitive value of `type`, checked where the format allows more bit patterns than values
    // (Char, Decimal, DateTime).
    NrbfPrimitive readPrimitive(NrbfPrimitiveType type);

    [[noreturn]] void fail(std::string_view message) const { failAt(_offset, message); }
    [[noreturn]] static void failAt(std::size_t offset, std::string_view message);

  private:
    void need(std::size_t count, std::string_view what) const;

    std::span<const uint8_t> _bytes;
    std::size_t _offset = 0;
};

}  // namespace base
