// Builds object streams byte by byte for codec tests, so layouts our writer never produces can be tried.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace test {

// Every call appends to one byte vector and returns the builder, so a chain of calls reads in
// stream order. Nothing is validated: ids, counts and record order are up to the caller, which is
// what allows a test to write a malformed stream.
class NrbfStreamBuilder {
  public:
    NrbfStreamBuilder& byte(uint8_t value) {
        _bytes.push_back(value);
        return *this;
    }
    NrbfStreamBuilder& bytes(std::initializer_list<uint8_t> values) {
        _bytes.insert(_bytes.end(), values.begin(), values.end());
        return *this;
    }
    NrbfStreamBuilder& int32(int32_t value) { return littleEndian(static_cast<uint32_t>(value), 4); }
    NrbfStreamBuilder& uint64(uint64_t value) { return littleEndian(value, 8); }
    // Length-prefixed with the shortest prefix.
    NrbfStreamBuilder& text(std::string_view value) {
        auto length = static_cast<uint32_t>(value.size());
        // Writes seven bits at a time, lowest first, with the top bit set while more follow: 200
        // becomes C8 01. The loop body runs at least once, so an empty text still gets its 00
        // prefix.
        do {
            const auto low = static_cast<uint8_t>(length & 0x7F);
            length >>= 7;
            byte(length != 0 ? (low | 0x80) : low);
        } while (length != 0);
        _bytes.insert(_bytes.end(), value.begin(), value.end());
        return *this;
    }

    NrbfStreamBuilder& header(int32_t rootId = 1) {
        // Root id, header id -1, then major version 1 and minor version 0.
        return byte(0x00).int32(rootId).int32(-1).int32(1).int32(0);
    }
    NrbfStreamBuilder& library(int32_t id, std::string_view name) { return byte(0x0C).int32(id).text(name); }
    NrbfStreamBuilder& string(int32_t id, std::string_view value) { return byte(0x06).int32(id).text(value); }
    NrbfStreamBuilder& reference(int32_t id) { return byte(0x09).int32(id); }
    NrbfStreamBuilder& null() { return byte(0x0A); }
    NrbfStreamBuilder& end() { return byte(0x0B); }
    // A nested enum value record: class `typeName` of `libraryId` with one Int32 "value__".
    NrbfStreamBuilder& enumRecord(int32_t id, std::string_view typeName, int32_t libraryId, int32_t value) {
        return byte(0x05)
            .int32(id)
            .text(typeName)
            .int32(1)
            .text("value__")
            .bytes({0x00, 0x08})
            .int32(libraryId)
            .int32(value);
    }
    // Takes its class description from the earlier record `metadataId`, so only the value follows
    // the two ids.
    NrbfStreamBuilder& enumWithId(int32_t id, int32_t metadataId, int32_t value) {
        return byte(0x01).int32(id).int32(metadataId).int32(value);
    }

    // Does not add the end record, so call end() first where the stream needs one. The reference
    // is valid only as long as the builder.
    const std::vector<uint8_t>& get() const { return _bytes; }

  private:
    NrbfStreamBuilder& littleEndian(uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            // Lowest byte first: the int32 -4 becomes FC FF FF FF.
            byte(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }

    std::vector<uint8_t> _bytes;
};

}  // namespace test
