/*
 * Turns a scene tree or an overlay view into plain text, compares two such texts line by line, and
 * finds the panel that lies over a node. The renderers write one item per line, because the
 * comparison and the commands that name a node depend on that form. The cover search ignores the
 * text: it finds the target by name, then walks the tree again with the target's centre point.
 * Nothing is kept between calls, so each result reflects the tree as it stands at that moment.
 */
#include "frontends/console/ScreenText.h"

#include "base/Text.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace frontends {

namespace {

// A label of two lines, "Daily\nbonus", comes out as "Daily bonus", so one label stays one line
// when ScreenChanges splits the text.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text)
        out += (c == '\n') ? ' ' : c;
    return out;
}

// Default stream formatting: up to six significant digits and no trailing zeros, so 5.0 prints as
// "5" and 0.25 as "0.25".
std::string number(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// What a picture tells a player who cannot see it: the kind of a popup, a turning loading indicator.
// Other pictures are decoration.
std::string pictureText(const std::string& id) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The 6 below is the length of "popup/": "popup/error" gives "[error]".
    if (id.rfind("popup/", 0) == 0) {
        std::string kind = "[";
        kind.append(id, 6, std::string::npos);
        kind += ']';
        return kind;
    }
    // Matches anywhere in the id, but only after the popup test, so a popup picture with "loading"
    // in its name still shows as a popup.
    if (id.find("loading") != std::string::npos)
        return "(loading... the indicator is turning)";
    return {};
}

// Depth first, so the text follows tree order with two spaces per level. Returning at an inactive
// node hides its whole subtree, even children that are active themselves.
void renderNode(engine::Node& node, int depth, std::ostringstream& out) {
    if (!node.activeSelf())
        return;
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const auto& component : node.components()) {
        if (auto image = std::dynamic_pointer_cast<engine::Image>(component)) {
            if (const std::string shown = pictureText(image->pictureId); !shown.empty())
                out << indent << shown << "\n";
        } else if (auto text = std::dynamic_pointer_cast<engine::Text>(component)) {
            // The balance line is printed even while its text is empty; other empty labels give no
            // line.
            if (node.name() == "BalanceText")
                out << indent << "Balance: " << oneLine(text->text) << " coins\n";
            else if (!text->text.empty())
                out << indent << oneLine(text->text) << "\n";
        } else if (auto input = std::dynamic_pointer_cast<engine::InputField>(component)) {
            // One star per code point rather than per byte, so an accented letter stored in two
            // bytes does not make a password look longer. An empty password falls through to the
            // placeholder.
            const std::string shown =
                input->password ? std::string(base::codePointCount(input->text), '*') : input->text;
            out << indent << "[" << node.name() << ": " << (shown.empty() ? input->placeholder : shown)
                << "]\n";
        } else if (auto button = std::dynamic_pointer_cast<engine::Button>(component)) {
            // A button that cannot be used has no line at all, so disabling one shows up in
            // ScreenChanges as a line that went.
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
        // These three kinds are dealt with in the loop above. A disabled button therefore gets no
        // tap line either.
        return c->takesTaps() && !std::dynamic_pointer_cast<engine::Button>(c) &&
               !std::dynamic_pointer_cast<engine::InputField>(c) &&
               !std::dynamic_pointer_cast<engine::Slider>(c);
    });
    if (tappable)
        out << indent << "(tap " << node.name() << ")\n";
    for (const auto& child : node.children())
        renderNode(*child, depth + 1, out);
}

// The first match in tree order wins when several nodes share a name. An active node under an
// inactive parent is not found.
engine::Node* findActive(engine::Node& node, std::string_view name) {
    if (!node.activeSelf())
        return nullptr;
    if (node.name() == name)
        return &node;
    for (const auto& child : node.children()) {
        if (engine::Node* found = findActive(*child, name))
            return found;
    }
    return nullptr;
}

