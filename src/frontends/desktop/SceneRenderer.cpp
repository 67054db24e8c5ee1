/*
 * Paints a scene of nodes through a Painter, scaled from the canvas to the window. Draw keeps the
 * painter, the transform and the focus in members for the walk, fits the panels, fills the canvas
 * and then visits the tree: drawNode paints a node's components in their order, then its children
 * over them. DrawField, DrawButton and DrawFocusRing keep no state and work in screen pixels,
 * while node rectangles are in canvas units until ToScreen converts them. The painter's current
 * layer is shared by the whole walk, so a node that changes it puts it back.
 */
#include "frontends/desktop/SceneRenderer.h"

#include <algorithm>
#include <cmath>

#include "engine/SectorDisc.h"
#include "frontends/desktop/Pictures.h"

namespace frontends {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr engine::Color kWhite{255, 255, 255, 255};
constexpr engine::Color kFieldText{25, 25, 35, 255};
constexpr engine::Color kPlaceholder{105, 105, 112, 255};
constexpr engine::Color kDisabledFill{205, 205, 212, 255};
constexpr engine::Color kDisabledText{62, 62, 72, 255};
constexpr engine::Color kSelectionColour{170, 200, 250, 255};

ImVec2 polar(ImVec2 center, float radius, float degrees) {
    // Degrees run counterclockwise, hence the minus on y, which grows downwards.
    const float rad = degrees * kPi / 180.0f;
    return {center.x + radius * std::cos(rad), center.y - radius * std::sin(rad)};
}

// The upper colour of a backdrop, by the name in its picture id; other names get a neutral tint.
engine::Color tone(const std::string& name) {
    if (name == "main")
        return {250, 236, 205, 255};
    if (name == "highlow")
        return {222, 236, 250, 255};
    if (name == "powerups")
        return {236, 226, 250, 255};
    if (name == "referrals")
        return {222, 245, 228, 255};
    if (name == "cashout")
        return {250, 228, 222, 255};
    return {240, 238, 232, 255};
}

// Turns the vertices added to the list since `from` by `degrees` about `c` (text along a radius).
void rotateVertices(ImDrawList& list, int from, ImVec2 c, float degrees) {
    // The sign is flipped because y grows downwards: a positive angle then turns counterclockwise,
    // as in `polar`. With 90 degrees, a vertex to the right of `c` ends up above it.
    const float rad = -degrees * kPi / 180.0f;
    const float cs = std::cos(rad), sn = std::sin(rad);
    // Only positions move; colours and texture coordinates stay. `from` must be the buffer's size
    // read just before the text was added, or other shapes would turn with it.
    for (int i = from; i < list.VtxBuffer.Size; ++i) {
        ImVec2& p = list.VtxBuffer[i].pos;
        const float dx = p.x - c.x, dy = p.y - c.y;
        p = {c.x + dx * cs - dy * sn, c.y + dx * sn + dy * cs};
    }
}

}  // namespace

CanvasTransform CanvasTransform::Fit(float windowWidth, float windowHeight) {
    CanvasTransform t;
    // The smaller ratio shows the whole canvas undistorted, and the spare room is split between
    // two sides. For a 720 x 1280 canvas in a 1440 x 1280 window, scale is min(2, 1) = 1 and
    // offsetX is (1440 - 720) / 2 = 360.
    t.scale = std::min(windowWidth / engine::kCanvasWidth, windowHeight / engine::kCanvasHeight);
    // Rounded so the canvas starts on a whole pixel.
    t.offsetX = std::round((windowWidth - engine::kCanvasWidth * t.scale) / 2);
    t.offsetY = std::round((windowHeight - engine::kCanvasHeight * t.scale) / 2);
    return t;
}

void DrawFocusRing(Painter& painter, const Box& box, bool round) {
    const float s = painter.scale();
    // The ring keeps at least 3 pixels of thickness in small windows: at scale 0.4, 6 * 0.4 = 2.4
    // becomes 3.
    const float gap = 8 * s, width = std::max(3.0f, 6 * s);
    const ImU32 ring = ToImColor(kFocusRingColour);
    if (round) {
        // Clear of the wheel's own rim, so the two do not read as one.
        const ImVec2 c{box.x + box.width / 2, box.y + box.height / 2};
        painter.list().AddCircle(c, std::min(box.width, box.height) / 2 + 2 * gap, ring, 96, width);
        return;
    }
    painter.list().AddRect({box.x - gap, box.y - gap}, {box.right() + gap, box.bottom() + gap}, ring, 16 * s,
                           0, width);
}

