#include "base/NrbfInput.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/Text.h"

namespace base {

void NrbfInput::failAt(std::size_t offset, std::string_view message) {
    throw NrbfError(fmt::format("record stream: {} (at offset {})", message, offset));
}

void NrbfInput::need(std::size_t count, std::string_view what) const {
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
        if (i == 4 && byte > 0x07) {
            if (byte & 0x80) {
                failAt(start, fmt::format("length prefix of {} is longer than five bytes", what));
            }
            failAt(start, fmt::format("length prefix of {} exceeds 2^31-1", what));
        }
        length |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            break;
        }
    }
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
    const std::size_t available = std::min<std::size_t>(remaining(), 4);
    const Utf8Step step =
        decodeUtf8(std::string_view(reinterpret_cast<const char*>(_bytes.data() + _offset), available));
    if (!step.valid) {
        fail("Char value is not a valid UTF-8 character");
    }
    _offset += step.length;
    return step.codePoint;
}

}  // namespace base
