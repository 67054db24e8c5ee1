// Genuine streams of the format from public test data (see data/README), read through the record graph.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/NrbfParser.h"
#include "base/NrbfReader.h"

namespace {

using base::NrbfClassDecl;
using base::NrbfMemberKind;

// Loads the whole file as raw bytes. A missing file fails the EXPECT and yields an empty vector,
// so the caller goes on with no input. ADD_FAILURE stands in for a fatal assertion because ASSERT
// macros can't be used in a function that returns a value.
std::vector<uint8_t> fixture(const std::string& name) {
    const char* root = std::getenv("REWARDS_SOURCE_DIR");
    if (root == nullptr) {
        ADD_FAILURE() << "REWARDS_SOURCE_DIR is not set";
        return {};
    }
    std::ifstream file(std::string(root) + "/tests/base/data/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Turns a missing member, or one holding something other than a primitive, into an exception,
// which fails the running test with the member's name instead of dereferencing null. The result is
// a reference, not a copy, so keep the graph alive while using it.
const base::NrbfPrimitive& primitive(const base::NrbfGraph& graph, const base::NrbfClassObject& object,
                                     const char* name) {
    const base::NrbfMemberValue* value = graph.member(object, name);
    if (value == nullptr || !std::holds_alternative<base::NrbfPrimitive>(*value)) {
        throw std::runtime_error(std::string("no primitive member ") + name);
    }
    return std::get<base::NrbfPrimitive>(*value);
}

TEST(NrbfFixtures, PrimitivesOfEveryType) {
    const auto bytes = fixture("primitives.dat");
    // Fatal, because the offsets below only make sense for this exact file: 352 of its 3021 bytes
    // belong to the stream.
    ASSERT_EQ(bytes.size(), 3021u);
    const base::NrbfGraph graph = base::nrbfParse(bytes);
    EXPECT_EQ(graph.endOffset, 352u);  // MessageEnd at 351; the rest is stale file content
    EXPECT_EQ(graph.libraries.at(2), "Program, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null");
    const base::NrbfClassObject* root = graph.findClassObject(graph.rootId);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(graph.classOf(*root).name, "TestData.Primitives");
    EXPECT_EQ(graph.classOf(*root).members.size(), 14u);

    EXPECT_EQ(std::get<bool>(primitive(graph, *root, "bool_v")), true);
    EXPECT_EQ(std::get<uint8_t>(primitive(graph, *root, "byte_v")), 75);
    EXPECT_EQ(std::get<int8_t>(primitive(graph, *root, "sbyte_v")), -39);
    // 0x87DE is 34782 unsigned and has its top bit set, so as an int16_t it must come back as
    // -30754. The int_v check below covers the sign bit in the same way.
    EXPECT_EQ(std::get<int16_t>(primitive(graph, *root, "short_v")), static_cast<int16_t>(0x87DE));
    EXPECT_EQ(std::get<uint16_t>(primitive(graph, *root, "ushort_v")), 0xF1F1);
    EXPECT_EQ(std::get<int32_t>(primitive(graph, *root, "int_v")), static_cast<int32_t>(0x8799C863));
    EXPECT_EQ(std::get<uint32_t>(primitive(graph, *root, "uint_v")), 0xF359A473u);
    EXPECT_EQ(std::get<uint64_t>(primitive(graph, *root, "ulong_v")), 0xF21F4A1DE4C9B2CFu);
    EXPECT_EQ(std::get<float>(primitive(graph, *root, "float_v")), 745.01f);
    // Compared as text, since these 28 significant digits are more than a double can hold.
    EXPECT_EQ(std::get<base::NrbfDecimal>(primitive(graph, *root, "decimal_v")).text,
              "4310865659943.575646355933126");
    const auto& time = std::get<base::DateTime>(primitive(graph, *root, "datetime_v"));
    // The top two bits are binary 10, the Local kind, and the low 62 bits hold the time. Comparing
    // the whole word checks both at once.
    EXPECT_EQ(time.ToBinary(), 0x800000003C34EB12u);
    EXPECT_EQ(time.Kind(), base::DateTimeKind::Local);
    // Ticks are 100 ns units, so 0x13524DF2 = 324161010 ticks is about 32.4 seconds.
    EXPECT_EQ(std::get<base::NrbfTimeSpan>(primitive(graph, *root, "timespan_v")).ticks, 0x13524DF2);

    // Reading as a declared class picks members by name and checks their types.
    const NrbfClassDecl decl{"TestData.Primitives",
                             "Program",
                             {{"datetime_v", NrbfMemberKind::DateTime, ""},
                              {"float_v", NrbfMemberKind::Single, ""},
                              {"bool_v", NrbfMemberKind::Boolean, ""}}};
    // Results follow the order of the declaration, not of the stream, so values[0] is datetime_v.
    // The eleven members of the stream that the declaration leaves out are no obstacle.
    const auto values = base::nrbfRead(bytes, decl);
    EXPECT_EQ(std::get<base::DateTime>(values[0]).ToBinary(), 0x800000003C34EB12u);
    EXPECT_EQ(std::get<float>(values[1]), 745.01f);
    EXPECT_EQ(std::get<bool>(values[2]), true);

    NrbfClassDecl narrow = decl;
    // The stored 75 would fit an Int32, but the reader matches types exactly and does not widen.
    // The message has to name the member and both types.
    narrow.members.push_back({"byte_v", NrbfMemberKind::Int32, ""});
    try {
        base::nrbfRead(bytes, narrow);
        ADD_FAILURE() << "a Byte member was read as Int32";
    } catch (const base::NrbfError& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("member 'byte_v' holds a value of type Byte, not an Int32"));
    }
}

TEST(NrbfFixtures, EmptyStringIsNotNull) {
    const auto bytes = fixture("empty_string.dat");
    const base::NrbfGraph graph = base::nrbfParse(bytes);
    EXPECT_EQ(graph.endOffset, 158u);
    // One byte follows the end record, and both the parse and the read below accept it.
    EXPECT_EQ(bytes.size() - graph.endOffset, 1u);
    const NrbfClassDecl decl{
        "TestData.Entity",
        "Program",
        {{"entityName", NrbfMemberKind::String, ""}, {"level", NrbfMemberKind::Int32, ""}}};
    const auto values = base::nrbfRead(bytes, decl);
    // Variant equality compares the alternative before the content, so a null, which is held as
    // std::monostate, could not pass for a string here.
    EXPECT_EQ(values[0], base::NrbfValue(std::string()));
    EXPECT_EQ(values[1], base::NrbfValue(int32_t{1}));
    const base::NrbfClassObject* root = graph.findClassObject(graph.rootId);
    ASSERT_NE(root, nullptr);
    // The declaration above omits xp, so only the graph gives access to it.
    EXPECT_EQ(std::get<uint64_t>(primitive(graph, *root, "xp")), 2u);
}

TEST(NrbfFixtures, FontWithNestedEnumRecords) {
    const auto bytes = fixture("font-net481.bin");
    const base::NrbfGraph graph = base::nrbfParse(bytes);
    EXPECT_EQ(graph.endOffset, bytes.size());
    // Nested value records carry negative ids, and the graph finds them by those ids just as it
    // finds the root.
    const base::NrbfClassObject* style = graph.findClassObject(-4);
    const base::NrbfClassObject* unit = graph.findClassObject(-5);
    ASSERT_NE(style, nullptr);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(graph.classOf(*style).name, "System.Drawing.FontStyle");
    EXPECT_EQ(graph.classOf(*unit).name, "System.Drawing.GraphicsUnit");

    const NrbfClassDecl decl{"System.Drawing.Font",
                             "System.Drawing",
                             {{"Size", NrbfMemberKind::Single, ""},
                              {"Unit", NrbfMemberKind::Enum, "System.Drawing.GraphicsUnit"},
                              {"Name", NrbfMemberKind::String, ""},
                              {"Style", NrbfMemberKind::Enum, "System.Drawing.FontStyle"}}};
    // Each enum member is read only if its record's class matches the declared enum type name. The
    // value then arrives as a plain int32_t, as with 3 for Unit.
    const auto values = base::nrbfRead(bytes, decl);
    EXPECT_EQ(values[0], base::NrbfValue(10.0f));
    EXPECT_EQ(values[1], base::NrbfValue(int32_t{3}));
    EXPECT_EQ(values[2], base::NrbfValue(std::string("Microsoft Sans Serif")));
    EXPECT_EQ(values[3], base::NrbfValue(int32_t{0}));
}

}  // namespace
