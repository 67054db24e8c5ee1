/*
 * Turns a binary object stream into a graph of libraries, classes and objects in a single forward
 * pass, throwing NrbfError at the first violation. The header comes first, then top-level records
 * until MessageEnd; a class record describes or reuses a class and then reads one value per
 * member, recursing when a value is itself a class record. Strings and objects go into a shared
 * table and the slot holds just their id, so references may point forwards or form cycles. Such
 * references, and the libraries named by member types, are queued and checked once MessageEnd is
 * reached.
 */
#include "base/NrbfParser.h"

#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/NrbfInput.h"

namespace base {

namespace {

using RT = NrbfRecordType;
using BT = NrbfBinaryType;
using PT = NrbfPrimitiveType;

// What a MemberReference in a slot must lead to, checked once every object is known.
enum class RefTarget { String, Class, Any, Array };

// Object members accept any target, so they fall to the default. Primitive members never get here,
// because readMemberValue() returns their value before it looks for a record.
RefTarget refTargetFor(BT type) {
    switch (type) {
        case BT::String:
            return RefTarget::String;
        case BT::SystemClass:
        case BT::Class:
            return RefTarget::Class;
        case BT::ObjectArray:
        case BT::StringArray:
        case BT::PrimitiveArray:
            return RefTarget::Array;
        default:
            return RefTarget::Any;
    }
}

// A reference whose target may not exist yet; the offset is that of the reference record, for the
// error message in finish().
struct PendingReference {
    int32_t id;
    std::size_t offset;
    RefTarget target;
};

class Parser {
  public:
    explicit Parser(std::span<const uint8_t> bytes) : _in(bytes) {}

    NrbfGraph run() {
        if (_in.remaining() > kNrbfMaxInputSize) {
            NrbfInput::failAt(0, fmt::format("input of {} bytes exceeds the limit of {}", _in.remaining(),
                                             kNrbfMaxInputSize));
        }
        readHeader();
        for (;;) {
            if (_in.atEnd()) {
                _in.fail("input ends before the MessageEnd record");
            }
            const std::size_t offset = _in.offset();
            const uint8_t type = _in.readByte();
            switch (static_cast<RT>(type)) {
                case RT::BinaryLibrary:
                    readLibrary(offset);
                    break;
                case RT::ClassWithId:
                case RT::SystemClassWithMembersAndTypes:
                case RT::ClassWithMembersAndTypes:
                    readClassRecord(static_cast<RT>(type), offset, 0);
                    break;
                case RT::BinaryObjectString:
                    readStringRecord(offset);
                    break;
                case RT::MessageEnd:
                    // Parsing stops here even if bytes follow; finish() stores the offset just
                    // after this record for the caller.
                    finish();
                    return std::move(_graph);
                default:
                    refuseRecord(type, offset, "at the top level");
            }
        }
    }

  private:
    void readHeader() {
        if (_in.atEnd()) {
            _in.fail("input is empty");
        }
        // The header is 17 bytes: this type byte and four Int32 values. The root id therefore sits
        // at offset 1, which the root errors report.
        const uint8_t type = _in.readByte();
        if (type != 0x00) {
            NrbfInput::failAt(
                0, fmt::format("not a record stream: it starts with 0x{:02X}, not a stream header", type));
        }
        _graph.rootId = _in.readInt32("the stream header");
        _in.readInt32("the stream header");  // header id: unused by readers
        const int32_t major = _in.readInt32("the stream header");
        const int32_t minor = _in.readInt32("the stream header");
        if (major != 1 || minor != 0) {
            NrbfInput::failAt(0, fmt::format("unsupported stream version {}.{}", major, minor));
        }
        if (_graph.rootId <= 0) {
            NrbfInput::failAt(1, fmt::format("root id {} is not a positive object id", _graph.rootId));
        }
    }

    void readLibrary(std::size_t offset) {
        const int32_t id = _in.readInt32("a library id");
        std::string name = _in.readString("a library name");
        if (id <= 0) {
            NrbfInput::failAt(offset, fmt::format("library id {} is not positive", id));
        }
        if (!_graph.libraries.emplace(id, std::move(name)).second) {
            NrbfInput::failAt(offset, fmt::format("library id {} is defined twice", id));
        }
    }

