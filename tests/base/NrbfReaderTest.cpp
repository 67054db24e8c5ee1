/*
 * Checks which record streams base::nrbfRead and base::nrbfParse accept and which they refuse.
 * Accepted streams are decoded and compared through expectSameValues, while refused ones go
 * through refusal, which hands back the error text for a substring match. Most broken inputs are
 * the valid demo stream with a few bytes replaced, so that each holds one defect and the message
 * shows which check caught it. Layouts too different for that are built with NrbfStreamBuilder,
 * often starting from demoClass.
 */
#include "base/NrbfReader.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NrbfExample.h"
#include "NrbfPlayerRecord.h"
#include "NrbfStreamBuilder.h"
#include "base/NrbfParser.h"
#include "base/NrbfWriter.h"

namespace {

using base::DateTime;
using base::DateTimeKind;
using base::NrbfClassDecl;
using base::NrbfMemberKind;
using base::NrbfValue;
using test::NrbfStreamBuilder;
using testing::HasSubstr;

// The message of the NrbfError that reading `bytes` as `decl` raises; fails the test when none is raised.
std::string refusal(const std::vector<uint8_t>& bytes, const NrbfClassDecl& decl = test::demoDecl()) {
    try {
        base::nrbfRead(bytes, decl);
    } catch (const base::NrbfError& e) {
        return e.what();
    }
    // A non-fatal failure lets the loops over cases carry on with the next one. An exception of
    // another type is not caught and ends the test.
    ADD_FAILURE() << "stream was accepted";
    return {};
}

// Replaces `erase` bytes at `offset` with `insert`, working on its own copy so that the shared
// demo stream stays intact. An erase count of 0 only inserts. Replacing one byte with six moves
// everything behind it by five. The range offset + erase must lie within the input.
std::vector<uint8_t> splice(std::vector<uint8_t> bytes, std::size_t offset, std::size_t erase,
                            std::vector<uint8_t> insert) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                bytes.begin() + static_cast<std::ptrdiff_t>(offset + erase));
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offset), insert.begin(), insert.end());
    return bytes;
}

// Value by value, with DateTime compared with its kind and floats by their bits.
void expectSameValues(const std::vector<NrbfValue>& actual, const std::vector<NrbfValue>& expected) {
    // A fatal assertion leaves only this helper, so the calling test continues with its next
    // statement.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Must come before the std::get calls below, which throw when the variant holds another
        // alternative.
        ASSERT_EQ(actual[i].index(), expected[i].index()) << "member " << i;
        if (const auto* time = std::get_if<DateTime>(&expected[i])) {
            EXPECT_EQ(std::get<DateTime>(actual[i]).ToBinary(), time->ToBinary()) << "member " << i;
        } else if (const auto* number = std::get_if<float>(&expected[i])) {
            // Plain comparison would take 0.0f and -0.0f as equal, though their bits are
            // 0x00000000 and 0x80000000, and would never match a NaN with itself.
            EXPECT_EQ(std::bit_cast<uint32_t>(std::get<float>(actual[i])), std::bit_cast<uint32_t>(*number))
                << "member " << i;
        } else {
            EXPECT_EQ(actual[i], expected[i]) << "member " << i;
        }
    }
}

// Header, library 2 "DemoLib" and a root class record of `members` (name, binary type, additional
// info bytes), ready for the member values.
NrbfStreamBuilder demoClass(
    const std::string& className,
    const std::vector<std::tuple<std::string, uint8_t, std::vector<uint8_t>>>& members) {
    // The class record takes object id 1 because header() names 1 as the root by default.
    NrbfStreamBuilder s;
    s.header()
        .library(2, "DemoLib")
        .byte(0x05)
        .int32(1)
        .text(className)
        .int32(static_cast<int32_t>(members.size()));
    // Three passes over the members, because the format stores all names first, then all binary
    // types, then all additional info. Writing each member's parts together would give an
    // unreadable record.
    for (const auto& [name, type, info] : members) {
        s.text(name);
    }
    for (const auto& [name, type, info] : members) {
        s.byte(type);
    }
    // Types without additional info, such as 0x01 for strings, pass an empty vector and add
    // nothing here.
    for (const auto& [name, type, info] : members) {
        for (const uint8_t b : info) {
            s.byte(b);
        }
    }
    // Ends the metadata with the id of the library written above. The builder is returned by
    // value, and the caller has to append one value for each member, in the order of `members`,
    // and then end().
    return s.int32(2);
}

