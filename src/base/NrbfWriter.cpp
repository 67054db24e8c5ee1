/*
 * Encodes one object of a declared class, given its values in declaration order, as a complete
 * binary record stream. The declaration and values are checked as a whole first, since the later
 * steps index and unpack them without further tests. A byte buffer then receives the header, the
 * library record, the class record with its member names and types, the member values and the end
 * marker, in that order. Strings and enum values draw their ids from one shared counter. Errors
 * are thrown as NrbfError, and a partly filled buffer is then dropped, so the caller gets a whole
 * stream or none.
 */
#include "base/NrbfWriter.h"

#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "base/Text.h"

namespace base {
namespace {

// These two ids are used up before any value is written, so the ids of strings and enum values
// start from 3.
constexpr int32_t kRootId = 1;
constexpr int32_t kLibraryId = 2;
constexpr std::string_view kEnumValueMember = "value__";

// Append-only byte buffer that knows the format's basic encodings. Multi-byte numbers go out
// lowest byte first whatever the byte order of the host.
class Output {
  public:
    explicit Output(std::size_t expectedSize) { _bytes.reserve(expectedSize); }

    void byte(uint8_t value) { _bytes.push_back(value); }
    void record(NrbfRecordType type) { byte(static_cast<uint8_t>(type)); }
    // The cast to unsigned keeps the two's complement bits, so -1 becomes FF FF FF FF.
    void int32(int32_t value) { littleEndian(static_cast<uint32_t>(value), 4); }
    void uint64(uint64_t value) { littleEndian(value, 8); }
    // The bits are copied, not the number converted: 1.0f is 0x3F800000 and is written as 00 00 80
    // 3F.
    void single(float value) { littleEndian(std::bit_cast<uint32_t>(value), 4); }

    // Writes a length prefix and then the raw bytes, without a terminator. `what` only names the
    // text in error messages. Class, member and library names get their UTF-8 check here, while
    // the stream is being built.
    void string(std::string_view text, std::string_view what) {
        if (!isValidUtf8(text)) {
            throw NrbfError(fmt::format("record stream: {} is not valid UTF-8", what));
        }
        // The length counts bytes, not characters, and must fit a signed 32-bit integer, which
        // also keeps the prefix to five bytes at most.
        if (text.size() > 0x7FFFFFFFu) {
            throw NrbfError(fmt::format("record stream: {} is too long", what));
        }
        auto length = static_cast<uint32_t>(text.size());
        // Seven bits go out per byte, lowest first, and the high bit says that more follow. A
        // length of 300 gives 0x2C with the high bit set, then 2, so AC 02. Testing at the end
        // makes an empty text still write its single zero byte.
        do {
            const auto low = static_cast<uint8_t>(length & 0x7F);
            length >>= 7;
            byte(length != 0 ? (low | 0x80) : low);
        } while (length != 0);
        _bytes.insert(_bytes.end(), text.begin(), text.end());
    }

    // Moves the buffer out, so this has to be the last call on the object.
    std::vector<uint8_t> take() { return std::move(_bytes); }

  private:
    void littleEndian(uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            byte(static_cast<uint8_t>(value >> (8 * i)));
        }
    }

    std::vector<uint8_t> _bytes;
};

std::string_view kindName(NrbfMemberKind kind) {
    switch (kind) {
        case NrbfMemberKind::String:
            return "String";
        case NrbfMemberKind::Int32:
            return "Int32";
        case NrbfMemberKind::Boolean:
            return "Boolean";
        case NrbfMemberKind::Single:
            return "Single";
        case NrbfMemberKind::DateTime:
            return "DateTime";
        case NrbfMemberKind::Enum:
            return "Enum";
    }
    return "?";
}

// Tells whether the variant holds the alternative that nrbfWrite will later unpack for this kind.
// Only a String member may be null, and an Enum takes a plain int32_t like an Int32 member; the
// type must match exactly, with no conversion.
bool fits(NrbfMemberKind kind, const NrbfValue& value) {
    switch (kind) {
        case NrbfMemberKind::String:
            return std::holds_alternative<std::monostate>(value) ||
                   std::holds_alternative<std::string>(value);
        case NrbfMemberKind::Int32:
        case NrbfMemberKind::Enum:
            return std::holds_alternative<int32_t>(value);
        case NrbfMemberKind::Boolean:
            return std::holds_alternative<bool>(value);
        case NrbfMemberKind::Single:
            return std::holds_alternative<float>(value);
        case NrbfMemberKind::DateTime:
            return std::holds_alternative<DateTime>(value);
    }
    return false;
}

// The first member name that an earlier member already has, or nullptr. Record classes are small;
// comparing pairs beats building a set for them, but a large declaration must not cost quadratic time.
const std::string* repeatedName(const std::vector<NrbfMemberDecl>& members) {
    if (members.size() <= 32) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (members[j].name == members[i].name) {
                    return &members[i].name;
                }
            }
        }
        return nullptr;
    }
    // The views point at the names inside `members`, which outlives the set, so no name is copied.
    std::unordered_set<std::string_view> seen;
    for (const NrbfMemberDecl& member : members) {
        if (!seen.insert(member.name).second) {
            return &member.name;
        }
    }
    return nullptr;
}