    // Only checks the id. The caller must add the object to the table itself, before another
    // record is read, or a duplicate could slip through.
    void claimObjectId(int32_t id, std::size_t offset, bool inMemberSlot) {
        // Objects at the top level are reference objects, which have positive ids; only values written
        // inside a member slot (enums, structs) carry negative ones.
        if (id == 0 || (!inMemberSlot && id < 0)) {
            NrbfInput::failAt(offset, fmt::format("object id {} is not valid here", id));
        }
        if (_graph.objects.contains(id)) {
            NrbfInput::failAt(offset, fmt::format("object id {} is defined twice", id));
        }
    }

    int32_t readStringRecord(std::size_t offset) {
        const int32_t id = _in.readInt32("a string id");
        std::string text = _in.readString("a string value");
        // Strings are reference objects wherever they stand, so false demands a positive id even
        // when the record fills a member slot.
        claimObjectId(id, offset, false);
        _graph.objects.emplace(id, std::move(text));
        return id;
    }

    static void checkUniqueNames(const NrbfClassInfo& info, std::size_t offset) {
        const auto refuse = [&](const std::string& name) {
            NrbfInput::failAt(offset, fmt::format("class '{}' names member '{}' twice", info.name, name));
        };
        // Record classes are small: comparing pairs beats building a set for them.
        if (info.members.size() <= 32) {
            // At the threshold of 32 members this makes at most 32 * 31 / 2 = 496 comparisons.
            for (std::size_t i = 0; i < info.members.size(); ++i) {
                for (std::size_t j = i + 1; j < info.members.size(); ++j) {
                    if (info.members[i].name == info.members[j].name) {
                        refuse(info.members[i].name);
                    }
                }
            }
            return;
        }
        std::unordered_set<std::string_view> names;
        for (const NrbfMemberInfo& member : info.members) {
            if (!names.insert(member.name).second) {
                refuse(member.name);
            }
        }
    }

    // The stream stores members column by column: every name, then every type byte, then the extra
    // type details. Hence the separate passes over the same vector.
    void readMembers(NrbfClassInfo& info, std::size_t offset) {
        const int32_t count = _in.readInt32("a member count");
        // Each member takes at least a one-byte name prefix and a type byte.
        if (count < 0 || static_cast<std::size_t>(count) > _in.remaining() / 2) {
            NrbfInput::failAt(
                offset, fmt::format("class '{}' claims {} members, which the {} remaining bytes cannot hold",
                                    info.name, count, _in.remaining()));
        }
        info.members.resize(static_cast<std::size_t>(count));
        for (NrbfMemberInfo& member : info.members) {
            member.name = _in.readString("a member name");
        }
        checkUniqueNames(info, offset);
        for (NrbfMemberInfo& member : info.members) {
            const std::size_t at = _in.offset();
            const uint8_t type = _in.readByte();
            if (type > static_cast<uint8_t>(BT::PrimitiveArray)) {
                NrbfInput::failAt(
                    at, fmt::format("binary type {} of member '{}' is not defined", type, member.name));
            }
            member.binaryType = static_cast<BT>(type);
        }
        // Only the types listed here carry details; for the others the stream holds no bytes, so
        // reading some would shift everything that follows.
        for (NrbfMemberInfo& member : info.members) {
            switch (member.binaryType) {
                case BT::Primitive:
                case BT::PrimitiveArray:
                    member.primitiveType = _in.readPrimitiveType(member.name);
                    break;
                case BT::SystemClass:
                    member.typeName = _in.readString("a member's class name");
                    break;
                case BT::Class: {
                    const std::size_t at = _in.offset();
                    member.typeName = _in.readString("a member's class name");
                    member.libraryId = _in.readInt32("a member's library id");
                    // The library may be defined later in the stream; checked at the end.
                    _typeLibraries.emplace_back(member.libraryId, at);
                    break;
                }
                default:
                    break;
            }
        }
    }

