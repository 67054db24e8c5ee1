#include "engine/Layout.h"

#include <algorithm>

#include "engine/Node.h"
#include "engine/Scene.h"

namespace engine {

namespace {

void collect(Node& node, std::vector<std::pair<std::weak_ptr<Node>, Rect>>& out) {
    out.emplace_back(node.weak_from_this(), node.rect);
    for (const auto& child : node.children())
        collect(*child, out);
}

void fitAll(Node& node, const FitToText::Measure& measure) {
    if (!node.activeSelf())
        return;
    if (auto fit = node.GetComponent<FitToText>())
        fit->Fit(measure);
    for (const auto& child : node.children())
        fitAll(*child, measure);
}

}  // namespace

void FitToText::Fit(const Measure& measure) {
    Node& panel = node();
    if (_built.empty())
        collect(panel, _built);
    // Back to the rectangles as built.
    for (auto& [weak, rect] : _built) {
        if (auto n = weak.lock())
            n->rect = rect;
    }
    Node* body = panel.Find(bodyName);
    auto text = body ? body->GetComponent<Text>() : nullptr;
    if (!text || !measure)
        return;
    const Rect built = body->rect;
    const float needed = measure(*text, built.width);
    const float room = kCanvasHeight - 2 * margin;
    const float grow = std::clamp(needed - built.height, 0.0f, std::max(0.0f, room - panel.rect.height));
    if (grow <= 0)
        return;
    const float bodyBottom = built.y + built.height;
    const float centre = panel.rect.y + panel.rect.height / 2;
    const float top = std::clamp(centre - (panel.rect.height + grow) / 2, margin,
                                 kCanvasHeight - margin - (panel.rect.height + grow));
    const float shift = top - panel.rect.y;
    for (auto& [weak, rect] : _built) {
        auto n = weak.lock();
        if (!n)
            continue;
        if (n.get() == &panel)
            n->rect.height += grow;
        else if (n.get() == body)
            n->rect.height += grow;
        else if (rect.y >= bodyBottom - 0.5f)
            n->rect.y += grow;
        n->rect.y += shift;
    }
}

void FitPanels(Scene& scene, const FitToText::Measure& measure) {
    fitAll(scene.root(), measure);
}

}  // namespace engine
