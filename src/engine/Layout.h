// Layout that depends on how large a frontend draws text. A small window draws text larger than the
// canvas asks for (never below a legible size), so a panel built for the canvas may be too small for
// its text there; frontends lay such panels out again before they draw them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/Geometry.h"
#include "engine/Widgets.h"

namespace engine {

class Scene;

// On a panel whose body text may need more room than its rectangle: the panel grows by what the body
// needs beyond its rectangle, everything below the body moves down with it, and the panel keeps its
// centre within the canvas. Laid out from the rectangles as built, each time, so it never drifts.
class FitToText : public Component {
  public:
    // The canvas height `text` needs when drawn `width` canvas units wide.
    using Measure = std::function<float(const Text& text, float width)>;

    std::string bodyName;  // the child node whose Text is the body
    float margin = 16;     // kept free at the canvas's top and bottom edge

    void Fit(const Measure& measure);
    bool takesTaps() const override { return false; }

  private:
    std::vector<std::pair<std::weak_ptr<Node>, Rect>> _built;
};

// Fit() on every active FitToText of the scene.
void FitPanels(Scene& scene, const FitToText::Measure& measure);

}  // namespace engine
