// Draws the engine's scene tree through the painter: panels, pictures, texts, inputs, buttons, sliders
// and sector discs, scaled from the 720 x 1280 canvas to the window.
#pragma once

#include "engine/Engine.h"
#include "engine/TextEditing.h"
#include "frontends/desktop/Painter.h"

namespace frontends {

struct CanvasTransform {
    float scale = 1;
    float offsetX = 0;
    float offsetY = 0;

    ImVec2 ToScreen(float x, float y) const { return {offsetX + x * scale, offsetY + y * scale}; }
    Box ToScreen(const engine::Rect& r) const {
        return {offsetX + r.x * scale, offsetY + r.y * scale, r.width * scale, r.height * scale};
    }
    float CanvasX(float screenX) const { return (screenX - offsetX) / scale; }
    float CanvasY(float screenY) const { return (screenY - offsetY) / scale; }

    // The largest portrait canvas that fits the window, centred (letterboxed).
    static CanvasTransform Fit(float windowWidth, float windowHeight);
};

// What the keyboard shows: the focused node, whether to draw its ring (after keyboard use), and the
// caret and selection of the focused field.
struct FocusView {
    const engine::Node* node = nullptr;
    bool ring = false;
    const engine::TextEdit* edit = nullptr;
    bool caretOn = true;
};

inline constexpr engine::Color kCanvasColour{245, 241, 232, 255};
inline constexpr engine::Color kLetterboxColour{41, 38, 36, 255};
inline constexpr engine::Color kAccentColour{50, 90, 190, 255};
inline constexpr engine::Color kFocusRingColour{255, 140, 0, 255};
inline constexpr engine::Color kWarningColour{178, 34, 34, 255};

void DrawFocusRing(Painter& painter, const Box& box, bool round);

struct FieldLook {
    std::string where, text, placeholder;
    bool password = false, readOnly = false, focused = false, caretOn = true;
    const engine::TextEdit* edit = nullptr;  // the focused field's caret and selection
    std::optional<Box> viewport;
};
// A one-line field: its text (masked per character), placeholder, caret, selection, horizontal scroll.
void DrawField(Painter& painter, const Box& box, const FieldLook& look);
void DrawButton(Painter& painter, const Box& box, const std::string& where, const std::string& label,
                bool enabled, bool selected = false, std::optional<Box> viewport = std::nullopt,
                const std::string& shortLabel = {}, bool warning = false);

class SceneRenderer {
  public:
    void Draw(Painter& painter, engine::Scene& scene, const CanvasTransform& t, const FocusView& focus);

  private:
    void drawNode(engine::Node& node);
    void drawPicture(const std::string& id, const engine::Node& node, bool passesOver);

    Painter* _p = nullptr;
    CanvasTransform _t;
    FocusView _focus;
};

}  // namespace frontends
