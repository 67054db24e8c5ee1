#include "engine/Widgets.h"

#include <algorithm>
#include <cmath>

#include "base/Executors.h"
#include "engine/Node.h"

namespace engine {

namespace {

bool isStacked(const Node& node) {
    const auto panel = node.GetComponent<Panel>();
    return panel && panel->stacked;
}

}  // namespace

bool CoveredByLaterPopup(const Node& node) {
    const Node* parent = node.parent();
    if (parent == nullptr || !isStacked(node))
        return false;
    bool after = false;
    for (const auto& sibling : parent->children()) {
        if (sibling.get() == &node)
            after = true;
        else if (after && sibling->activeSelf() && isStacked(*sibling))
            return true;
    }
    return false;
}

void Button::OnTap() {
    if (interactable)
        onClick.Invoke();
}

float Slider::normalized(float v) const {
    // Bounds given the wrong way round still describe a range rather than undefined clamping.
    const float lo = std::min(minValue, maxValue);
    const float hi = std::max(minValue, maxValue);
    float result = std::clamp(v, lo, hi);
    if (wholeNumbers) {
        result = std::round(result);
        // A range without a whole number in it keeps the rounded value rather than leave the range
        // in an undefined way.
        const float wholeLo = std::ceil(lo);
        const float wholeHi = std::floor(hi);
        result = wholeLo <= wholeHi ? std::clamp(result, wholeLo, wholeHi) : std::clamp(v, lo, hi);
    }
    return result;
}

float Slider::value() const {
    return normalized(_value);
}

void Slider::SetValue(float v) {
    base::assertMainThread("Slider::SetValue");
    if (std::isnan(v))
        return;
    const float before = value();
    _value = normalized(v);
    if (_value != before && onValueChanged)
        onValueChanged(_value);
}

}  // namespace engine
