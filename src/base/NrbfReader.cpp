/*
 * Turns a parsed record graph into a flat list of typed values laid out by a caller's class
 * declaration. The root object's class and library are checked first; then each declared member is
 * looked up by name and converted by its kind, an enum member being followed through a reference
 * to its own small record. A mismatch ends in an NrbfError that says what was found, so a returned
 * list has exactly one value per declared member. The graph is only read, and the values are
 * copies that can outlive it.
 */
#include "base/NrbfReader.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace base {
namespace {

// An enum's number sits in a record of its own under this member name, so reading one takes a
// reference lookup and then a member lookup.
constexpr std::string_view kEnumValueMember = "value__";

[[noreturn]] void refuse(std::string_view message) {
    throw NrbfError(fmt::format("record stream: {}", message));
}

// "Rewards, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null" -> "Rewards"
std::string_view simpleLibraryName(std::string_view name) {
    // Without a comma, find gives npos and substr keeps the whole name, so a bare "Rewards" passes
    // through unchanged.
    name = name.substr(0, name.find(','));
    while (!name.empty() && name.back() == ' ') {
        name.remove_suffix(1);
    }
    return name;
}

// Serves error messages only. A reference is tried as a string, then as a class object; the bare
// id is the fallback when the graph holds neither under it.
std::string describe(const NrbfGraph& graph, const NrbfMemberValue& value) {
    if (std::holds_alternative<NrbfNull>(value)) {
        return "null";
    }
    if (const auto* primitive = std::get_if<NrbfPrimitive>(&value)) {
        return fmt::format("a value of type {}", nrbfPrimitiveTypeName(nrbfPrimitiveTypeOf(*primitive)));
    }
    const int32_t id = std::get<NrbfObjectRef>(value).id;
    if (graph.findString(id) != nullptr) {
        return "a string";
    }
    if (const NrbfClassObject* object = graph.findClassObject(id)) {
        return fmt::format("an object of class '{}'", graph.classOf(*object).name);
    }
    return fmt::format("a reference to object {}", id);
}

// Gives nullptr both for a value that is no primitive and for a primitive of another type, so
// nothing is widened or narrowed: an Int16 does not pass as an Int32. The pointer leads into
// `value` and lives no longer than it.
template <typename T>
const T* primitiveOf(const NrbfMemberValue& value) {
    const auto* primitive = std::get_if<NrbfPrimitive>(&value);
    return primitive == nullptr ? nullptr : std::get_if<T>(primitive);
}

void checkRootClass(const NrbfGraph& graph, const NrbfClassObject& root, const NrbfClassDecl& decl) {
    const NrbfClassInfo& info = graph.classOf(root);
    if (info.name != decl.className) {
        refuse(fmt::format("the root object is of class '{}', not '{}'", info.name, decl.className));
    }
    // Id 0 marks a core library class, which has no library record to look up, so its name is
    // supplied here.
    const std::string_view library = info.libraryId == 0
                                         ? std::string_view("mscorlib")
                                         : std::string_view(graph.libraries.at(info.libraryId));
    if (simpleLibraryName(library) != simpleLibraryName(decl.libraryName)) {
        refuse(fmt::format("class '{}' of the stream comes from library '{}', not '{}'", info.name, library,
                           decl.libraryName));
    }
}

int32_t enumValue(const NrbfGraph& graph, const NrbfMemberDecl& member, const NrbfMemberValue& value) {
    const auto* ref = std::get_if<NrbfObjectRef>(&value);
    const NrbfClassObject* object = ref == nullptr ? nullptr : graph.findClassObject(ref->id);
    if (object == nullptr) {
        refuse(fmt::format("member '{}' holds {}, not a value of enum '{}'", member.name,
                           describe(graph, value), member.enumTypeName));
    }
    const NrbfClassInfo& info = graph.classOf(*object);
    if (info.name != member.enumTypeName) {
        refuse(fmt::format("member '{}' holds {}, not a value of enum '{}'", member.name,
                           describe(graph, value), member.enumTypeName));
    }
    // The size test comes first, so a record with a second member is refused even when one of the
    // two is called value__.
    const NrbfMemberValue* raw = info.members.size() == 1 ? graph.member(*object, kEnumValueMember) : nullptr;
    const int32_t* number = raw == nullptr ? nullptr : primitiveOf<int32_t>(*raw);
    if (number == nullptr) {
        refuse(fmt::format("the value of enum '{}' in member '{}' is not a single Int32 '{}'", info.name,
                           member.name, kEnumValueMember));
    }
    return *number;
}

NrbfValue convert(const NrbfGraph& graph, const NrbfMemberDecl& member, const NrbfMemberValue& value) {
    // It throws on every call; the declared NrbfValue result only lets it stand as the other arm
    // of the conditionals below.
    const auto mismatch = [&](std::string_view expected) -> NrbfValue {
        refuse(fmt::format("member '{}' holds {}, not {}", member.name, describe(graph, value), expected));
    };
    switch (member.kind) {
        case NrbfMemberKind::String: {
            if (std::holds_alternative<NrbfNull>(value)) {
                // A null text is a valid value and stays distinct from an empty string, which
                // takes the path below.
                return std::monostate{};
            }
            const auto* ref = std::get_if<NrbfObjectRef>(&value);
            const std::string* text = ref == nullptr ? nullptr : graph.findString(ref->id);
            return text != nullptr ? NrbfValue(*text) : mismatch("a string");
        }
        case NrbfMemberKind::Int32: {
            const auto* v = primitiveOf<int32_t>(value);
            return v != nullptr ? NrbfValue(*v) : mismatch("an Int32");
        }
        case NrbfMemberKind::Boolean: {
            const auto* v = primitiveOf<bool>(value);
            return v != nullptr ? NrbfValue(*v) : mismatch("a Boolean");
        }
        case NrbfMemberKind::Single: {
            const auto* v = primitiveOf<float>(value);
            return v != nullptr ? NrbfValue(*v) : mismatch("a Single");
        }
        case NrbfMemberKind::DateTime: {
            const auto* v = primitiveOf<DateTime>(value);
            return v != nullptr ? NrbfValue(*v) : mismatch("a DateTime");
        }
        case NrbfMemberKind::Enum:
            return NrbfValue(std::in_place_type<int32_t>, enumValue(graph, member, value));
    }
    return mismatch("a known kind");
}

}  // namespace

std::vector<NrbfValue> nrbfValuesOf(const NrbfGraph& graph, const NrbfClassDecl& decl) {
    // The result is null both when the root id is absent and when it names a string, so one check
    // covers both.
    const NrbfClassObject* root = graph.findClassObject(graph.rootId);
    if (root == nullptr) {
        refuse(fmt::format("the root object is not a class record, so not a '{}'", decl.className));
    }
    checkRootClass(graph, *root, decl);
    std::vector<NrbfValue> values;
    values.reserve(decl.members.size());
    for (const NrbfMemberDecl& member : decl.members) {
        // Lookup by name rather than position is what lets the stream order its members
        // differently from the declaration.
        const NrbfMemberValue* value = graph.member(*root, member.name);
        if (value == nullptr) {
            refuse(fmt::format("class '{}' in the stream has no member '{}'", decl.className, member.name));
        }
        values.push_back(convert(graph, member, *value));
    }
    return values;
}

std::vector<NrbfValue> nrbfRead(std::span<const uint8_t> bytes, const NrbfClassDecl& decl) {
    return nrbfValuesOf(nrbfParse(bytes), decl);
}

}  // namespace base