    // Reads a class record whose type byte is already consumed and returns its object id. `depth`
    // is 0 at the top level and grows by one per enclosing member slot, which bounds the recursion
    // through readMemberValue() and so the stack.
    int32_t readClassRecord(RT type, std::size_t offset, int depth) {
        if (depth > kNrbfMaxNesting) {
            NrbfInput::failAt(offset,
                              fmt::format("class records nest deeper than {} levels", kNrbfMaxNesting));
        }
        int32_t objectId = 0;
        std::size_t classIndex = 0;
        if (type == RT::ClassWithId) {
            objectId = _in.readInt32("an object id");
            const int32_t metadataId = _in.readInt32("a metadata id");
            // The lookup goes through an object, not a class id: if object 5 introduced a class, a
            // record with metadata id 5 repeats its layout without listing the members again.
            // Negative ids of values in slots work too, as does an enclosing object still being
            // read.
            const auto it = _classOfObject.find(metadataId);
            if (it == _classOfObject.end()) {
                NrbfInput::failAt(offset,
                                  fmt::format("ClassWithId uses the class of object {}, which no earlier "
                                              "record defines",
                                              metadataId));
            }
            classIndex = it->second;
        } else {
            NrbfClassInfo info;
            objectId = _in.readInt32("an object id");
            info.name = _in.readString("a class name");
            readMembers(info, offset);
            // System classes carry no library id. Here the library must already be known, unlike
            // those named by member types.
            if (type == RT::ClassWithMembersAndTypes) {
                info.libraryId = _in.readInt32("a library id");
                if (!_graph.libraries.contains(info.libraryId)) {
                    NrbfInput::failAt(offset,
                                      fmt::format("class '{}' belongs to library id {}, which no earlier "
                                                  "BinaryLibrary record defines",
                                                  info.name, info.libraryId));
                }
            }
            classIndex = _graph.classes.size();
            _graph.classes.push_back(std::move(info));
        }
        claimObjectId(objectId, offset, depth > 0);
        // Both entries are made before any member is read, so a nested record that repeats this id
        // is caught as a duplicate, and one that reuses this class finds it.
        _classOfObject.emplace(objectId, classIndex);
        _graph.objects.emplace(objectId, NrbfClassObject{objectId, classIndex, {}});

        // No reserve: a ClassWithId record can claim a large class in a few bytes, while every value
        // read takes at least one byte of input.
        std::vector<NrbfMemberValue> values;
        const std::size_t count = _graph.classes[classIndex].members.size();
        for (std::size_t i = 0; i < count; ++i) {
            values.push_back(readMemberValue(classIndex, i, depth));
        }
        // The object is looked up again because nested records insert into the table in the
        // meantime. The entry is still this class object, since no id can be claimed twice.
        std::get<NrbfClassObject>(_graph.objects.at(objectId)).values = std::move(values);
        return objectId;
    }

    std::string slotName(std::size_t classIndex, std::size_t memberIndex) const {
        const NrbfClassInfo& info = _graph.classes[classIndex];
        const NrbfMemberInfo& member = info.members[memberIndex];
        return fmt::format("member '{}' ({}) of class '{}'", member.name,
                           nrbfBinaryTypeName(member.binaryType), info.name);
    }

    // Reads one slot and returns a plain value, a null or an id into the object table. The
    // member's declared binary type decides which records may stand here; those that do not match
    // leave the switch and are refused.
    NrbfMemberValue readMemberValue(std::size_t classIndex, std::size_t memberIndex, int depth) {
        // Copied: nested records append to the class table while this slot is read.
        const BT binaryType = _graph.classes[classIndex].members[memberIndex].binaryType;
        // Primitive values have no record byte in front; the type came from the class description.
        if (binaryType == BT::Primitive) {
            return _in.readPrimitive(_graph.classes[classIndex].members[memberIndex].primitiveType);
        }
        // A library record may precede the actual value, so the loop reads on until a value is
        // returned or refused.
        for (;;) {
            const std::size_t offset = _in.offset();
            const uint8_t type = _in.readByte();
            switch (static_cast<RT>(type)) {
                case RT::BinaryLibrary:
                    readLibrary(offset);
                    continue;
                case RT::ObjectNull:
                    // Null fits every non-primitive slot, and is the one value an array member can
                    // hold.
                    return NrbfNull{};
                case RT::MemberReference: {
                    const int32_t id = _in.readInt32("a referenced id");
                    if (id <= 0) {
                        NrbfInput::failAt(
                            offset, fmt::format("{} refers to id {}; only positive ids can be referenced",
                                                slotName(classIndex, memberIndex), id));
                    }
                    // Cannot be resolved yet: the target may come later, or be an object whose
                    // members are still being read.
                    _references.push_back({id, offset, refTargetFor(binaryType)});
                    return NrbfObjectRef{id};
                }
                case RT::BinaryObjectString:
                    if (binaryType == BT::String || binaryType == BT::Object) {
                        return NrbfObjectRef{readStringRecord(offset)};
                    }
                    break;
                case RT::MemberPrimitiveTyped:
                    if (binaryType == BT::Object) {
                        return _in.readPrimitive(_in.readPrimitiveType());
                    }
                    break;
                case RT::ClassWithId:
                case RT::SystemClassWithMembersAndTypes:
                case RT::ClassWithMembersAndTypes:
                    if (binaryType == BT::Object || binaryType == BT::SystemClass ||
                        binaryType == BT::Class) {
                        return NrbfObjectRef{readClassRecord(static_cast<RT>(type), offset, depth + 1)};
                    }
                    break;
                default:
                    break;
            }
            refuseRecord(type, offset, "as the value of " + slotName(classIndex, memberIndex));
        }
    }