void SceneRenderer::Draw(Painter& painter, engine::Scene& scene, const CanvasTransform& t,
                         const FocusView& focus) {
    // Holds the address of the caller's painter, so these members are good for this walk only and
    // are set before any drawNode call.
    _p = &painter;
    _t = t;
    _focus = focus;
    // Panels that grow with their text, at the size this window draws it.
    engine::FitPanels(scene, [&painter, &t](const engine::Text& text, float width) {
        TextStyle style;
        style.canvasSize = static_cast<float>(text.fontSize);
        return painter.MeasureHeight(text.text, width * t.scale, style) / t.scale;
    });
    // The first fill, so it lies under everything the nodes draw and is the colour found where no
    // later fill covers it.
    painter.Fill(t.ToScreen(engine::Rect{0, 0, engine::kCanvasWidth, engine::kCanvasHeight}), kCanvasColour);
    painter.SetLayer("screen");
    // The root itself is not drawn. Children go in order, later ones on top.
    for (const auto& child : scene.root().children())
        drawNode(*child);
}

void SceneRenderer::drawPicture(const std::string& id, const engine::Node& node, bool passesOver) {
    const Box box = _t.ToScreen(node.rect);
    // Splits at the first slash: "popup/success" gives group "popup" and name "success". Without a
    // slash, find returns npos, whose + 1 wraps to 0, so group and name are both the whole id.
    const std::string group = id.substr(0, id.find('/'));
    const std::string name = id.substr(id.find('/') + 1);
    // Leaves before the picture is recorded, because texts are meant to lie on a backdrop.
    if (group == "background") {
        // A soft two-tone backdrop, tinted per screen.
        _p->Gradient(box, tone(name), kWhite);
        return;
    }
    // Popup pictures are an icon at the top of the popup panel; other pictures fill their rectangle.
    const bool popupIcon = group == "popup";
    // In canvas units. On a popup panel 500 wide the icon is 96 across and starts 24 below the
    // panel's top, so its centre is 72 below it.
    const float side =
        popupIcon ? std::min(96.0f, node.rect.width) : std::min(node.rect.width, node.rect.height);
    const ImVec2 c = popupIcon ? _t.ToScreen(node.rect.x + node.rect.width / 2, node.rect.y + 24 + side / 2)
                               : ImVec2{box.x + box.width / 2, box.y + box.height / 2};
    const float r = side * _t.scale / 2;
    // Recorded pictures must not have texts of their layer on them. One that passes over others,
    // or one that draws nothing, would raise false alarms.
    if (!passesOver && name != "none")
        _p->RecordPicture(node.name(), {c.x - r, c.y - r, 2 * r, 2 * r});
    if (!DrawPicture(_p->list(), name, c, r, node.upAngle, node.angle))
        _p->list().AddRectFilled({box.x, box.y}, {box.right(), box.bottom()}, IM_COL32(220, 214, 200, 255),
                                 8 * _t.scale);
}

// Draws in layers: background and border, placeholder if empty, then selection, text and caret
// inside a clip. An empty field still goes through all the steps, so it is recorded for clicks and
// can show a caret.
void DrawField(Painter& p, const Box& box, const FieldLook& look) {
    const float s = p.scale();
    p.Fill(box, look.readOnly ? engine::Color{238, 238, 242, 255} : kWhite, 8 * s);
    p.list().AddRect({box.x, box.y}, {box.right(), box.bottom()},
                     ToImColor(look.focused ? kAccentColour : engine::Color{120, 120, 128, 255}), 8 * s, 0,
                     (look.focused ? 4.0f : 2.0f) * s);
    const Box inner{box.x + 14 * s, box.y, box.width - 28 * s, box.height};
    TextStyle style;
    style.canvasSize = 28;
    style.align = engine::TextAlignment::Left;
    style.oneLine = true;
    if (look.text.empty()) {
        style.color = kPlaceholder;
        p.Text(look.where, inner, look.placeholder, style, std::nullopt, look.viewport);
        p.MarkLastTextFixed();
    }
    // The edit state belongs to the focused field, so any other field ignores it and has no
    // selection.
    const engine::TextEdit* edit = look.focused ? look.edit : nullptr;
    const std::string& text = look.text;
    const std::string shown = look.password ? engine::Masked(text) : text;
    // A byte offset of the text to one of what is shown.
    auto shownOffset = [&](std::size_t at) {
        // A masked text is counted in characters, not bytes: in a password "né" the end is byte 3
        // of the text but offset 2 of the mask. This relies on the mask using one byte per
        // character.
        return look.password ? engine::Utf8Length(std::string_view(text).substr(0, at)) : at;
    };
    const float size = p.PixelSize(style);
    // Without an edit the caret counts as being at the end, so a long text shows its tail. The
    // clamp keeps a caret past the end of the text within it.
    const std::size_t caret = edit ? shownOffset(std::min(edit->caret(), text.size())) : shown.size();
    const float caretX = p.TextWidth(shown.substr(0, caret), size);
    // Scrolled so the caret stays inside the field.
    const float scroll = std::max(0.0f, caretX - inner.width + 2 * s);
    // Stores the real text with the scrolled start, so a click maps to a byte offset of the text
    // and not of its mask.
    p.RecordField({look.where, inner.x - scroll, size, text, look.password});
    p.PushClip(inner);
    // Filled before the text so that it lies behind it, and through the painter so that it counts
    // as background colour.
    if (edit && edit->HasSelection()) {
        const float from = p.TextWidth(shown.substr(0, shownOffset(edit->SelectionStart())), size);
        const float to = p.TextWidth(shown.substr(0, shownOffset(edit->SelectionEnd())), size);
        const float y = box.y + (box.height - size) / 2;
        p.Fill({inner.x + from - scroll, y, to - from, size}, kSelectionColour);
    }
    if (!shown.empty()) {
        style.color = kFieldText;
        Box moved = inner;
        // The left edge moves out by the scroll and the width grows by the same amount, so the
        // right edge stays in place.
        moved.x -= scroll;
        moved.width += scroll;
        p.Text(look.where, moved, shown, style, std::nullopt, look.viewport);
    }
    if (look.focused && !look.readOnly && look.caretOn) {
        const float x = inner.x + caretX - scroll;
        const float y = box.y + (box.height - size) / 2;
        p.list().AddLine({x, y}, {x, y + size}, ToImColor(kFieldText), std::max(1.5f, 2 * s));
    }
    p.PopClip();
}

