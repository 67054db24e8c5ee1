#include "base/EmailFormat.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(EmailFormat, AcceptsAddressesOfThePattern) {
    const std::vector<std::string> cases = {
        "john.doe@example.com",
        "JOHN.DOE@EXAMPLE.COM",
        "a@b.c",
        "first+tag@sub.domain.example.org",
        "o'brien!#$%&*/=?^_`{|}~-@example.com",
        "user@my-host.example.com.",        // trailing dot of a fully qualified name
        "user@host_1.a~b.example",          // '_' and '~' inside a label
        "user@123.example.com",             // digits in an inner label
        "\"john doe\"@example.com",         // quoted local part with a space
        "\"quote\\\"inside\"@example.com",  // escaped quote
        "\"a\r\n b\"@example.com",          // folding white space
        "\xC3\xA9l\xC3\xA8ve@\xC3\xA9"
        "cole.fr",                                                                     // élève@école.fr
        "\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE5\xAD\x90.\xE5\xB9\xBF\xE5\x91\x8A",  // CJK throughout
        std::string(64, 'x') + "@" + std::string(63, 'a') + "." + std::string(63, 'b') + ".com",
    };
    for (const std::string& text : cases) {
        EXPECT_TRUE(base::isValidEmail(text)) << text;
    }
}

TEST(EmailFormat, RefusesEverythingElse) {
    const std::vector<std::string> cases = {
        "",
        "john.doe.example.com",   // no "@"
        "john@",                  // no domain
        "@example.com",           // no local part
        "john@example",           // a single label has no dot after it
        "john@example.123",       // last label all digits
        "john@example.c0m1",      // last label ends with a digit
        "john@-example.com",      // label starts with '-'
        "john..doe@example.com",  // empty run between dots
        ".john@example.com",
        "john doe@example.com",  // space outside quotes
        "john@exa mple.com",
        "john@example.com\n",  // a trailing newline is not the end
        "\njohn@example.com",
        "john@@example.com",
        "\"unterminated@example.com",
        "john@example.com..",
        "a@b.c\xF0\x9F\x98\x80",  // U+1F600 lies outside the allowed ranges
        "john@ex\xFF"
        "ample.com",  // invalid UTF-8
        std::string("john\0@example.com", 17),
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(base::isValidEmail(text)) << text;
    }
}

TEST(EmailFormat, HostileInputEndsWithFalse) {
    // Labels that may be split in many ways, then a character that fails the whole match: without a
    // work budget this backtracks for a very long time.
    std::string text = "a@";
    for (int i = 0; i < 200; ++i) {
        text += "a.a-";
    }
    text += "!";
    EXPECT_FALSE(base::isValidEmail(text));

    std::string quoted = "\"";
    for (int i = 0; i < 20000; ++i) {
        quoted += " \t";
    }
    EXPECT_FALSE(base::isValidEmail(quoted));
}

TEST(EmailFormat, ConcurrentChecksAgree) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 300; ++i) {
                if (!base::isValidEmail("player" + std::to_string(i) + "@example.com") ||
                    base::isValidEmail("player" + std::to_string(i) + "@example.123")) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
