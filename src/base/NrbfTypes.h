// Types of the binary object-stream codec (MS-NRBF) that the record files use: the record and type
// codes of the format, the declaration of a record class as the app sees it, and the record graph a
// stream parses into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/DateTime.h"

namespace base {

// Every refusal of a stream (and of values the writer cannot encode) is one of these.
class NrbfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class NrbfRecordType : uint8_t {
    SerializedStreamHeader = 0x00,
    ClassWithId = 0x01,
    SystemClassWithMembers = 0x02,
    ClassWithMembers = 0x03,
    SystemClassWithMembersAndTypes = 0x04,
    ClassWithMembersAndTypes = 0x05,
    BinaryObjectString = 0x06,
    BinaryArray = 0x07,
    MemberPrimitiveTyped = 0x08,
    MemberReference = 0x09,
    ObjectNull = 0x0A,
    MessageEnd = 0x0B,
    BinaryLibrary = 0x0C,
    ObjectNullMultiple256 = 0x0D,
    ObjectNullMultiple = 0x0E,
    ArraySinglePrimitive = 0x0F,
    ArraySingleObject = 0x10,
    ArraySingleString = 0x11,
    MethodCall = 0x15,
    MethodReturn = 0x16,
};

enum class NrbfBinaryType : uint8_t {
    Primitive = 0,
    String = 1,
    Object = 2,
    SystemClass = 3,
    Class = 4,
    ObjectArray = 5,
    StringArray = 6,
    PrimitiveArray = 7,
};

enum class NrbfPrimitiveType : uint8_t {
    Boolean = 1,
    Byte = 2,
    Char = 3,
    Decimal = 5,
    Double = 6,
    Int16 = 7,
    Int32 = 8,
    Int64 = 9,
    SByte = 10,
    Single = 11,
    TimeSpan = 12,
    DateTime = 13,
    UInt16 = 14,
    UInt32 = 15,
    UInt64 = 16,
    Null = 17,
    String = 18,
};

// ---- A record class as the app declares it.

enum class NrbfMemberKind { String, Int32, Boolean, Single, DateTime, Enum /* over Int32 */ };

struct NrbfMemberDecl {
    std::string name;
    NrbfMemberKind kind = NrbfMemberKind::Int32;
    std::string enumTypeName;  // full type name, for Enum members
};

struct NrbfClassDecl {
    std::string className;    // full type name, e.g. "Rewards.Models.UserData"
    std::string libraryName;  // library (assembly) name; a bare name matches its full display name
    std::vector<NrbfMemberDecl> members;
};

// One member value: monostate is a null string; enum values are their Int32.
using NrbfValue = std::variant<std::monostate, std::string, int32_t, bool, float, DateTime>;

// ---- The record graph of a parsed stream.

struct NrbfChar {
    char32_t codePoint = 0;
};
struct NrbfDecimal {
    std::string text;  // invariant decimal text, e.g. "-12.50"
};
struct NrbfTimeSpan {
    int64_t ticks = 0;
};

// In the order of the format's primitive type codes.
using NrbfPrimitive = std::variant<bool, uint8_t, NrbfChar, NrbfDecimal, double, int16_t, int32_t, int64_t,
                                   int8_t, float, NrbfTimeSpan, DateTime, uint16_t, uint32_t, uint64_t>;

struct NrbfNull {};
// A string or class object, written in place or referenced by id; the graph's objects hold it.
struct NrbfObjectRef {
    int32_t id = 0;
};
using NrbfMemberValue = std::variant<NrbfNull, NrbfPrimitive, NrbfObjectRef>;

struct NrbfMemberInfo {
    std::string name;
    NrbfBinaryType binaryType = NrbfBinaryType::Object;
    NrbfPrimitiveType primitiveType = NrbfPrimitiveType::Null;  // for Primitive and PrimitiveArray
    std::string typeName;                                       // for SystemClass and Class
    int32_t libraryId = 0;                                      // for Class
};

struct NrbfClassInfo {
    std::string name;
    int32_t libraryId = 0;  // 0 for a class of the core library (no BinaryLibrary record)
    std::vector<NrbfMemberInfo> members;
};

struct NrbfClassObject {
    int32_t id = 0;
    std::size_t classIndex = 0;           // into NrbfGraph::classes
    std::vector<NrbfMemberValue> values;  // in the order of the class's members
};

using NrbfObject = std::variant<std::string, NrbfClassObject>;

struct NrbfGraph {
    int32_t rootId = 0;
    std::map<int32_t, std::string> libraries;
    std::vector<NrbfClassInfo> classes;
    std::unordered_map<int32_t, NrbfObject> objects;
    std::size_t endOffset = 0;  // just past MessageEnd; later bytes are not part of the stream

    const NrbfClassObject* findClassObject(int32_t id) const;
    const std::string* findString(int32_t id) const;
    const NrbfClassInfo& classOf(const NrbfClassObject& object) const {
        return classes.at(object.classIndex);
    }
    // The value of the member called `name`, or nullptr when the object's class has none.
    const NrbfMemberValue* member(const NrbfClassObject& object, std::string_view name) const;
};

// Name of a primitive type code, for messages ("Int32"); "?" for a code the format does not define.
std::string_view nrbfPrimitiveTypeName(NrbfPrimitiveType type);
std::string_view nrbfBinaryTypeName(NrbfBinaryType type);
NrbfPrimitiveType nrbfPrimitiveTypeOf(const NrbfPrimitive& value);

// A text member: a string record, or the null record for an absent text.
inline NrbfValue nrbfText(const std::optional<std::string>& value) {
    return value ? NrbfValue(*value) : NrbfValue(std::monostate{});
}
inline std::optional<std::string> nrbfTextOf(const NrbfValue& value) {
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    return std::nullopt;
}

}  // namespace base
