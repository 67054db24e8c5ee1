/*
 * Checks the bytes base::nrbfWrite produces and the input it refuses. One test compares a whole
 * stream with the annotated example. Another looks for single records inside the output and then
 * parses it again to see how the classes are shared. The last goes through values and declarations
 * that do not fit together, each of which must raise NrbfError.
 */
#include "base/NrbfWriter.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NrbfExample.h"
#include "base/NrbfParser.h"

namespace {

using base::NrbfClassDecl;
using base::NrbfMemberKind;
using base::NrbfValue;

bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(NrbfWriter, WritesTheAnnotatedExampleByteForByte) {
    EXPECT_EQ(base::nrbfWrite(test::demoDecl(), test::demoValues()), test::demoStream());
}

TEST(NrbfWriter, SecondValueOfAnEnumTypeReusesTheFirstRecordsMetadata) {
    // The string between the two Color members shows that metadata is reused by enum type, not
    // merely from the record just before. Shape is a different type and needs a full record.
    const NrbfClassDecl decl{"Rec",
                             "Lib",
                             {{"A", NrbfMemberKind::Enum, "Lib.Color"},
                              {"S", NrbfMemberKind::String, ""},
                              {"B", NrbfMemberKind::Enum, "Lib.Color"},
                              {"C", NrbfMemberKind::Enum, "Lib.Shape"}}};
    const std::string longText(200, 'x');
    const auto bytes = base::nrbfWrite(decl, {int32_t{1}, longText, int32_t{7}, int32_t{3}});

    // Ids: root 1, library 2, A -3, S 4, B -5 (metadata of -3), C -6 with a record of its own.
    EXPECT_TRUE(
        contains(bytes, {0x01, 0xFB, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(contains(bytes, {0x06, 0x04, 0x00, 0x00, 0x00, 0xC8, 0x01, 'x'}));  // 200 = C8 01
    const base::NrbfGraph graph = base::nrbfParse(bytes);
    // Four class records but three classes: Rec, Lib.Color and Lib.Shape. B shares index 1 with A,
    // which is checked last.
    ASSERT_EQ(graph.classes.size(), 3u);
    EXPECT_EQ(graph.classes[1].name, "Lib.Color");
    EXPECT_EQ(graph.classes[2].name, "Lib.Shape");
    const base::NrbfClassObject* b = graph.findClassObject(-5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->classIndex, 1u);
}

TEST(NrbfWriter, RefusesValuesThatDoNotFitTheDeclaration) {
    const NrbfClassDecl good{
        "Rec", "Lib", {{"S", NrbfMemberKind::String, ""}, {"N", NrbfMemberKind::Int32, ""}}};
    struct Case {
        const char* what;
        NrbfClassDecl decl;
        std::vector<NrbfValue> values;
    };
    // Each case is meant to break one rule. In "bool for Int32" the null string is allowed, so the
    // bool is the only thing left to refuse.
    const Case cases[] = {
        {"too few values", good, {std::string("a")}},
        {"string for Int32", good, {std::string("a"), std::string("1")}},
        {"Int32 for String", good, {int32_t{1}, int32_t{1}}},
        {"bool for Int32", good, {std::monostate{}, true}},
        {"invalid UTF-8", good, {std::string("\xC3\x28"), int32_t{1}}},
        {"float for DateTime", {"Rec", "Lib", {{"D", NrbfMemberKind::DateTime, ""}}}, {1.0f}},
        {"repeated member name",
         {"Rec", "Lib", {{"S", NrbfMemberKind::Int32, ""}, {"S", NrbfMemberKind::Int32, ""}}},
         {int32_t{1}, int32_t{2}}},
        {"enum without type name", {"Rec", "Lib", {{"E", NrbfMemberKind::Enum, ""}}}, {int32_t{1}}},
        {"no class name", {"", "Lib", {}}, {}},
        {"no library name", {"Rec", "", {}}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(base::nrbfWrite(c.decl, c.values), base::NrbfError) << c.what;
    }
    // The counterpart to the cases: the same declaration takes a null string and a negative
    // number, so the refusals above are not caused by `good` itself.
    EXPECT_NO_THROW(base::nrbfWrite(good, {std::monostate{}, int32_t{-1}}));
}

}  // namespace
