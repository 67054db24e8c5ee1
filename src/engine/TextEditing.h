// Editing of one line of UTF-8 text the way desktop fields behave: a caret and a selection anchor that
// always sit on character boundaries, movement by character, word and line end, replacement of the
// selection, and masking of secret text by character rather than by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// Number of characters (code points) in UTF-8 text; a stray continuation byte counts as none.
std::size_t Utf8Length(std::string_view text);
// The boundary after / before byte offset `at` (clamped to the text).
std::size_t NextCharacter(std::string_view text, std::size_t at);
std::size_t PreviousCharacter(std::string_view text, std::size_t at);
// `text` with invalid UTF-8 and control characters (line breaks and tabs included) removed, as a
// one-line field accepts typed or pasted text.
std::string CleanLine(std::string_view text);
// One `mask` per character.
std::string Masked(std::string_view text, std::string_view mask = "*");

class TextEdit {
  public:
    TextEdit() = default;
    explicit TextEdit(std::string text) { Reset(std::move(text)); }

    // New text with the caret after its last character and nothing selected.
    void Reset(std::string text);

    const std::string& text() const { return _text; }
    std::size_t caret() const { return _caret; }
    std::size_t anchor() const { return _anchor; }
    bool HasSelection() const { return _caret != _anchor; }
    std::size_t SelectionStart() const { return _caret < _anchor ? _caret : _anchor; }
    std::size_t SelectionEnd() const { return _caret < _anchor ? _anchor : _caret; }
    std::string Selected() const { return _text.substr(SelectionStart(), SelectionEnd() - SelectionStart()); }

    // Movement; `extend` keeps the anchor where it is (Shift held), otherwise the selection collapses.
    // A plain Left/Right over a selection lands on its near edge, as desktop fields do.
    void Left(bool extend);
    void Right(bool extend);
    void WordLeft(bool extend);
    void WordRight(bool extend);
    void Home(bool extend);
    void End(bool extend);
    void SelectAll();
    // Places the caret at a byte offset, moved back to the boundary of the character it falls in.
    void MoveTo(std::size_t at, bool extend);

    // Editing. Each returns true when the text changed.
    bool Insert(std::string_view typed);  // cleaned with CleanLine; replaces the selection
    bool Backspace();                     // the selection, else the character before the caret
    bool Delete();                        // the selection, else the character after the caret
    std::string Cut();                    // removes and returns the selection

  private:
    bool eraseSelection();
    std::size_t boundary(std::size_t at) const;

    std::string _text;
    std::size_t _caret = 0;
    std::size_t _anchor = 0;
};

}  // namespace engine
