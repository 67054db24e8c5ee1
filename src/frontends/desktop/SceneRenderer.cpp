#include "frontends/desktop/SceneRenderer.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "engine/SectorDisc.h"

namespace frontends {

namespace {

constexpr float kPi = 3.14159265358979f;

// Counterclockwise on screen, as the player sees it (screen y grows downwards).
ImVec2 polar(ImVec2 center, float radius, float degrees) {
    const float rad = degrees * kPi / 180.0f;
    return {center.x + radius * std::cos(rad), center.y - radius * std::sin(rad)};
}

ImU32 rgba(int r, int g, int b, int a = 255) {
    return IM_COL32(r, g, b, a);
}

}  // namespace

ImU32 ToImColor(engine::Color c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

CanvasTransform CanvasTransform::Fit(float windowWidth, float windowHeight) {
    CanvasTransform t;
    t.scale = std::min(windowWidth / engine::kCanvasWidth, windowHeight / engine::kCanvasHeight);
    t.offsetX = (windowWidth - engine::kCanvasWidth * t.scale) / 2;
    t.offsetY = (windowHeight - engine::kCanvasHeight * t.scale) / 2;
    return t;
}

void SceneRenderer::Draw(engine::Scene& scene, const CanvasTransform& t, const engine::InputField* focused,
                         double time) {
    _focused = focused;
    _time = time;
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    const ImVec2 a = t.ToScreen(0, 0);
    const ImVec2 b = t.ToScreen(engine::kCanvasWidth, engine::kCanvasHeight);
    list.AddRectFilled(a, b, rgba(245, 241, 232));
    for (const auto& child : scene.root().children())
        drawNode(*child, list, t);
}

void SceneRenderer::drawText(ImDrawList& list, const CanvasTransform& t, const engine::Rect& r,
                             const std::string& text, float fontSize, ImU32 color,
                             engine::TextAlignment align) {
    if (text.empty())
        return;
    const float size = fontSize * t.scale;
    const float wrap = r.width * t.scale;
    const ImVec2 extent = _font->CalcTextSizeA(size, FLT_MAX, wrap, text.c_str());
    const ImVec2 topLeft = t.ToScreen(r.x, r.y);
    float x = topLeft.x;
    if (align == engine::TextAlignment::Center)
        x += std::max(0.0f, (wrap - extent.x) / 2);
    if (align == engine::TextAlignment::Right)
        x += std::max(0.0f, wrap - extent.x);
    const float y = topLeft.y + std::max(0.0f, (r.height * t.scale - extent.y) / 2);
    list.AddText(_font, size, ImVec2(x, y), color, text.c_str(), nullptr, wrap);
}

void SceneRenderer::drawPicture(const std::string& id, const engine::Node& node, ImDrawList& list,
                                const CanvasTransform& t) {
    const engine::Rect& r = node.rect;
    // Names are "group/name"; the group tells how the picture sits in its rectangle.
    const std::string name = id.substr(id.find('/') + 1);
    const bool isPopupIcon = id.rfind("popup/", 0) == 0;
    if (id.rfind("background/", 0) == 0) {
        // A soft two-tone backdrop, tinted per screen.
        const ImU32 tone = name == "main"        ? rgba(250, 236, 205)
                           : name == "highlow"   ? rgba(222, 236, 250)
                           : name == "powerups"  ? rgba(236, 226, 250)
                           : name == "referrals" ? rgba(222, 245, 228)
                           : name == "cashout"   ? rgba(250, 228, 222)
                                                 : rgba(240, 238, 232);
        list.AddRectFilledMultiColor(t.ToScreen(r.x, r.y), t.ToScreen(r.x + r.width, r.y + r.height), tone,
                                     tone, rgba(255, 255, 255), rgba(255, 255, 255));
        return;
    }
    // Popup pictures are an icon at the top of the popup panel; other pictures fill their rectangle.
    const float side = isPopupIcon ? std::min(96.0f, r.width) : std::min(r.width, r.height);
    const ImVec2 c = isPopupIcon ? t.ToScreen(r.x + r.width / 2, r.y + 24 + side / 2)
                                 : t.ToScreen(r.x + r.width / 2, r.y + r.height / 2);
    const float radius = side * t.scale / 2;
    if (name == "coin") {
        // Turning about its up axis, the coin narrows to its edge and widens again.
        const float squeeze = std::max(0.08f, std::fabs(std::cos(node.upAngle * kPi / 180.0f)));
        for (float ring : {1.0f, 0.78f}) {
            for (int i = 0; i < 32; ++i) {
                const float a = i * 2 * kPi / 32;
                list.PathLineTo(
                    ImVec2(c.x + radius * ring * squeeze * std::cos(a), c.y + radius * ring * std::sin(a)));
            }
            list.PathFillConvex(ring == 1.0f ? rgba(240, 190, 40) : rgba(220, 160, 30));
        }
    } else if (name == "success") {
        list.AddCircleFilled(c, radius, rgba(60, 170, 90), 32);
        const std::array<ImVec2, 3> tick{polar(c, radius * 0.55f, 190), polar(c, radius * 0.2f, 270),
                                         polar(c, radius * 0.6f, 40)};
        list.AddPolyline(tick.data(), 3, rgba(255, 255, 255), 0, radius * 0.18f);
    } else if (name == "warning") {
        list.AddTriangleFilled(polar(c, radius, 90), polar(c, radius, 210), polar(c, radius, 330),
                               rgba(240, 170, 30));
        list.AddLine(ImVec2(c.x, c.y - radius * 0.35f), ImVec2(c.x, c.y + radius * 0.1f), rgba(60, 40, 0),
                     radius * 0.14f);
        list.AddCircleFilled(ImVec2(c.x, c.y + radius * 0.3f), radius * 0.08f, rgba(60, 40, 0));
    } else if (name == "error") {
        list.AddCircleFilled(c, radius, rgba(210, 60, 60), 32);
        list.AddLine(polar(c, radius * 0.5f, 45), polar(c, radius * 0.5f, 225), rgba(255, 255, 255),
                     radius * 0.16f);
        list.AddLine(polar(c, radius * 0.5f, 135), polar(c, radius * 0.5f, 315), rgba(255, 255, 255),
                     radius * 0.16f);
    } else if (name == "loading" || name == "loading-circle") {
        // An arc that turns with the node's angle.
        const int steps = 24;
        for (int i = 0; i < steps; ++i) {
            const float from = node.angle + i * 270.0f / steps;
            list.AddLine(polar(c, radius, from), polar(c, radius, from + 270.0f / steps),
                         rgba(70, 110, 200, 80 + 175 * i / steps), radius * 0.18f);
        }
    } else {
        list.AddRectFilled(t.ToScreen(r.x, r.y), t.ToScreen(r.x + r.width, r.y + r.height),
                           rgba(220, 214, 200), 8 * t.scale);
    }
}

void SceneRenderer::drawNode(engine::Node& node, ImDrawList& list, const CanvasTransform& t) {
    if (!node.activeSelf())
        return;
    const engine::Rect& r = node.rect;
    const ImVec2 a = t.ToScreen(r.x, r.y);
    const ImVec2 b = t.ToScreen(r.x + r.width, r.y + r.height);
    for (const auto& component : node.components()) {
        if (auto panel = std::dynamic_pointer_cast<engine::Panel>(component)) {
            list.AddRectFilled(a, b, ToImColor(panel->color), 12 * t.scale);
        } else if (auto image = std::dynamic_pointer_cast<engine::Image>(component)) {
            drawPicture(image->pictureId, node, list, t);
        } else if (auto disc = std::dynamic_pointer_cast<engine::SectorDisc>(component)) {
            const ImVec2 c = t.ToScreen(r.x + r.width / 2, r.y + r.height / 2);
            const float radius = std::min(r.width, r.height) * t.scale / 2;
            for (const auto& s : disc->sectors) {
                list.PathLineTo(c);
                list.PathArcTo(c, radius, -(s.fromDegrees + node.angle) * kPi / 180.0f,
                               -(s.toDegrees + node.angle) * kPi / 180.0f, 24);
                list.PathFillConvex(ToImColor(s.color));
                const ImVec2 at = polar(c, radius * 0.7f, (s.fromDegrees + s.toDegrees) / 2 + node.angle);
                const float size = 26 * t.scale;
                const ImVec2 extent = _font->CalcTextSizeA(size, FLT_MAX, 0, s.label.c_str());
                list.AddText(_font, size, ImVec2(at.x - extent.x / 2, at.y - extent.y / 2),
                             rgba(255, 255, 255), s.label.c_str());
            }
            list.AddCircle(c, radius, rgba(90, 60, 30), 64, 6 * t.scale);
            // The fixed pointer: a triangle outside the rim pointing at the centre.
            const ImVec2 tip = polar(c, radius * 0.92f, disc->pointerDegrees);
            list.AddTriangleFilled(tip, polar(c, radius * 1.12f, disc->pointerDegrees + 5),
                                   polar(c, radius * 1.12f, disc->pointerDegrees - 5),
                                   ToImColor(disc->pointerColor));
        } else if (auto text = std::dynamic_pointer_cast<engine::Text>(component)) {
            drawText(list, t, r, text->text, static_cast<float>(text->fontSize), ToImColor(text->color),
                     text->alignment);
        } else if (auto input = std::dynamic_pointer_cast<engine::InputField>(component)) {
            const bool focused = input.get() == _focused;
            list.AddRectFilled(a, b, rgba(255, 255, 255), 8 * t.scale);
            list.AddRect(a, b, focused ? rgba(70, 110, 200) : rgba(150, 150, 150), 8 * t.scale, 0,
                         (focused ? 4 : 2) * t.scale);
            std::string shown = input->password ? std::string(input->text.size(), '*') : input->text;
            if (focused && static_cast<long>(_time * 2) % 2 == 0)
                shown += "|";
            engine::Rect inner{r.x + 14, r.y, r.width - 28, r.height};
            if (shown.empty()) {
                drawText(list, t, inner, input->placeholder, 28, rgba(150, 150, 150),
                         engine::TextAlignment::Left);
            } else {
                drawText(list, t, inner, shown, 28, rgba(30, 30, 30), engine::TextAlignment::Left);
            }
        } else if (auto button = std::dynamic_pointer_cast<engine::Button>(component)) {
            if (!button->label.empty()) {
                list.AddRectFilled(a, b, button->interactable ? rgba(70, 110, 200) : rgba(160, 160, 170),
                                   14 * t.scale);
                drawText(list, t, r, button->label, 30, rgba(255, 255, 255), engine::TextAlignment::Center);
            }
        } else if (auto slider = std::dynamic_pointer_cast<engine::Slider>(component)) {
            const float span = slider->maxValue - slider->minValue;
            const float f = span > 0 ? (slider->value() - slider->minValue) / span : 0;
            const float cy = (a.y + b.y) / 2;
            list.AddLine(ImVec2(a.x, cy), ImVec2(b.x, cy), rgba(150, 150, 150), 6 * t.scale);
            list.AddLine(ImVec2(a.x, cy), ImVec2(a.x + (b.x - a.x) * f, cy), rgba(70, 110, 200), 6 * t.scale);
            list.AddCircleFilled(ImVec2(a.x + (b.x - a.x) * f, cy), 18 * t.scale, rgba(70, 110, 200));
        }
    }
    for (const auto& child : node.children())
        drawNode(*child, list, t);
}

}  // namespace frontends
