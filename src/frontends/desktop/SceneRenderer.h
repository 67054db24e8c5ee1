// Draws the engine's scene tree with Dear ImGui's draw lists: panels, pictures, texts, inputs,
// buttons, sliders and sector discs, scaled from the 720 x 1280 canvas to the window.
#pragma once

#include <imgui.h>

#include "engine/Engine.h"

namespace frontends {

struct CanvasTransform {
    float scale = 1;
    float offsetX = 0;
    float offsetY = 0;

    ImVec2 ToScreen(float x, float y) const { return {offsetX + x * scale, offsetY + y * scale}; }
    float CanvasX(float screenX) const { return (screenX - offsetX) / scale; }
    float CanvasY(float screenY) const { return (screenY - offsetY) / scale; }

    // The largest portrait canvas that fits the window, centred.
    static CanvasTransform Fit(float windowWidth, float windowHeight);
};

class SceneRenderer {
  public:
    explicit SceneRenderer(ImFont* font) : _font(font) {}
    void Draw(engine::Scene& scene, const CanvasTransform& t, const engine::InputField* focused, double time);

  private:
    void drawNode(engine::Node& node, ImDrawList& list, const CanvasTransform& t);
    void drawPicture(const std::string& id, const engine::Node& node, ImDrawList& list,
                     const CanvasTransform& t);
    void drawText(ImDrawList& list, const CanvasTransform& t, const engine::Rect& r, const std::string& text,
                  float fontSize, ImU32 color, engine::TextAlignment align);

    ImFont* _font;
    const engine::InputField* _focused = nullptr;
    double _time = 0;
};

ImU32 ToImColor(engine::Color c);

}  // namespace frontends