// The walk starts at the node itself, so a node counts as its own descendant.
bool isDescendant(const engine::Node& node, const engine::Node& ancestor) {
    for (const engine::Node* n = &node; n != nullptr; n = n->parent()) {
        if (n == &ancestor)
            return true;
    }
    return false;
}

// Tree order is drawing order: a node drawn after the target, outside the target's own subtree,
// lies above it.
void findCover(engine::Node& node, const engine::Node& target, float x, float y, bool& passed,
               const engine::Node*& cover) {
    if (!node.activeSelf())
        return;
    // `passed` is shared by the whole recursion: it stays false for what is drawn before the
    // target and true for all that follows.
    if (&node == &target) {
        passed = true;
        return;  // its own children are part of it
    }
    if (passed && !isDescendant(target, node) && node.rect.contains(x, y)) {
        for (const auto& c : node.components()) {
            if (auto panel = std::dynamic_pointer_cast<engine::Panel>(c); panel && panel->blocksInput)
                cover = &node;
        }
    }
    // Children are tried even when this node's rectangle misses the point, since each is tested by
    // its own rectangle.
    for (const auto& child : node.children())
        findCover(*child, target, x, y, passed, cover);
}

// Line breaks are dropped and a final one adds no empty line; an empty text gives no lines, so the
// first screen compares as all new.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

const engine::Node* CoveringNode(engine::Scene& scene, std::string_view nodeName) {
    const engine::Node* target = findActive(scene.root(), nodeName);
    if (target == nullptr)
        return nullptr;
    // Only the centre counts: for x = 100 and width 50 the point tested is 125, and a panel that
    // overlaps just the edge is not a cover.
    const float x = target->rect.x + target->rect.width / 2;
    const float y = target->rect.y + target->rect.height / 2;
    bool passed = false;
    const engine::Node* cover = nullptr;  // the last one found is the topmost
    findCover(scene.root(), *target, x, y, passed, cover);
    return cover;
}

std::string ScreenChanges(const std::string& before, const std::string& after) {
    const std::vector<std::string> a = linesOf(before), b = linesOf(after);
    // Longest common subsequence of lines; screens are a few dozen lines.
    std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    // Filled from the end, so common[i][j] is the number of lines that a from i and b from j can
    // share. The extra last row and column stay 0 and save a bounds check.
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            common[i][j] =
                a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    std::ostringstream out;
    std::size_t i = 0, j = 0;
    // For A, B, C turned into A, X, C: A is skipped, then dropping B and adding X both leave one
    // common line, and the tie goes to "- B"; "+ X" follows and C is skipped.
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            ++i;
            ++j;
        } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
            out << "- " << a[i++] << "\n";  // what went first, then what came in its place
        } else {
            out << "+ " << b[j++] << "\n";
        }
    }
    return out.str();
}

// The root is not printed; its children start at depth 0. The header is written even for a scene
// with no visible nodes.
std::string RenderScene(engine::Scene& scene) {
    std::ostringstream out;
    out << "== " << scene.name() << " ==\n";
    for (const auto& child : scene.root().children())
        renderNode(*child, 0, out);
    return out.str();
}

// Ids are printed beside the labels because "act" and "fill" take ids. Secret values become stars,
// and disabled actions are left out.
std::string RenderOverlay(const platform::OverlayView& view) {
    std::ostringstream out;
    out << "## " << view.Title << " ##\n";
    for (const auto& line : view.Lines)
        out << "  " << line << "\n";
    for (const auto& f : view.Fields) {
        out << "  [" << f.Id << " (" << f.Label
            << "): " << (f.Secret ? std::string(base::codePointCount(f.Value), '*') : f.Value) << "]\n";
    }
    for (const auto& a : view.Actions) {
        if (a.Enabled)
            out << "  <" << a.Id << ": " << a.Label << ">\n";
    }
    return out.str();
}

}  // namespace frontends