// Additional info for binary type 0x04, a class from a library: the class name, then the library
// id widened to four bytes, so 2 becomes 02 00 00 00.
std::vector<uint8_t> classTypeInfo(const std::string& name, uint8_t library) {
    NrbfStreamBuilder s;
    s.text(name).int32(library);
    return s.get();
}

TEST(NrbfReader, ReadsTheAnnotatedExample) {
    expectSameValues(base::nrbfRead(test::demoStream(), test::demoDecl()), test::demoValues());
}

TEST(NrbfReader, RoundTripsASeventeenMemberRecord) {
    const NrbfClassDecl& decl = test::playerRecordDecl();
    // Values are matched to the declaration by position, 17 in each record. The first record has
    // multi-byte UTF-8, a fraction of a second and a null string. The second has the Int32 limits,
    // the ends of the DateTime range and a 300-byte string, whose length needs a two-byte prefix
    // (AC 02).
    const std::vector<std::vector<NrbfValue>> records = {
        {std::string("uid-\xC3\xA9\xF0\x9F\x98\x80"), 1500, 20, -300, 15,
         DateTime::FromParts(2024, 5, 6, 7, 8, 9, DateTimeKind::Local).AddSeconds(0.1234567),
         DateTime::FromParts(2024, 5, 6, 8, 8, 9, DateTimeKind::Local),
         std::string("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"), false,
         std::string("AB12CD"), std::monostate{}, 40, 75, 2, 1, 1.5f, 250},
        {std::monostate{}, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0, -1,
         DateTime::MinValue(), DateTime::MaxValue(DateTimeKind::Utc), std::string(), true,
         std::string(300, 'z'), std::string(""), 0, 0, 0, 0, 1.1f, 0},
    };
    for (const auto& values : records) {
        const auto bytes = base::nrbfWrite(decl, values);
        expectSameValues(base::nrbfRead(bytes, decl), values);
        NrbfClassDecl bare = decl;
        bare.libraryName = "Rewards";  // the bare name matches the full display name
        expectSameValues(base::nrbfRead(bytes, bare), values);
    }
}

TEST(NrbfReader, AcceptsOtherLayoutsOfTheSameObject) {
    // Members in another order, one the declaration does not know, libraries before and between
    // records and inside a member slot, the full library display name, a string shared through a
    // reference to an earlier string, a non-zero Boolean byte, and stale bytes after MessageEnd.
    const std::string text = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80";
    NrbfStreamBuilder s;
    s.header()
        .library(5, "Unrelated")
        .library(2, "DemoLib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null")
        .byte(0x05)
        .int32(1)
        .text("Demo")
        .int32(8);
    for (const char* name : {"Note", "Extra", "E", "D", "F", "Ok", "Count", "Name"}) {
        s.text(name);
    }
    // Eight binary types in the order of the names above, then the additional info for those that
    // need it. Note and Name are strings (0x01) and have none. Extra, D, F, Ok and Count are
    // primitives (0x00) and give one type code each, and E (0x04) gives a class name and library
    // id.
    s.bytes({0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01})
        .byte(0x09)  // Extra: Int64
        .text("DemoLib.Kind")
        .int32(2)
        .bytes({0x0D, 0x0B, 0x01, 0x08})
        .int32(2)
        .string(3, text)  // Note
        .uint64(12345)    // Extra
        .library(8, "Elsewhere")
        .enumRecord(-4, "DemoLib.Kind", 2, 3)  // E
        .uint64(0x48DC0B3F7ABFC080u)           // D
        .int32(std::bit_cast<int32_t>(745.01f))
        .byte(0x02)    // Ok
        .int32(-7)     // Count
        .reference(3)  // Name: the same string as Note
        .library(9, "Late")
        .end()
        .bytes({0xDE, 0xAD});
    // The result is in declaration order: Name, Count, Ok, F, D, E, Note. D's raw word
    // 0x48DC0B3F7ABFC080 splits into the top bits 01 for Utc and 638397614450000000 ticks.
    const auto values = base::nrbfRead(s.get(), test::demoDecl());
    expectSameValues(values,
                     {text, -7, true, 745.01f, DateTime(638397614450000000, DateTimeKind::Utc), 3, text});
    // The end offset lies just behind the end record, so the two trailing bytes are not counted.
    EXPECT_EQ(base::nrbfParse(s.get()).endOffset, s.get().size() - 2);
}

