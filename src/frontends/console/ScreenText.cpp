#include "frontends/console/ScreenText.h"

#include <algorithm>
#include <sstream>

namespace frontends {

namespace {

std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text)
        out += (c == '\n') ? ' ' : c;
    return out;
}

std::string number(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

void renderNode(engine::Node& node, int depth, std::ostringstream& out) {
    if (!node.activeSelf())
        return;
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const auto& component : node.components()) {
        if (auto text = std::dynamic_pointer_cast<engine::Text>(component)) {
            if (!text->text.empty())
                out << indent << oneLine(text->text) << "\n";
        } else if (auto input = std::dynamic_pointer_cast<engine::InputField>(component)) {
            const std::string shown = input->password ? std::string(input->text.size(), '*') : input->text;
            out << indent << "[" << node.name() << ": " << (shown.empty() ? input->placeholder : shown)
                << "]\n";
        } else if (auto button = std::dynamic_pointer_cast<engine::Button>(component)) {
            if (button->interactable)
                out << indent << "<" << node.name()
                    << (button->label.empty() ? "" : ": " + oneLine(button->label)) << ">\n";
        } else if (auto slider = std::dynamic_pointer_cast<engine::Slider>(component)) {
            out << indent << "{" << node.name() << " = " << number(slider->value()) << " of "
                << number(slider->minValue) << ".." << number(slider->maxValue) << "}\n";
        }
    }
    // Controllers that take taps on their own node (the wheel, say) are reached with "tap NAME".
    const bool tappable = std::any_of(node.components().begin(), node.components().end(), [](const auto& c) {
        return c->takesTaps() && !std::dynamic_pointer_cast<engine::Button>(c) &&
               !std::dynamic_pointer_cast<engine::InputField>(c) &&
               !std::dynamic_pointer_cast<engine::Slider>(c);
    });
    if (tappable)
        out << indent << "(tap " << node.name() << ")\n";
    for (const auto& child : node.children())
        renderNode(*child, depth + 1, out);
}

}  // namespace

std::string RenderScene(engine::Scene& scene) {
    std::ostringstream out;
    out << "== " << scene.name() << " ==\n";
    for (const auto& child : scene.root().children())
        renderNode(*child, 0, out);
    return out.str();
}

std::string RenderOverlay(const platform::OverlayView& view) {
    std::ostringstream out;
    out << "## " << view.Title << " ##\n";
    for (const auto& line : view.Lines)
        out << "  " << line << "\n";
    for (const auto& f : view.Fields) {
        out << "  [" << f.Id << " (" << f.Label
            << "): " << (f.Secret ? std::string(f.Value.size(), '*') : f.Value) << "]\n";
    }
    for (const auto& a : view.Actions) {
        if (a.Enabled)
            out << "  <" << a.Id << ": " << a.Label << ">\n";
    }
    return out.str();
}

}  // namespace frontends