// Colours are chosen in order: a disabled button is grey even with `warning` set, and `selected`
// then overrides both fill and text colour, enabled or not.
void DrawButton(Painter& p, const Box& box, const std::string& where, const std::string& label, bool enabled,
                bool selected, std::optional<Box> viewport, const std::string& shortLabel, bool warning) {
    const float s = p.scale();
    engine::Color fill = enabled ? (warning ? kWarningColour : kAccentColour) : kDisabledFill;
    TextStyle style;
    style.color = enabled ? kWhite : kDisabledText;
    if (selected) {
        // The current tab: a light tab with a bar along its top edge.
        fill = {236, 240, 252, 255};
        style.color = {20, 30, 80, 255};
    }
    p.Fill(box, fill, (selected ? 0 : 14) * s);
    if (selected)
        p.Fill({box.x, box.y, box.width, 8 * s}, {255, 160, 40, 255});
    const float pad = 6 * s;
    const Box inner{box.x + pad, box.y + 4 * s, box.width - 2 * pad, box.height - 8 * s};
    // The short label steps in only if there is one and the full label does not fit the padded
    // box.
    const std::string& shown = shortLabel.empty() || p.Fits(label, inner, style) ? label : shortLabel;
    p.Text(where, inner, shown, style, std::nullopt, viewport);
}