// Label refers to string 5 before that string has been read, so a reference can't be resolved at
// the point where it stands. The second enum record has no class description of its own and
// depends on the record with id -3 coming first.
TEST(NrbfReader, FollowsForwardReferencesAndReusedEnumMetadata) {
    const NrbfClassDecl decl{"Pair",
                             "DemoLib",
                             {{"First", NrbfMemberKind::Enum, "DemoLib.Kind"},
                              {"Second", NrbfMemberKind::Enum, "DemoLib.Kind"},
                              {"Label", NrbfMemberKind::String, ""}}};
    auto s = demoClass("Pair", {{"First", 0x04, classTypeInfo("DemoLib.Kind", 2)},
                                {"Second", 0x04, classTypeInfo("DemoLib.Kind", 2)},
                                {"Label", 0x01, {}}});
    s.enumRecord(-3, "DemoLib.Kind", 2, 1)
        .enumWithId(-4, -3, 2)  // metadata of the first value, by its negative id
        .reference(5)           // written after the root object
        .string(5, "later")
        .end();
    expectSameValues(base::nrbfRead(s.get(), decl), {1, 2, std::string("later")});
}

TEST(NrbfReader, AcceptsValuesInObjectTypedSlots) {
    // A boxed enum is a top-level record with a positive id; a primitive carries its type; a string
    // with a non-minimal length prefix.
    const NrbfClassDecl decl{"Boxed",
                             "DemoLib",
                             {{"E", NrbfMemberKind::Enum, "DemoLib.Kind"},
                              {"N", NrbfMemberKind::Int32, ""},
                              {"S", NrbfMemberKind::String, ""}}};
    // Binary type 0x02 declares a slot of type Object with no additional info, so the type of each
    // value has to come from the value's own record.
    auto s = demoClass("Boxed", {{"E", 0x02, {}}, {"N", 0x02, {}}, {"S", 0x02, {}}});
    // In order: E refers to object 6, which follows the root. N is a typed primitive (08) of type
    // Int32 (08) with value 42. S is string 7, whose prefix 82 00 decodes to 2 + (0 << 7) = 2
    // bytes, "ab".
    s.reference(6).bytes({0x08, 0x08}).int32(42).byte(0x06).int32(7).bytes({0x82, 0x00, 'a', 'b'});
    s.enumRecord(6, "DemoLib.Kind", 2, 9).end();
    expectSameValues(base::nrbfRead(s.get(), decl), {9, 42, std::string("ab")});
}

