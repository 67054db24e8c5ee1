// One-line text editing over UTF-8: caret and selection on character boundaries, and masking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/TextEditing.h"

namespace {

using engine::TextEdit;

// Drives TextEdit through calls that mirror key presses, then checks the free functions that
// clean, mask and count text. Steps within a test build on the text and caret left by the previous
// ones, so their order matters. Caret positions are byte offsets: two steps left from the end of
// "aé€" pass three and two bytes and stop at 1.
TEST(TextEditTest, EditsWholeCharactersOfMultiByteText) {
    // "é" is two bytes, "€" three, "😀" four.
    TextEdit e("aé€😀");
    e.Backspace();
    EXPECT_EQ(e.text(), "aé€");
    e.Left(false);
    e.Left(false);
    EXPECT_EQ(e.caret(), 1u);
    e.Insert("ß");
    EXPECT_EQ(e.text(), "aßé€");
    e.Delete();
    EXPECT_EQ(e.text(), "aß€");
    e.MoveTo(2, false);  // inside "ß": moved back to its start
    EXPECT_EQ(e.caret(), 1u);
    e.Home(false);
    e.Backspace();
    EXPECT_EQ(e.text(), "aß€") << "nothing before the first character";
    e.End(false);
    e.Delete();
    EXPECT_EQ(e.text(), "aß€") << "nothing after the last one";
}

TEST(TextEditTest, SelectionIsReplacedCutAndCollapsedLikeADesktopField) {
    TextEdit e("hello world");
    e.Home(false);
    // Stops at the end of the word, before the space, so the replacement below keeps the gap.
    e.WordRight(true);
    EXPECT_EQ(e.Selected(), "hello");
    e.Insert("HELLO");
    EXPECT_EQ(e.text(), "HELLO world");
    e.End(false);
    e.WordLeft(true);
    EXPECT_EQ(e.Cut(), "world");
    EXPECT_EQ(e.text(), "HELLO ");
    e.SelectAll();
    e.Left(false);
    EXPECT_EQ(e.caret(), 0u) << "Left over a selection lands on its start";
    EXPECT_FALSE(e.HasSelection());
    e.SelectAll();
    e.Right(false);
    EXPECT_EQ(e.caret(), e.text().size());
    // From the end of "HELLO " two extending steps select "O "; Backspace then removes just that
    // selection and no further character.
    e.Left(true);
    e.Left(true);
    EXPECT_EQ(e.Selected(), "O ");
    EXPECT_TRUE(e.Backspace());
    EXPECT_EQ(e.text(), "HELL");
}

TEST(TextEditTest, TypedAndPastedTextIsCleanedToOneLineOfValidUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"two\nlines\r\n", "twolines"},
        {"tab\there", "tabhere"},
        {"bad \xff\xfe bytes", "bad  bytes"},
        {"cut \xe2\x82", "cut "},          // a sequence missing its last byte
        {"over\xc0\xaflong", "overlong"},  // an overlong "/"
        {"sur\xed\xa0\x80rogate", "surrogate"},
        {"c1\xc2\x85", "c1"},  // NEL
        {"é€😀", "é€😀"},
    };
    // Rejected bytes vanish without a substitute, which is why "bad  bytes" keeps both of its
    // spaces.
    for (const auto& c : cases)
        EXPECT_EQ(engine::CleanLine(c.in), c.out) << c.in;
    TextEdit e("ab");
    EXPECT_FALSE(e.Insert("\n")) << "nothing left to insert changes nothing";
    e.SelectAll();
    // The cleaned input is empty, yet the call returns true because removing the selection changed
    // the text.
    EXPECT_TRUE(e.Insert("\n")) << "the selection is still replaced";
    EXPECT_EQ(e.text(), "");
}

TEST(TextEditTest, MasksOneMarkPerCharacter) {
    EXPECT_EQ(engine::Masked("ééééé"), "*****");
    // The mark may itself be multi-byte: three characters give three marks, whatever their byte
    // lengths.
    EXPECT_EQ(engine::Masked("a€😀", "•"), "•••");
    EXPECT_EQ(engine::Masked(""), "");
    EXPECT_EQ(engine::Utf8Length("ééééé"), 5u);
}

}  // namespace