void SceneRenderer::drawNode(engine::Node& node) {
    // Returning here skips the children too, so a hidden or covered node hides its whole subtree.
    // It also comes before the layer changes, so nothing needs putting back.
    if (!node.activeSelf() || engine::CoveredByLaterPopup(node))
        return;
    // A blocking panel is a layer of its own (a popup): what it holds is checked against itself.
    const auto layerPanel = node.GetComponent<engine::Panel>();
    const bool layer = layerPanel && (layerPanel->blocksInput || layerPanel->ownLayer);
    // A copy, not a reference: SetLayer below overwrites the string that layer() refers to.
    const std::string outer = _p->layer();
    if (layer)
        _p->SetLayer(node.name());
    const float s = _t.scale;
    const Box box = _t.ToScreen(node.rect);
    bool tappable = false;
    bool round = false;
    // Components are painted in the order the node holds them, so a panel must come before a text
    // on the same node to lie behind it.
    for (const auto& component : node.components()) {
        tappable = tappable || component->takesTaps();
        if (auto panel = std::dynamic_pointer_cast<engine::Panel>(component)) {
            _p->Fill(box, panel->color, 12 * s);
        } else if (auto image = std::dynamic_pointer_cast<engine::Image>(component)) {
            drawPicture(image->pictureId, node, image->passesOver);
        } else if (auto disc = std::dynamic_pointer_cast<engine::SectorDisc>(component)) {
            round = true;
            const ImVec2 c{box.x + box.width / 2, box.y + box.height / 2};
            const float radius = std::min(box.width, box.height) / 2;
            ImDrawList& list = _p->list();
            for (const auto& sector : disc->sectors) {
                // Centre plus arc makes one slice. Angles are negated because ImGui's run
                // clockwise, and adding the node's angle turns the wheel. The fill needs a convex
                // shape, so a sector may span at most 180 degrees.
                list.PathLineTo(c);
                list.PathArcTo(c, radius, -(sector.fromDegrees + node.angle) * kPi / 180.0f,
                               -(sector.toDegrees + node.angle) * kPi / 180.0f, 24);
                list.PathFillConvex(ToImColor(sector.color));
            }
            // Labels along the radius, reading outwards, in black or white for their sector.
            for (const auto& sector : disc->sectors) {
                if (sector.label.empty())
                    continue;
                const float middle = (sector.fromDegrees + sector.toDegrees) / 2 + node.angle;
                const ImVec2 at = polar(c, radius * 0.62f, middle);
                TextStyle style;
                style.canvasSize = 26;
                style.color = ReadableOn(sector.color);
                // Centred at 0.62 of the radius and 0.62 long, the label's box reaches from 0.31
                // to 0.93 of it, clear of both hub and rim.
                const float length = radius * 0.62f, height = std::max(style.canvasSize * s, 14.0f) * 1.3f;
                const int from = list.VtxBuffer.Size;
                // The sector's colour is passed in because the slices went straight to the draw
                // list, where the painter's record of fills does not see them.
                _p->Text(node.name() + "/" + sector.label,
                         {at.x - length / 2, at.y - height / 2, length, height}, sector.label, style,
                         sector.color);
                // Upright on the left half of the wheel, so no label stands on its head.
                float turn = std::fmod(middle, 360.0f);
                if (turn < 0)
                    turn += 360;
                if (turn > 90 && turn < 270)
                    turn -= 180;
                rotateVertices(list, from, at, turn);
                _p->MarkLastTextTurned();
            }
            list.AddCircle(c, radius, IM_COL32(90, 60, 30, 255), 64, 6 * s);
            // The fixed pointer: a triangle outside the rim pointing at the centre.
            const ImVec2 tip = polar(c, radius * 0.92f, disc->pointerDegrees);
            list.AddTriangleFilled(tip, polar(c, radius * 1.12f, disc->pointerDegrees + 5),
                                   polar(c, radius * 1.12f, disc->pointerDegrees - 5),
                                   ToImColor(disc->pointerColor));
        } else if (auto text = std::dynamic_pointer_cast<engine::Text>(component)) {
            TextStyle style;
            style.canvasSize = static_cast<float>(text->fontSize);
            style.color = text->color;
            style.align = text->alignment;
            const bool fits = text->shortText.empty() || _p->Fits(text->text, box, style);
            _p->Text(node.name(), box, fits ? text->text : text->shortText, style);
        } else if (auto input = std::dynamic_pointer_cast<engine::InputField>(component)) {
            FieldLook look;
            look.where = node.name();
            look.text = input->text;
            look.placeholder = input->placeholder;
            look.password = input->password;
            look.readOnly = input->readOnly;
            // Compared by address: of all the fields, only the node in focus gets the caret and
            // selection.
            look.focused = &node == _focus.node;
            look.edit = _focus.edit;
            look.caretOn = _focus.caretOn;
            DrawField(*_p, box, look);
        } else if (auto button = std::dynamic_pointer_cast<engine::Button>(component)) {
            // A button without a label draws nothing here, leaving what the node's other
            // components show.
            if (!button->label.empty())
                DrawButton(*_p, box, node.name(), button->label, button->interactable, button->selected,
                           std::nullopt, button->shortLabel, button->warning);
        } else if (auto slider = std::dynamic_pointer_cast<engine::Slider>(component)) {
            const float span = slider->maxValue - slider->minValue;
            // The filled share of the track: a value of 2.5 between 0 and 10 gives 0.25. An empty
            // range would divide by zero, so the knob then stays at the left end.
            const float f = span > 0 ? (slider->value() - slider->minValue) / span : 0;
            const float cy = box.y + box.height / 2;
            ImDrawList& list = _p->list();
            list.AddLine({box.x, cy}, {box.right(), cy}, IM_COL32(150, 150, 150, 255), 6 * s);
            list.AddLine({box.x, cy}, {box.x + box.width * f, cy}, ToImColor(kAccentColour), 6 * s);
            list.AddCircleFilled({box.x + box.width * f, cy}, 18 * s, ToImColor(kAccentColour));
        }
    }
    // Waits until all components are done, since `tappable` and `round` are only complete then,
    // and so the ring lies over them.
    if (tappable && _focus.ring && &node == _focus.node)
        DrawFocusRing(*_p, box, round);
    for (const auto& child : node.children())
        drawNode(*child);
    // Put back after the children, so siblings drawn next are recorded under the outer layer
    // again.
    if (layer)
        _p->SetLayer(outer);
}

}  // namespace frontends
