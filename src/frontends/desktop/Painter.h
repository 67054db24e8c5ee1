// Draws into a Dear ImGui draw list and remembers what it drew: every filled area (so the colour
// behind any point is known) and every text with the box it must fit, its drawn size and its colours.
// The legibility checks of the tests read these records; the window never reads pixels back for them.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/Geometry.h"
#include "engine/Widgets.h"

namespace frontends {

// Screen pixels, top-left origin.
struct Box {
    float x = 0, y = 0, width = 0, height = 0;
    float right() const { return x + width; }
    float bottom() const { return y + height; }
    bool contains(float px, float py) const { return px >= x && px < right() && py >= y && py < bottom(); }
};

struct DrawnText {
    std::string where;  // the node or overlay part it belongs to
    std::string text;
    Box box;              // where the text must fit
    Box ink;              // where the laid-out text lies
    float pixelSize = 0;  // drawn height of the font, in window points
    engine::Color color{};
    engine::Color background{};    // the least contrasting colour behind it
    double contrast = 0;           // WCAG contrast ratio of the two
    bool scrollsSideways = false;  // a one-line field: text wider than the field scrolls under it
    bool brokenWord = false;       // a word wider than the box, so wrapping had to cut it
    std::optional<Box> viewport;   // a scrolled list: the part of the screen it may show in
    std::string layer;             // the popup (or screen) it is drawn in
    bool turned = false;           // drawn along a radius (wheel labels): its box is not where it lies
};

// A picture that is not a backdrop, with the layer it belongs to: texts of that layer must not lie on it.
struct DrawnPicture {
    std::string where;
    std::string layer;
    Box box;
};

// Contrast ratio of two opaque colours (1 to 21).
double ContrastRatio(engine::Color a, engine::Color b);
// Black or white, whichever stands out more against `background`.
engine::Color ReadableOn(engine::Color background);

struct TextStyle {
    float canvasSize = 30;  // font size on the 720 x 1280 canvas
    engine::Color color{20, 20, 30, 255};
    engine::TextAlignment align = engine::TextAlignment::Center;
    bool middle = true;    // centred vertically in the box, else from its top
    bool oneLine = false;  // no wrapping and no shrinking (input fields)
};

// Where a one-line field put its text, so a click can be turned into a caret position.
struct FieldPlace {
    std::string where;
    float textX = 0;  // screen x of the text's first character (after the field's scrolling)
    float pixelSize = 0;
    std::string text;  // the field's own text
    bool password = false;
};

class Painter {
  public:
    // `smallFont` is baked for sizes up to `smallSize` pixels, `largeFont` for anything larger.
    void Begin(ImDrawList* list, ImFont* smallFont, float smallSize, ImFont* largeFont, float scale,
               float pointsPerPixel, engine::Color clearColour);

    float scale() const { return _scale; }
    ImDrawList& list() { return *_list; }
    // The smallest text size drawn, in pixels: 14 window points.
    float minimumPixels() const { return kMinimumPoints / _pointsPerPixel; }
    static constexpr float kMinimumPoints = 14;

    void Fill(const Box& box, engine::Color color, float rounding = 0);
    void Gradient(const Box& box, engine::Color top, engine::Color bottom);
    // The colour the fills so far give the point, over the clear colour.
    engine::Color ColourAt(float x, float y) const;

    // Draws `text` wrapped to the box, at the style's size scaled to the screen, never below the
    // minimum; text that does not fit is made smaller down to the minimum first. Returns the ink box.
    Box Text(const std::string& where, const Box& box, const std::string& text, const TextStyle& style,
             std::optional<engine::Color> background = std::nullopt,
             std::optional<Box> viewport = std::nullopt);
    // Whether Text would draw `text` inside the box without cutting a word.
    bool Fits(const std::string& text, const Box& box, const TextStyle& style);
    // The height `text` takes wrapped to `width` pixels with that style (as Text would draw it).
    float MeasureHeight(const std::string& text, float width, const TextStyle& style);
    // The width of one line of text at a pixel size, and the pixel size Text starts from (fields place
    // their caret and selection with these).
    float TextWidth(const std::string& text, float pixelSize);
    float PixelSize(const TextStyle& style) const;

    const std::vector<DrawnText>& texts() const { return _texts; }
    const std::vector<DrawnPicture>& pictures() const { return _pictures; }
    // Texts and pictures drawn from now on belong to this layer.
    void SetLayer(std::string layer) { _layer = std::move(layer); }
    const std::string& layer() const { return _layer; }
    void RecordPicture(const std::string& where, const Box& box) { _pictures.push_back({where, _layer, box}); }
    // A one-line text that does not scroll (a field's hint): it must fit its box.
    void MarkLastTextFixed() {
        if (!_texts.empty())
            _texts.back().scrollsSideways = false;
    }
    void MarkLastTextTurned() {
        if (!_texts.empty())
            _texts.back().turned = true;
    }
    void RecordField(FieldPlace place) { _fields.push_back(std::move(place)); }
    // The last field drawn under that name, or null.
    const FieldPlace* FieldAt(const std::string& where) const;
    // The byte offset of `place.text` nearest to screen x.
    std::size_t CaretAt(const FieldPlace& place, float x);
    void PushClip(const Box& box);
    void PopClip();

  private:
    struct Area {
        Box box;
        engine::Color top, bottom;
    };
    ImFont* fontFor(float pixels) const;

    ImDrawList* _list = nullptr;
    ImFont* _small = nullptr;
    ImFont* _large = nullptr;
    float _smallSize = 0;
    float _scale = 1;
    float _pointsPerPixel = 1;
    engine::Color _clear{};
    std::vector<Area> _areas;
    std::vector<DrawnText> _texts;
    std::vector<DrawnPicture> _pictures;
    std::vector<FieldPlace> _fields;
    std::string _layer;
};

ImU32 ToImColor(engine::Color c);

}  // namespace frontends