// Sets up what the rest of the writer relies on: one value per member, each holding the
// alternative its kind calls for. The count is compared before the loop because the loop indexes
// members by value position.
void checkDeclaration(const NrbfClassDecl& decl, const std::vector<NrbfValue>& values) {
    if (decl.className.empty() || decl.libraryName.empty()) {
        throw NrbfError("record stream: a class needs a name and a library name");
    }
    if (values.size() != decl.members.size()) {
        throw NrbfError(fmt::format("record stream: class '{}' has {} members but {} values were given",
                                    decl.className, decl.members.size(), values.size()));
    }
    // Readers that find members by name, as NrbfGraph::member does, would reach only the first of
    // two equal names.
    if (const std::string* name = repeatedName(decl.members)) {
        throw NrbfError(
            fmt::format("record stream: class '{}' names member '{}' twice", decl.className, *name));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const NrbfMemberDecl& member = decl.members[i];
        if (member.name.empty()) {
            throw NrbfError(
                fmt::format("record stream: class '{}' has a member without a name", decl.className));
        }
        if (member.kind == NrbfMemberKind::Enum && member.enumTypeName.empty()) {
            throw NrbfError(fmt::format("record stream: enum member '{}' has no type name", member.name));
        }
        if (!fits(member.kind, values[i])) {
            throw NrbfError(fmt::format("record stream: the value of member '{}' does not fit its type {}",
                                        member.name, kindName(member.kind)));
        }
        // Output::string would refuse this text too, but could not say which member it came from.
        if (const auto* text = std::get_if<std::string>(&values[i]); text != nullptr && !isValidUtf8(*text)) {
            throw NrbfError(
                fmt::format("record stream: the value of member '{}' is not valid UTF-8", member.name));
        }
    }
}

// Enough for the whole stream in one allocation: fixed parts, names, and per member its type info and
// value (an enum's first value record repeats its type name).
std::size_t estimatedSize(const NrbfClassDecl& decl, const std::vector<NrbfValue>& values) {
    // This is only a reservation: a low figure costs a reallocation, not correctness. It reads
    // values[i] for each member, so the counts must already have been compared.
    std::size_t size = 64 + decl.className.size() + decl.libraryName.size();
    for (std::size_t i = 0; i < decl.members.size(); ++i) {
        size += 48 + decl.members[i].name.size() + 2 * decl.members[i].enumTypeName.size();
        if (const auto* text = std::get_if<std::string>(&values[i])) {
            size += text->size();
        }
    }
    return size;
}

}  // namespace