TEST(NrbfReader, RefusesEveryTruncation) {
    const auto& stream = test::demoStream();
    // Runs from the empty input to one byte short of the full stream. A cut exactly between two
    // records must fail as well, since the end record is then absent.
    for (std::size_t length = 0; length < stream.size(); ++length) {
        const std::vector<uint8_t> prefix(stream.begin(),
                                          stream.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(base::nrbfParse(prefix), base::NrbfError) << "length " << length;
    }
}

TEST(NrbfReader, RefusesBrokenStreams) {
    const auto& demo = test::demoStream();
    // Overwrites in place, so the length of the stream and the offsets of all later fields stay
    // the same. Cases that change a field's size call splice directly.
    const auto set = [&](std::size_t offset, std::vector<uint8_t> bytes) {
        return splice(demo, offset, bytes.size(), bytes);
    };
    // `message` is the part of the error text that identifies the check, so a stream refused for
    // some other reason still fails its case.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Offsets into the demo stream: 0x01 root id, 0x16 length prefix of the library name, 0x1E
    // class record, 0x28 member count, 0x45 first binary type, 0x4C Count's primitive type, 0x65
    // the 8-byte string record for Name, 0x76 the DateTime, 0x7E the 40-byte enum record, 0xA6 the
    // value of Note, 0xA7 the end record. A change to the demo stream's layout means working these
    // out again.
    const std::vector<Case> cases = {
        {"empty input", {}, "input is empty"},
        {"no stream header", set(0x00, {0x01}), "not a record stream"},
        {"version 2.0", set(0x09, {0x02}), "unsupported stream version 2.0"},
        {"root id 0", set(0x01, {0, 0, 0, 0}), "root id 0"},
        {"root never written", set(0x01, {0x09}), "root object 9 is not in the stream"},
        {"unknown record type", set(0xA7, {0x12}), "unknown record type 0x12"},
        {"remoting record", set(0xA7, {0x15}), "remoting record 0x15"},
        {"second header", set(0xA7, {0x00}), "cannot stand at the top level"},
        {"class record without types", set(0xA7, {0x03}), "without member types"},
        {"array in a member slot", set(0xA6, {0x11}), "array record 0x11"},
        {"null run outside an array", set(0xA6, {0x0D}), "null run record 0x0D"},
        {"length prefix of six bytes", splice(demo, 0x16, 1, {0x87, 0x80, 0x80, 0x80, 0x80, 0x00}),
         "longer than five bytes"},
        {"length prefix beyond 2^31-1", splice(demo, 0x16, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
         "exceeds 2^31-1"},
        {"string beyond the input", set(0x6A, {0x7F}), "claims 127 bytes but only 61 remain"},
        {"invalid UTF-8", set(0x6B, {0xC3, 0x28}), "not valid UTF-8"},
        {"duplicate object id", set(0x66, {0x01}), "object id 1 is defined twice"},
        {"duplicate library id", splice(demo, 0x1E, 0, {0x0C, 0x02, 0, 0, 0, 0x01, 'X'}),
         "library id 2 is defined twice"},
        {"class of an undefined library", set(0x61, {0x09}), "no earlier BinaryLibrary record"},
        {"member type of an undefined library", set(0x5D, {0x09}),
         "library id 9, which the stream never defines"},
        {"reference to a missing object", splice(demo, 0x65, 8, {0x09, 0x63, 0, 0, 0}),
         "reference to object 99, which the stream never defines"},
        {"reference to a negative id", splice(demo, 0x65, 8, {0x09, 0xFC, 0xFF, 0xFF, 0xFF}),
         "only positive ids"},
        {"string slot referring to a class object", splice(demo, 0x65, 8, {0x09, 0x01, 0, 0, 0}),
         "kind the member's type cannot hold"},
        {"typed primitive in a string slot", splice(demo, 0x65, 8, {0x08, 0x08, 5, 0, 0, 0}),
         "cannot stand as the value of member 'Name'"},
        {"class record in a string slot", set(0xA6, {0x05}), "cannot stand as the value of member 'Note'"},
        {"undefined primitive type", set(0x4C, {0x04}), "primitive type code 4"},
        {"String as a primitive type", set(0x4C, {0x12}), "cannot be the type of member 'Count'"},
        {"undefined binary type", set(0x45, {0x08}), "binary type 8"},
        {"negative member count", set(0x28, {0xFF, 0xFF, 0xFF, 0xFF}), "claims -1 members"},
        {"member count beyond the input", set(0x28, {0xFF, 0xFF, 0xFF, 0x7F}), "claims 2147483647 members"},
        {"member named twice", set(0x3D, {'F'}), "names member 'F' twice"},
        {"DateTime beyond 9999", set(0x76, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}),
         "beyond 9999-12-31"},
        {"ClassWithId without earlier metadata",
         splice(demo, 0x7E, 40, {0x01, 0xFC, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}),
         "class of object -16, which no earlier record defines"},
        {"top-level object with a negative id", set(0x1F, {0xFC, 0xFF, 0xFF, 0xFF}),
         "object id -4 is not valid here"},
        {"oversized input", std::vector<uint8_t>(base::kNrbfMaxInputSize + 1, 0), "exceeds the limit"},
    };
    // Examples: a length of 7F at 0x6A claims 127 bytes while 61 follow it. The prefix FF FF FF FF
    // 0F decodes to 2^32-1, above the limit of 2^31-1. The oversized input also has a root id of
    // 0, so its expected message shows that the size is checked first.
    for (const Case& c : cases) {
        EXPECT_THAT(refusal(c.bytes), HasSubstr(c.message)) << c.what;
    }
}

TEST(NrbfReader, RefusesMembersThatDoNotFitTheDeclaration) {
    const auto& demo = test::demoStream();
    // Each case gets a fresh copy of the demo declaration with one change, so cases can't affect
    // each other. The stream itself stays valid throughout.
    const auto with = [](auto change) {
        NrbfClassDecl decl = test::demoDecl();
        change(decl);
        return decl;
    };
    struct Case {
        const char* what;
        NrbfClassDecl decl;
        const char* message;
    };
    // Indexes into d.members follow the demo declaration: 0 Name, 1 Count, 2 Ok, 3 F, 4 D, 5 E, 6
    // Note.
    const std::vector<Case> cases = {
        {"another class", with([](NrbfClassDecl& d) { d.className = "Other"; }),
         "root object is of class 'Demo', not 'Other'"},
        {"another library", with([](NrbfClassDecl& d) { d.libraryName = "OtherLib"; }),
         "from library 'DemoLib'"},
        {"missing member", with([](NrbfClassDecl& d) {
             // The opposite of the Extra member accepted earlier: a stream may hold more than the
             // declaration asks for, but not less.
             d.members.push_back({"Gone", NrbfMemberKind::Int32, ""});
         }),
         "has no member 'Gone'"},
        {"Int32 read as a string", with([](NrbfClassDecl& d) { d.members[1].kind = NrbfMemberKind::String; }),
         "member 'Count' holds a value of type Int32, not a string"},
        {"string read as an Int32", with([](NrbfClassDecl& d) { d.members[0].kind = NrbfMemberKind::Int32; }),
         "member 'Name' holds a string, not an Int32"},
        {"Boolean read as a Single",
         with([](NrbfClassDecl& d) { d.members[2].kind = NrbfMemberKind::Single; }),
         "holds a value of type Boolean, not a Single"},
        {"Single read as an Int32", with([](NrbfClassDecl& d) { d.members[3].kind = NrbfMemberKind::Int32; }),
         "holds a value of type Single"},
        {"DateTime read as a Boolean",
         with([](NrbfClassDecl& d) { d.members[4].kind = NrbfMemberKind::Boolean; }),
         "holds a value of type DateTime"},
        {"enum of another type", with([](NrbfClassDecl& d) { d.members[5].enumTypeName = "DemoLib.Other"; }),
         "not a value of enum 'DemoLib.Other'"},
        {"enum read as an Int32", with([](NrbfClassDecl& d) { d.members[5].kind = NrbfMemberKind::Int32; }),
         "holds an object of class 'DemoLib.Kind'"},
        {"null read as an enum", with([](NrbfClassDecl& d) {
             // Note is null in the demo stream. A string member accepts that, but an enum has no
             // null value to return.
             d.members[6].kind = NrbfMemberKind::Enum;
             d.members[6].enumTypeName = "DemoLib.Kind";
         }),
         "member 'Note' holds null"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(refusal(demo, c.decl), HasSubstr(c.message)) << c.what;
    }

    // An enum record whose value is not a single Int32.
    const NrbfClassDecl decl{"Rec", "DemoLib", {{"E", NrbfMemberKind::Enum, "DemoLib.Kind"}}};
    auto s = demoClass("Rec", {{"E", 0x04, classTypeInfo("DemoLib.Kind", 2)}});
    // Class name and member name are as expected, but the value has type 0x09, Int64, and takes
    // eight bytes. An enum is read only from an Int32, even though the 1 stored here would fit.
    s.byte(0x05)
        .int32(-3)
        .text("DemoLib.Kind")
        .int32(1)
        .text("value__")
        .bytes({0x00, 0x09})
        .int32(2)
        .uint64(1)
        .end();
    EXPECT_THAT(refusal(s.get(), decl), HasSubstr("is not a single Int32 'value__'"));
}

TEST(NrbfReader, LimitsTheNestingOfClassRecords) {
    // A chain of value records, each in the slot of the one before.
    const auto chain = [](int depth) {
        // Node's single member is itself declared as a Node, so every record opens a slot for the
        // next.
        auto s = demoClass("Node", {{"next", 0x04, classTypeInfo("Node", 2)}});
        for (int i = 0; i < depth; ++i) {
            // Each record reuses the metadata of object 1, the root, under an id of its own. A
            // depth of 3 gives ids -2, -3 and -4, and the null after the loop fills the last slot.
            s.byte(0x01).int32(-2 - i).int32(1);
        }
        // The lambda's deduced return type drops the reference from get(), so the bytes are copied
        // before `s` goes away.
        return s.null().end().get();
    };
    const auto graph = base::nrbfParse(chain(base::kNrbfMaxNesting));
    // The extra object is the root, which does not count towards the limit. This depth and the
    // next one, which must throw, pin the limit from both sides.
    EXPECT_EQ(graph.objects.size(), static_cast<std::size_t>(base::kNrbfMaxNesting) + 1);
    EXPECT_THROW(base::nrbfParse(chain(base::kNrbfMaxNesting + 1)), base::NrbfError);
    // Refused at the limit, long before the stack would be at risk.
    EXPECT_THAT(refusal(chain(100000)), HasSubstr("nest deeper than"));
}

}  // namespace
