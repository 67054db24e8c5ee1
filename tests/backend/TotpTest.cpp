// The operators' second factor against the published test vectors: RFC 6238's table for all three
// hashes, RFC 4226's truncation through it, and RFC 4648's base32 examples.
#include <gtest/gtest.h>

#include "backend/console/Totp.h"

namespace backend::console {
namespace {

TEST(Totp, TheRfcTestVectors) {
    const std::string sha1Key = "12345678901234567890";
    const std::string sha256Key = "12345678901234567890123456789012";
    const std::string sha512Key = "1234567890123456789012345678901234567890123456789012345678901234";
    struct Vector {
        std::int64_t time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    for (const Vector& v : {Vector{59, "94287082", "46119246", "90693936"},
                            Vector{1111111109, "07081804", "68084774", "25091201"},
                            Vector{1111111111, "14050471", "67062674", "99943326"},
                            Vector{1234567890, "89005924", "91819424", "93441116"},
                            Vector{2000000000, "69279037", "90698825", "38618901"},
                            Vector{20000000000, "65353130", "77737706", "47863826"}}) {
        SCOPED_TRACE(v.time);
        EXPECT_EQ(totpCode(sha1Key, v.time, 8, TotpHash::Sha1), v.sha1);
        EXPECT_EQ(totpCode(sha256Key, v.time, 8, TotpHash::Sha256), v.sha256);
        EXPECT_EQ(totpCode(sha512Key, v.time, 8, TotpHash::Sha512), v.sha512);
        // Six digits, as authenticator apps show: the last six of the eight.
        EXPECT_EQ(totpCode(sha1Key, v.time), std::string(v.sha1).substr(2));
    }
}

TEST(Totp, ACodeMatchesItsStepWithinTheWindowOnly) {
    const std::string key = "12345678901234567890";
    const std::string code = "287082";  // step 1 (t = 30..59)
    EXPECT_EQ(totpStepOf(key, code, 59), 1);
    EXPECT_EQ(totpStepOf(key, code, 89), 1);  // one step late
    EXPECT_EQ(totpStepOf(key, code, 5), 1);   // one step early
    EXPECT_FALSE(totpStepOf(key, code, 90));
    for (const char* wrong : {"287083", "28708", "2870822", "28708a", " 287082", ""})
        EXPECT_FALSE(totpStepOf(key, wrong, 59)) << wrong;
    EXPECT_FALSE(totpStepOf("another key of twenty", code, 59));
}

TEST(Totp, Base32AsRfc4648) {
    for (const auto& [plain, encoded] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"f", "MY"}, {"fo", "MZXQ"}, {"foo", "MZXW6"}, {"foob", "MZXW6YQ"},
             {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"}}) {
        EXPECT_EQ(base32Encode(plain), encoded);
        EXPECT_EQ(base32Decode(encoded), plain);
    }
    EXPECT_EQ(base32Decode("mzxw 6ytb oi======"), "foobar");
    EXPECT_FALSE(base32Decode("MZXW1"));  // 1 is not in the alphabet
}

}  // namespace
}  // namespace backend::console
