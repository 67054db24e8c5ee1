/*
 * Checks the base text helpers against exact expected results: UTF-8 decoding and counting, float
 * and integer formatting, and integer parsing. Most tests walk a table of inputs and use EXPECT
 * checks that stream a case's text or value, so one failing entry is named and the rest still run.
 * The tables lean on boundaries, such as the ends of the integer ranges and bytes just outside
 * well-formed UTF-8. The tests share no state and can run in any order.
 */
#include "base/Text.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

// Ill-formed input counts as if decoded with replacements: a cut-short but so far valid prefix is
// one unit, while a byte that can't start or continue a sequence is one by itself. So F0 9F 98
// gives 1, but ED A0 80 gives 3, because A0 may not follow ED.
TEST(Text, Utf16LengthCountsCodeUnits) {
    struct Case {
        std::string text;
        std::size_t units;
    };
    // A hex escape swallows every hex digit after it, so the literal is split before "a". The
    // embedded null needs the explicit length 3, or the string would end at "a".
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9t\xC3\xA9", 3},  // "été": two-byte sequences
        {"\xE2\x82\xAC", 1},       // U+20AC, three bytes
        {"\xF0\x9F\x98\x80", 2},   // U+1F600 needs a surrogate pair
        {"a\xF4\x8F\xBF\xBF", 3},  // U+10FFFF
        {"\x80", 1},               // stray continuation byte
        {"\xC0\xAF", 2},           // overlong '/': both bytes are ill-formed on their own
        {"\xED\xA0\x80", 3},       // encoded surrogate
        {"\xF0\x9F\x98", 1},       // cut short: one replacement for the whole prefix
        {"\xE2\x82"
         "a",
         2},                      // cut short, then a valid byte
        {"\xF5\x80\x80\x80", 4},  // beyond U+10FFFF
        {std::string("a\0b", 3), 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::utf16Length(c.text), c.units) << c.text;
    }
}

TEST(Text, Utf8Validation) {
    EXPECT_TRUE(base::isValidUtf8(""));
    EXPECT_TRUE(base::isValidUtf8("plain"));
    EXPECT_TRUE(base::isValidUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF"));
    // Each entry breaks one rule, several by the smallest step: E0 9F BF is an overlong form of
    // U+07FF, and F4 90 80 80 would be U+110000, one past the last code point.
    for (const char* bad : {"\x80", "a\xC3", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF",
                            "\xF4\x90\x80\x80", "\xFF", "\xC3\x28"}) {
        EXPECT_FALSE(base::isValidUtf8(bad)) << bad;
    }
    // The trailing "!" shows that one step consumes only the first sequence: 3 of the 4 bytes.
    const base::Utf8Step euro = base::decodeUtf8("\xE2\x82\xAC!");
    EXPECT_TRUE(euro.valid);
    EXPECT_EQ(euro.codePoint, U'\u20AC');
    EXPECT_EQ(euro.length, 3u);
}

TEST(Text, ShortestFloatRoundTripsWithoutNoise) {
    struct Case {
        float value;
        const char* text;
    };
    // Size alone doesn't select the notation: 16777216 is written out although the smaller 1e7
    // takes an exponent. On the small side, 0.0001 stays plain and 0.00001 switches.
    const Case cases[] = {
        {10000.0f, "10000"},
        {1.1f, "1.1"},
        {2.5f, "2.5"},
        {3.0f, "3"},
        {60.0f, "60"},
        {0.0f, "0"},
        {-0.0f, "-0"},
        {-1.5f, "-1.5"},
        {745.01f, "745.01"},
        {0.1f, "0.1"},
        {0.0001f, "0.0001"},
        {1234567.0f, "1234567"},
        {16777216.0f, "16777216"},
        {1e7f, "1E+07"},
        {1.5e8f, "1.5E+08"},
        {0.00001f, "1E-05"},
        {1.5e-5f, "1.5E-05"},
        {3.4028235e38f, "3.4028235E+38"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::shortestFloat(c.value), c.text) << c.text;
    }
    EXPECT_EQ(base::shortestFloat(std::numeric_limits<float>::quiet_NaN()), "NaN");
    EXPECT_EQ(base::shortestFloat(std::numeric_limits<float>::infinity()), "Infinity");
    EXPECT_EQ(base::shortestFloat(-std::numeric_limits<float>::infinity()), "-Infinity");

    // Whatever the notation, the text reads back as the same float.
    for (const float v : {1.1f, 0.3f, 123456.79f, 9.999999e-5f, 7.0e-45f, 1.0e20f, 33554432.0f}) {
        // The comparison is exact, so a text one digit too short fails; 7.0e-45f covers the
        // subnormal range.
        EXPECT_EQ(std::strtof(base::shortestFloat(v).c_str(), nullptr), v) << base::shortestFloat(v);
    }
}

TEST(Text, ParseInt32AcceptsDecimalWithSignAndSpaces) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading zeros must not count towards overflow, as the last case shows. The minimum is
    // written as a subtraction because 2147483648 doesn't fit a 32-bit int.
    for (const Case c :
         {Case{"0", 0}, Case{"42", 42}, Case{"+42", 42}, Case{"-42", -42}, Case{"  7\t", 7},
          Case{"\n\r\v\f-3 ", -3}, Case{"007", 7}, Case{"2147483647", 2147483647},
          Case{"-2147483648", -2147483647 - 1}, Case{"00000000000000002147483647", 2147483647}}) {
        // No case expects 99, so a parser that returns true without storing a result is caught.
        int32_t out = 99;
        EXPECT_TRUE(base::parseInt32(c.text, out)) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

TEST(Text, ParseInt32RefusesEverythingElse) {
    for (const char* text :
         {"", " ", "+", "-", "--1", "+-1", "- 1", "1 2", "1.0", "1e3", "0x10", "12a", "a12", "2147483648",
          "-2147483649", "99999999999999999999", "\xD9\xA3" /* Arabic-Indic 3 */,
          "\xC2\xA0"
          "1" /* no-break space */}) {
        int32_t out = 99;
        EXPECT_FALSE(base::parseInt32(text, out)) << text;
        // A refused text must leave the caller's value untouched, even when overflow shows up only
        // at the last digit.
        EXPECT_EQ(out, 99) << text;
    }
}

}  // namespace

TEST(Text, GroupedThousandsPutsACommaBetweenGroupsOfThree) {
    // The sign takes no place in a group, so -999 gets no comma. The int64 minimum has no positive
    // counterpart, so plain negation would overflow.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"},          {999, "999"},       {1000, "1,000"},
        {10055, "10,055"}, {-1000, "-1,000"},  {-999, "-999"},
        {1234567, "1,234,567"},
        {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(base::groupedThousands(value), text) << value;
}

TEST(Text, CodePointsAndCountsReadAsAPersonCountsThem) {
    EXPECT_EQ(base::codePointCount(""), 0u);
    EXPECT_EQ(base::codePointCount("secret"), 6u);
    // Twelve bytes, six code points; UTF-16 would need seven units.
    EXPECT_EQ(base::codePointCount("p\xC3\xA4ss\xE2\x82\xAC\xF0\x9F\x94\x91"), 6u);  // ä, €, a 4-byte key
    EXPECT_EQ(base::codePointCount("a\xFF"
                                   "b"),
              3u);  // an ill-formed byte counts once
    EXPECT_EQ(base::countOf(1, "payout", "payouts"), "1 payout");
    // Zero takes the plural; only 1 is shown with the singular.
    EXPECT_EQ(base::countOf(0, "payout", "payouts"), "0 payouts");
    EXPECT_EQ(base::countOf(2, "payout", "payouts"), "2 payouts");
}