    // Picks the most telling message for a record that cannot be used. Unsupported kinds are named
    // as such wherever they appear; kinds the parser does read are reported with `where`. There is
    // no default label, so a byte that matches no enumerator goes on to the last message.
    [[noreturn]] void refuseRecord(uint8_t type, std::size_t offset, const std::string& where) const {
        switch (static_cast<RT>(type)) {
            case RT::BinaryArray:
            case RT::ArraySinglePrimitive:
            case RT::ArraySingleObject:
            case RT::ArraySingleString:
                NrbfInput::failAt(offset, fmt::format("array record 0x{:02X} is not supported", type));
            case RT::ObjectNullMultiple256:
            case RT::ObjectNullMultiple:
                NrbfInput::failAt(offset, fmt::format("null run record 0x{:02X} outside an array", type));
            case RT::MethodCall:
            case RT::MethodReturn:
                NrbfInput::failAt(offset, fmt::format("remoting record 0x{:02X} is not supported", type));
            case RT::SystemClassWithMembers:
            case RT::ClassWithMembers:
                NrbfInput::failAt(
                    offset, fmt::format("class record 0x{:02X} without member types is not supported", type));
            case RT::SerializedStreamHeader:
            case RT::ClassWithId:
            case RT::SystemClassWithMembersAndTypes:
            case RT::ClassWithMembersAndTypes:
            case RT::BinaryObjectString:
            case RT::MemberPrimitiveTyped:
            case RT::MemberReference:
            case RT::ObjectNull:
            case RT::MessageEnd:
            case RT::BinaryLibrary:
                NrbfInput::failAt(offset, fmt::format("record 0x{:02X} cannot stand {}", type, where));
        }
        NrbfInput::failAt(offset, fmt::format("unknown record type 0x{:02X}", type));
    }

    // Runs after the last record, when every object and library is known, so definition order does
    // not matter for these checks.
    void finish() {
        _graph.endOffset = _in.offset();
        for (const PendingReference& ref : _references) {
            const auto it = _graph.objects.find(ref.id);
            if (it == _graph.objects.end()) {
                NrbfInput::failAt(
                    ref.offset,
                    fmt::format("reference to object {}, which the stream never defines", ref.id));
            }
            const bool isString = std::holds_alternative<std::string>(it->second);
            // Table entries are strings or class objects, so `!isString` means a class. If id 7
            // names a string, a String or Object member may refer to it but a SystemClass member
            // may not. The Array target matches nothing, as no array is ever stored.
            const bool fits = ref.target == RefTarget::Any || (ref.target == RefTarget::String && isString) ||
                              (ref.target == RefTarget::Class && !isString);
            if (!fits) {
                NrbfInput::failAt(ref.offset,
                                  fmt::format("reference to object {}, whose kind the member's type "
                                              "cannot hold",
                                              ref.id));
            }
        }
        for (const auto& [libraryId, offset] : _typeLibraries) {
            if (!_graph.libraries.contains(libraryId)) {
                NrbfInput::failAt(offset,
                                  fmt::format("member type refers to library id {}, which the stream never "
                                              "defines",
                                              libraryId));
            }
        }
        if (!_graph.objects.contains(_graph.rootId)) {
            NrbfInput::failAt(1, fmt::format("the root object {} is not in the stream", _graph.rootId));
        }
    }

    NrbfInput _in;
    NrbfGraph _graph;
    std::unordered_map<int32_t, std::size_t> _classOfObject;  // object id -> class, for ClassWithId
    std::vector<PendingReference> _references;
    std::vector<std::pair<int32_t, std::size_t>> _typeLibraries;  // library id, offset
};

}  // namespace

// A failure leaves by exception, so the caller gets a complete, checked graph or none. `bytes` is
// viewed during the call, not copied, and must stay valid until it returns.
NrbfGraph nrbfParse(std::span<const uint8_t> bytes) {
    return Parser(bytes).run();
}

}  // namespace base