std::vector<uint8_t> nrbfWrite(const NrbfClassDecl& decl, const std::vector<NrbfValue>& values) {
    // Must come first: the size estimate indexes the values by member, and the std::get calls
    // below would throw std::bad_variant_access on a wrong alternative.
    checkDeclaration(decl, values);
    Output out(estimatedSize(decl, values));

    out.record(NrbfRecordType::SerializedStreamHeader);
    // The header's root id has to equal the id given to the class record below, since that is how
    // a reader finds the root object.
    out.int32(kRootId);
    out.int32(-1);  // header id
    out.int32(1);   // major version
    out.int32(0);   // minor version

    // The library record goes ahead of the class record that refers to it by id.
    out.record(NrbfRecordType::BinaryLibrary);
    out.int32(kLibraryId);
    out.string(decl.libraryName, "the library name");

    out.record(NrbfRecordType::ClassWithMembersAndTypes);
    out.int32(kRootId);
    out.string(decl.className, "the class name");
    out.int32(static_cast<int32_t>(decl.members.size()));
    for (const NrbfMemberDecl& member : decl.members) {
        out.string(member.name, "a member name");
    }
    // The format wants the type codes of all members first and their extra type details
    // afterwards, hence two passes over the same list. For an Int32, a String and an Enum member
    // the codes are 0, 1, 4; the details are then 8 for the Int32, nothing for the String, and the
    // type name with a library id for the Enum.
    for (const NrbfMemberDecl& member : decl.members) {
        switch (member.kind) {
            case NrbfMemberKind::String:
                out.byte(static_cast<uint8_t>(NrbfBinaryType::String));
                break;
            // An enum is not a primitive to the formatter: its values are class records.
            case NrbfMemberKind::Enum:
                out.byte(static_cast<uint8_t>(NrbfBinaryType::Class));
                break;
            default:
                out.byte(static_cast<uint8_t>(NrbfBinaryType::Primitive));
                break;
        }
    }
    for (const NrbfMemberDecl& member : decl.members) {
        switch (member.kind) {
            case NrbfMemberKind::String:
                break;
            case NrbfMemberKind::Int32:
                out.byte(static_cast<uint8_t>(NrbfPrimitiveType::Int32));
                break;
            case NrbfMemberKind::Boolean:
                out.byte(static_cast<uint8_t>(NrbfPrimitiveType::Boolean));
                break;
            case NrbfMemberKind::Single:
                out.byte(static_cast<uint8_t>(NrbfPrimitiveType::Single));
                break;
            case NrbfMemberKind::DateTime:
                out.byte(static_cast<uint8_t>(NrbfPrimitiveType::DateTime));
                break;
            case NrbfMemberKind::Enum:
                out.string(member.enumTypeName, "an enum type name");
                out.int32(kLibraryId);
                break;
        }
    }
    // The class's own library id closes its description; the member values follow directly, in the
    // same order as the names.
    out.int32(kLibraryId);

    // Ids continue the formatter's one counter: strings get the next one, enum values its negation.
    int32_t nextId = kLibraryId + 1;
    // Maps each enum type to the id of the record that described it. With a string and then two
    // values of one enum, the ids are 3, -4 and -5, and the last record points back to -4. The
    // keys view names held by `decl`, which outlives the map.
    std::map<std::string_view, int32_t> firstEnumRecord;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const NrbfMemberDecl& member = decl.members[i];
        const NrbfValue& value = values[i];
        switch (member.kind) {
            case NrbfMemberKind::String:
                if (const auto* text = std::get_if<std::string>(&value)) {
                    out.record(NrbfRecordType::BinaryObjectString);
                    out.int32(nextId++);
                    out.string(*text, "a string value");
                } else {
                    // A null takes no id, so the counter stays where it is.
                    out.record(NrbfRecordType::ObjectNull);
                }
                break;
            case NrbfMemberKind::Int32:
                // Primitive values carry no record type of their own, because the class
                // description above has already fixed their type and size.
                out.int32(std::get<int32_t>(value));
                break;
            case NrbfMemberKind::Boolean:
                out.byte(std::get<bool>(value) ? 1 : 0);
                break;
            case NrbfMemberKind::Single:
                out.single(std::get<float>(value));
                break;
            case NrbfMemberKind::DateTime:
                out.uint64(std::get<DateTime>(value).ToBinary());
                break;
            case NrbfMemberKind::Enum: {
                // The counter moves on for each enum value, also for those that reuse a
                // description, since each value is an object with its own id.
                const int32_t id = -(nextId++);
                // emplace leaves an existing entry alone, so `it` keeps the id of the first record
                // and `first` tells which form to write.
                const auto [it, first] = firstEnumRecord.emplace(member.enumTypeName, id);
                if (first) {
                    out.record(NrbfRecordType::ClassWithMembersAndTypes);
                    out.int32(id);
                    out.string(member.enumTypeName, "an enum type name");
                    out.int32(1);
                    out.string(kEnumValueMember, "a member name");
                    out.byte(static_cast<uint8_t>(NrbfBinaryType::Primitive));
                    out.byte(static_cast<uint8_t>(NrbfPrimitiveType::Int32));
                    out.int32(kLibraryId);
                } else {
                    // Later values of the same enum reuse the first record's metadata.
                    out.record(NrbfRecordType::ClassWithId);
                    out.int32(id);
                    out.int32(it->second);
                }
                // Both record forms end with the values of their members, here the one Int32.
                out.int32(std::get<int32_t>(value));
                break;
            }
        }
    }
    out.record(NrbfRecordType::MessageEnd);
    return out.take();
}

}  // namespace base
