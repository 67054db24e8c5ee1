/*
 * Draws filled boxes, gradients and wrapped text into an ImGui draw list, and keeps a record of
 * what it drew so that contrast and layout can be checked afterwards. Begin takes the frame's
 * list, fonts and scale and empties the records, so it has to run before the drawing calls. Fill
 * and Gradient note their colours in _areas; Text later reads them through ColourAt to find what
 * lies behind its letters, so backgrounds must be drawn before the text on them. Measuring,
 * fitting and drawing share wrapText and fontFor, which keeps their line breaks in agreement at a
 * given size.
 */
#include "frontends/desktop/Painter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace frontends {

namespace {

// Turns an sRGB channel (0 to 255) into linear light, 0 to 1. Values up to 10 take the straight
// part of the curve (10 / 255 is about 0.039), the rest the power part.
double channel(int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance: the weights add up to 1, so black gives 0 and white 1. Alpha is ignored, so
// a translucent colour has to be blended with over() first.
double luminance(engine::Color c) {
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The result is opaque and the alpha of `below` is not looked at. White with alpha 128 over black
// gives 128 in each channel.
engine::Color over(engine::Color below, engine::Color above) {
    const float a = above.a / 255.0f;
    auto mix = [a](int b, int t) { return static_cast<uint8_t>(std::lround(t * a + b * (1 - a))); };
    return {mix(below.r, above.r), mix(below.g, above.g), mix(below.b, above.b), 255};
}

// `f` must lie within 0 to 1; beyond that a channel could leave the range of uint8_t. ColourAt
// clamps it before calling.
engine::Color lerp(engine::Color a, engine::Color b, float f) {
    auto mix = [f](int x, int y) { return static_cast<uint8_t>(std::lround(x + (y - x) * f)); };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

// Points into the string given to wrapText and copies nothing, so that string must outlive the
// Layout.
struct Line {
    const char* begin;
    const char* end;  // trailing spaces left out
    float width;
};

struct Layout {
    std::vector<Line> lines;
    float width = 0;
    bool cutWord = false;  // a piece wider than the box had to be cut inside
};

// A line may break after `*p`: a space or a mark that joins the parts of an address; not inside a
// number ("1,234,567", "1.01").
bool breaksAfter(const char* p, const char* end) {
    const char c = *p;
    // The comma in "1,234" is followed by a digit and holds the number together, while the one in
    // "Hi, 5" is followed by a space and may end a line.
    if ((c == ',' || c == '.') && p + 1 < end && p[1] >= '0' && p[1] <= '9')
        return false;
    return c == ' ' || c == '@' || c == '.' || c == '-' || c == '/' || c == '_' || c == ',';
}

// Greedy lines no wider than `wrap`: breaks at spaces (dropped at line ends), after the marks that join
// the parts of addresses (@ . - / _ ,) and at line breaks; only a piece that is wider on its own than
// the box is cut between characters. A wrap of 0 keeps one line.
Layout wrapText(ImFont* font, float size, const std::string& text, float wrap) {
    Layout out;
    auto measure = [&](const char* b, const char* e) {
        return font->CalcTextSizeA(size, FLT_MAX, 0, b, e).x;
    };
    auto trim = [](const char* b, const char* e) {
        while (e > b && e[-1] == ' ')
            --e;
        return e;
    };
    auto push = [&](const char* b, const char* e) {
        e = trim(b, e);
        const float w = measure(b, e);
        out.lines.push_back({b, e, w});
        out.width = std::max(out.width, w);
    };
    const char* s = text.c_str();
    const char* end = s + text.size();
    if (wrap <= 0) {
        push(s, end);
        return out;
    }
    const char* lineStart = s;
    const char* p = s;
    while (p < end) {
        // The next piece: up to and including a break mark (and the spaces after it), or a line break.
        const char* q = p;
        while (q < end && *q != '\n' && !breaksAfter(q, end))
            ++q;
        while (q < end && *q != '\n' && breaksAfter(q, end))
            ++q;
        // Measured without trailing spaces, so a word that just fits is not pushed to the next
        // line by the space after it.
        if (measure(lineStart, trim(lineStart, q)) <= wrap) {
            p = q;
        } else if (p > lineStart) {
            // The line ends before this piece, and p stays put so that the piece is tried again on
            // a line of its own.
            push(lineStart, p);
            lineStart = p;
            continue;
        } else {
            // A piece too wide on its own: as many characters as fit, at least one.
            out.cutWord = true;
            // Taking one character even when it is too wide keeps the loop moving. Bytes of the
            // form 10xxxxxx continue a UTF-8 character and must stay with its first byte.
            const char* cut = p + 1;
            while (cut < q && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80)
                ++cut;
            for (const char* next = cut; next < q;) {
                const char* after = next + 1;
                while (after < q && (static_cast<unsigned char>(*after) & 0xC0) == 0x80)
                    ++after;
                if (measure(lineStart, after) > wrap)
                    break;
                cut = next = after;
            }
            // The rest of the piece goes through the loop again and may share its line with what
            // follows.
            push(lineStart, cut);
            lineStart = p = cut;
            continue;
        }
        // A line break ends the line even when there is room left. Text that ends in one gets an
        // empty last line: "a\n" makes two lines.
        if (p < end && *p == '\n') {
            push(lineStart, p);
            lineStart = ++p;
            if (p == end)
                push(p, p);
        }
    }
    if (lineStart < end)
        push(lineStart, end);
    // Empty text still gives one empty line, so MeasureHeight reports one line's height for it.
    if (out.lines.empty())
        push(s, s);
    return out;
}

}  // namespace

ImU32 ToImColor(engine::Color c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

// Runs from 1 (same luminance) to 21 (black and white), whichever colour comes first. The added
// 0.05 also keeps the divisor above zero for black.
double ContrastRatio(engine::Color a, engine::Color b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A tie goes to black. On mid grey (128, 128, 128) black reaches about 5.3 and white about 3.9, so
// black is chosen.
engine::Color ReadableOn(engine::Color background) {
    const engine::Color black{0, 0, 0, 255}, white{255, 255, 255, 255};
    return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

// Keeps the list and font pointers without owning them, so they must stay valid while the frame is
// drawn.
void Painter::Begin(ImDrawList* list, ImFont* smallFont, float smallSize, ImFont* largeFont, float scale,
                    float pointsPerPixel, engine::Color clearColour) {
    _list = list;
    _small = smallFont;
    _smallSize = smallSize;
    _large = largeFont;
    _scale = scale;
    _pointsPerPixel = pointsPerPixel > 0 ? pointsPerPixel : 1;
    _clear = clearColour;
    _areas.clear();
    _texts.clear();
    _pictures.clear();
    _fields.clear();
    _layer.clear();
}

void Painter::Fill(const Box& box, engine::Color color, float rounding) {
    _list->AddRectFilled({box.x, box.y}, {box.right(), box.bottom()}, ToImColor(color), rounding);
    _areas.push_back({box, color, color});
}

void Painter::Gradient(const Box& box, engine::Color top, engine::Color bottom) {
    // ImGui takes the corners clockwise from the upper left, hence both top colours before both
    // bottom ones.
    _list->AddRectFilledMultiColor({box.x, box.y}, {box.right(), box.bottom()}, ToImColor(top),
                                   ToImColor(top), ToImColor(bottom), ToImColor(bottom));
    _areas.push_back({box, top, bottom});
}

// Blends the recorded areas under the point in drawing order, starting from the clear colour made
// opaque. In a gradient from y 100 with height 200, a point at y 150 gets a quarter of the way
// from top to bottom colour.
engine::Color Painter::ColourAt(float x, float y) const {
    engine::Color c = _clear;
    c.a = 255;
    for (const Area& a : _areas) {
        if (!a.box.contains(x, y))
            continue;
        const float f = a.box.height > 0 ? std::clamp((y - a.box.y) / a.box.height, 0.0f, 1.0f) : 0;
        c = over(c, lerp(a.top, a.bottom, f));
    }
    return c;
}

// The small font serves up to 5% above its own size: with a small size of 20, text of 21 pixels
// still uses it.
ImFont* Painter::fontFor(float pixels) const {
    return pixels <= _smallSize * 1.05f ? _small : _large;
}

float Painter::PixelSize(const TextStyle& style) const {
    return std::max(style.canvasSize * _scale, minimumPixels());
}

// Measures at the style's starting size, without the shrinking that Text does. A line is as high
// as the font size, and `width` is ignored for one-line styles.
float Painter::MeasureHeight(const std::string& text, float width, const TextStyle& style) {
    const float size = PixelSize(style);
    return static_cast<float>(wrapText(fontFor(size), size, text, style.oneLine ? 0 : width).lines.size()) *
           size;
}

// Tries the sizes Text would step through, 20, 18.4, 16.9 and so on, down to the minimum, where
// the loop ends. One-line text is not shrunk, so it gets a single try. Half a pixel of overflow is
// tolerated.
bool Painter::Fits(const std::string& text, const Box& box, const TextStyle& style) {
    float size = PixelSize(style);
    for (;;) {
        const Layout lines = wrapText(fontFor(size), size, text, style.oneLine ? 0.0f : box.width);
        const bool fits = !lines.cutWord && static_cast<float>(lines.lines.size()) * size <= box.height + 0.5f &&
                          lines.width <= box.width + 0.5f;
        if (fits)
            return true;
        if (style.oneLine || size <= minimumPixels())
            return false;
        size = std::max(minimumPixels(), size * 0.92f);
    }
}

float Painter::TextWidth(const std::string& text, float pixelSize) {
    return fontFor(pixelSize)->CalcTextSizeA(pixelSize, FLT_MAX, 0, text.c_str()).x;
}

// Returns the box the text really covers, which can be smaller or larger than `box`. Empty text
// draws and records nothing.
Box Painter::Text(const std::string& where, const Box& box, const std::string& text, const TextStyle& style,
                  std::optional<engine::Color> background, std::optional<Box> viewport) {
    if (text.empty())
        return {box.x, box.y, 0, 0};
    float size = PixelSize(style);
    ImFont* font = fontFor(size);
    const float wrap = style.oneLine ? 0.0f : box.width;
    Layout lines = wrapText(font, size, text, wrap);
    auto height = [&] { return static_cast<float>(lines.lines.size()) * size; };
    // Too big for its box: smaller, but never below the minimum.
    while (!style.oneLine && (height() > box.height || lines.cutWord) && size > minimumPixels()) {
        // A new size can change both the font and the line breaks, so the text is wrapped again
        // before the next test.
        size = std::max(minimumPixels(), size * 0.92f);
        font = fontFor(size);
        lines = wrapText(font, size, text, wrap);
    }
    const ImVec2 extent{lines.width, height()};
    float x = box.x;
    if (style.align == engine::TextAlignment::Center)
        x += (box.width - extent.x) / 2;
    else if (style.align == engine::TextAlignment::Right)
        x += box.width - extent.x;
    // Centring a text of 160 in a box of 100 would start it 30 to the left of the box; it starts
    // at the box's edge instead.
    if (style.oneLine && extent.x > box.width)
        x = box.x;  // the field's own scrolling decides which part shows
    const float y = style.middle ? box.y + (box.height - extent.y) / 2 : box.y;
    float lineY = y;
    for (const Line& line : lines.lines) {
        float lx = x;
        if (style.align == engine::TextAlignment::Center)
            lx = x + (extent.x - line.width) / 2;
        else if (style.align == engine::TextAlignment::Right)
            lx = x + extent.x - line.width;
        _list->AddText(font, size, {lx, lineY}, ToImColor(style.color), line.begin, line.end);
        lineY += size;
    }

    DrawnText record;
    record.where = where;
    record.text = text;
    record.box = box;
    record.ink = {x, y, extent.x, extent.y};
    record.pixelSize = size * _pointsPerPixel;
    record.color = style.color;
    record.scrollsSideways = style.oneLine;
    record.brokenWord = lines.cutWord;
    record.viewport = viewport;
    record.layer = _layer;
    if (background) {
        record.background = *background;
        record.contrast = ContrastRatio(style.color, *background);
    } else {
        // The least contrasting of the colours under the ink's corners and centre; a field's text that
        // scrolls under it shows only inside the field.
        Box ink = record.ink;
        if (style.oneLine) {
            // Reads the clip in force now, so a field's PushClip has to come before its Text.
            const ImVec2 clipMin = _list->GetClipRectMin(), clipMax = _list->GetClipRectMax();
            const float x0 = std::max(ink.x, clipMin.x), x1 = std::min(ink.right(), clipMax.x);
            ink.x = x0;
            ink.width = std::max(0.0f, x1 - x0);
        }
        const float inset = 1;
        const float xs[] = {ink.x + inset, ink.right() - inset, ink.x + ink.width / 2};
        const float ys[] = {ink.y + inset, ink.bottom() - inset, ink.y + ink.height / 2};
        // Above the highest possible ratio of 21, so the first sample always replaces it and sets
        // the background.
        record.contrast = 99;
        for (float px : xs) {
            for (float py : ys) {
                const engine::Color under = ColourAt(px, py);
                const double c = ContrastRatio(style.color, under);
                if (c < record.contrast) {
                    record.contrast = c;
                    record.background = under;
                }
            }
        }
    }
    _texts.push_back(std::move(record));
    return {x, y, extent.x, extent.y};
}

// Searches from the end, so the latest place recorded under a name wins; null when there is none.
// The pointer leads into _fields, which Begin clears, so don't keep it across frames.
const FieldPlace* Painter::FieldAt(const std::string& where) const {
    for (auto it = _fields.rbegin(); it != _fields.rend(); ++it) {
        if (it->where == where)
            return &*it;
    }
    return nullptr;
}

// Returns a byte offset into the text, always at a character boundary. With the text at 100 and
// characters 10 wide, a click at 117 is 7 from the first boundary and 3 from the second, so the
// caret goes after two characters.
std::size_t Painter::CaretAt(const FieldPlace& place, float x) {
    // Walk the characters: the caret goes to the boundary nearest the point.
    const std::string& text = place.text;
    std::string shown;
    std::size_t best = 0;
    float bestDistance = std::fabs(x - place.textX);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t next = at + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        // A password is measured as one star per character, however many bytes that has. Measuring
        // the whole prefix each time matches how the text is laid out.
        shown += place.password ? std::string("*") : text.substr(at, next - at);
        const float distance = std::fabs(x - (place.textX + TextWidth(shown, place.pixelSize)));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = next;
        }
        at = next;
    }
    return best;
}

// The new clip is intersected with the current one, so a nested clip can only narrow it. Each call
// needs its own PopClip.
void Painter::PushClip(const Box& box) {
    _list->PushClipRect({box.x, box.y}, {box.right(), box.bottom()}, true);
}

void Painter::PopClip() {
    _list->PopClipRect();
}

}  // namespace frontends
