/*
 * Edits one line of UTF-8 text held as bytes, with a caret and an anchor that are byte offsets
 * into it. The free functions step between characters, count them and filter input; the TextEdit
 * methods build on them. Caret moves go through MoveTo, which snaps to the start of a character,
 * and edits replace a selection first, then leave caret and anchor together.
 */
#include "engine/TextEditing.h"

#include <algorithm>
#include <cctype>

namespace engine {

namespace {

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed sequence starting at text[at], or 0 when it is not one.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    if (c < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    // Keeps the loop below inside the text; a sequence cut off at the end counts as malformed.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(next))
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// Every byte from 0x80 up counts as part of a word, so accented letters don't split one, but
// neither does non-ASCII punctuation.
bool isWordCharacter(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    return c >= 0x80 || std::isalnum(c) != 0 || c == '_';
}

}  // namespace

// Counts the bytes that start a character, so stray continuation bytes add nothing.
std::size_t Utf8Length(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return !isContinuation(static_cast<unsigned char>(c)); }));
}

std::size_t NextCharacter(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return text.size();
    ++at;
    while (at < text.size() && isContinuation(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

std::size_t PreviousCharacter(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    if (at == 0)
        return 0;
    --at;
    while (at > 0 && isContinuation(static_cast<unsigned char>(text[at])))
        --at;
    return at;
}

std::string CleanLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            // Only one byte is dropped, so valid text right after a broken lead survives: C3 41
            // yields "A".
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        const bool control = length == 1 && (c < 0x20 || c == 0x7F);
        // C1 controls (U+0080..U+009F) are two bytes starting 0xC2 0x80..0x9F.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (!control && !c1)
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string Masked(std::string_view text, std::string_view mask) {
    std::string out;
    const std::size_t n = Utf8Length(text);
    out.reserve(n * mask.size());
    for (std::size_t i = 0; i < n; ++i)
        out.append(mask);
    return out;
}

void TextEdit::Reset(std::string text) {
    _text = std::move(text);
    _caret = _anchor = _text.size();
}

// Clamps to the text, then backs out of the middle of a character: in "aéb" offset 2 is the second
// byte of é and becomes 1.
std::size_t TextEdit::boundary(std::size_t at) const {
    at = std::min(at, _text.size());
    while (at > 0 && at < _text.size() && isContinuation(static_cast<unsigned char>(_text[at])))
        --at;
    return at;
}

void TextEdit::MoveTo(std::size_t at, bool extend) {
    _caret = boundary(at);
    if (!extend)
        _anchor = _caret;
}

void TextEdit::Left(bool extend) {
    // Without extend, a selection collapses to its near edge instead of moving a character
    // further.
    if (!extend && HasSelection())
        return MoveTo(SelectionStart(), false);
    MoveTo(PreviousCharacter(_text, _caret), extend);
}

void TextEdit::Right(bool extend) {
    if (!extend && HasSelection())
        return MoveTo(SelectionEnd(), false);
    MoveTo(NextCharacter(_text, _caret), extend);
}

// Skips separators first, then the word before them: in "ab, cd" offset 4 goes to 2, then to 0.
void TextEdit::WordLeft(bool extend) {
    std::size_t at = _caret;
    while (at > 0 && !isWordCharacter(_text, PreviousCharacter(_text, at)))
        at = PreviousCharacter(_text, at);
    while (at > 0 && isWordCharacter(_text, PreviousCharacter(_text, at)))
        at = PreviousCharacter(_text, at);
    MoveTo(at, extend);
}

void TextEdit::WordRight(bool extend) {
    std::size_t at = _caret;
    while (at < _text.size() && !isWordCharacter(_text, at))
        at = NextCharacter(_text, at);
    while (at < _text.size() && isWordCharacter(_text, at))
        at = NextCharacter(_text, at);
    MoveTo(at, extend);
}

void TextEdit::Home(bool extend) {
    MoveTo(0, extend);
}

void TextEdit::End(bool extend) {
    MoveTo(_text.size(), extend);
}

void TextEdit::SelectAll() {
    _anchor = 0;
    _caret = _text.size();
}

bool TextEdit::eraseSelection() {
    if (!HasSelection())
        return false;
    const std::size_t start = SelectionStart();
    _text.erase(start, SelectionEnd() - start);
    _caret = _anchor = start;
    return true;
}

bool TextEdit::Insert(std::string_view typed) {
    // Cleaned into a copy before the erase, so typed may even be a view of this text.
    const std::string clean = CleanLine(typed);
    const bool erased = eraseSelection();
    // Input with nothing usable still removes the selection; the result tells whether that changed
    // the text.
    if (clean.empty())
        return erased;
    _text.insert(_caret, clean);
    _caret = _anchor = _caret + clean.size();
    return true;
}

bool TextEdit::Backspace() {
    if (eraseSelection())
        return true;
    if (_caret == 0)
        return false;
    const std::size_t from = PreviousCharacter(_text, _caret);
    _text.erase(from, _caret - from);
    _caret = _anchor = from;
    return true;
}

bool TextEdit::Delete() {
    if (eraseSelection())
        return true;
    if (_caret >= _text.size())
        return false;
    // The removed bytes lie after the caret, so its offset stays valid.
    _text.erase(_caret, NextCharacter(_text, _caret) - _caret);
    return true;
}

std::string TextEdit::Cut() {
    // Copied first, because the erase collapses the selection.
    std::string out = Selected();
    eraseSelection();
    return out;
}

}  // namespace engine
