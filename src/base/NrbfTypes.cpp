/*
 * Holds the lookups on a parsed record graph and the mapping from primitive values and type codes
 * to their names. Objects are found by id and typed by the variant alternative they hold; member
 * values are found by matching a name against the class's member list and taking the value at the
 * same position. Failed lookups give nullptr instead of throwing, and returned pointers lead into
 * the graph, so they last only as long as the entry they point to.
 */
#include "base/NrbfTypes.h"

#include <iterator>

namespace base {

std::string_view nrbfPrimitiveTypeName(NrbfPrimitiveType type) {
    switch (type) {
        case NrbfPrimitiveType::Boolean:
            return "Boolean";
        case NrbfPrimitiveType::Byte:
            return "Byte";
        case NrbfPrimitiveType::Char:
            return "Char";
        case NrbfPrimitiveType::Decimal:
            return "Decimal";
        case NrbfPrimitiveType::Double:
            return "Double";
        case NrbfPrimitiveType::Int16:
            return "Int16";
        case NrbfPrimitiveType::Int32:
            return "Int32";
        case NrbfPrimitiveType::Int64:
            return "Int64";
        case NrbfPrimitiveType::SByte:
            return "SByte";
        case NrbfPrimitiveType::Single:
            return "Single";
        case NrbfPrimitiveType::TimeSpan:
            return "TimeSpan";
        case NrbfPrimitiveType::DateTime:
            return "DateTime";
        case NrbfPrimitiveType::UInt16:
            return "UInt16";
        case NrbfPrimitiveType::UInt32:
            return "UInt32";
        case NrbfPrimitiveType::UInt64:
            return "UInt64";
        case NrbfPrimitiveType::Null:
            return "Null";
        case NrbfPrimitiveType::String:
            return "String";
    }
    // Reached for a value that no enumerator names, such as 4, which the underlying uint8_t can
    // still hold.
    return "?";
}

NrbfPrimitiveType nrbfPrimitiveTypeOf(const NrbfPrimitive& value) {
    using P = NrbfPrimitiveType;
    // The codes cannot be computed from the variant index because 4 is unused: Char is index 2
    // with code 3, but Decimal is index 3 with code 5. The assertion catches a missing or extra
    // entry, not a wrong order, so keep this list in step with NrbfPrimitive.
    static constexpr P kByIndex[] = {P::Boolean,  P::Byte,     P::Char,   P::Decimal, P::Double,
                                     P::Int16,    P::Int32,    P::Int64,  P::SByte,   P::Single,
                                     P::TimeSpan, P::DateTime, P::UInt16, P::UInt32,  P::UInt64};
    static_assert(std::size(kByIndex) == std::variant_size_v<NrbfPrimitive>);
    return kByIndex[value.index()];
}

const NrbfClassObject* NrbfGraph::findClassObject(int32_t id) const {
    const auto it = objects.find(id);
    // get_if gives nullptr when the id belongs to a string, so callers cannot tell that case from
    // an unknown id.
    return it == objects.end() ? nullptr : std::get_if<NrbfClassObject>(&it->second);
}

const std::string* NrbfGraph::findString(int32_t id) const {
    const auto it = objects.find(id);
    return it == objects.end() ? nullptr : std::get_if<std::string>(&it->second);
}

const NrbfMemberValue* NrbfGraph::member(const NrbfClassObject& object, std::string_view name) const {
    const NrbfClassInfo& info = classOf(object);
    // Bounding by both sizes keeps the index valid if an object holds fewer values than its class
    // has members. With a repeated name the first match wins.
    for (std::size_t i = 0; i < info.members.size() && i < object.values.size(); ++i) {
        if (info.members[i].name == name) {
            return &object.values[i];
        }
    }
    return nullptr;
}

std::string_view nrbfBinaryTypeName(NrbfBinaryType type) {
    switch (type) {
        case NrbfBinaryType::Primitive:
            return "Primitive";
        case NrbfBinaryType::String:
            return "String";
        case NrbfBinaryType::Object:
            return "Object";
        case NrbfBinaryType::SystemClass:
            return "SystemClass";
        case NrbfBinaryType::Class:
            return "Class";
        case NrbfBinaryType::ObjectArray:
            return "ObjectArray";
        case NrbfBinaryType::StringArray:
            return "StringArray";
        case NrbfBinaryType::PrimitiveArray:
            return "PrimitiveArray";
    }
    return "?";
}

}  // namespace base
