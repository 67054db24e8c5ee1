/*
 * Checks SHA-256 against known digests, both as uppercase hex and as raw bytes.
 */
#include "base/Sha256.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Sha256, KnownVectors) {
    struct Case {
        std::string input;
        const char* hex;
    };
    // The 56-byte input leaves no room for the padding in its 64-byte block and so needs a second
    // one. The million bytes fill 15625 blocks exactly.
    const Case cases[] = {
        {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
        {std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
        // Seal texts are UTF-8: "é" is hashed as its two bytes.
        {"\xC3\xA9", "4A99557E4033C3539DE2EB65472017CAD5F9557F7A0625A09F1C3F6E2BA69C4C"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::sha256HexUpper(c.input), c.hex) << c.input.substr(0, 60);
    }
    const auto digest = base::sha256("abc");
    // The raw digest must run in the same order as the hex text, BA first and AD last.
    EXPECT_EQ(digest[0], 0xBA);
    EXPECT_EQ(digest[31], 0xAD);
}

}  // namespace
