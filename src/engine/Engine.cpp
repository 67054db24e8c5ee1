/*
 * Runs one scene at a time and turns frontend input into calls on its components. RunFrame drains
 * the main queue, creates and runs components, and swaps in a pending scene only at its end, so a
 * component that asks for another scene is not destroyed inside its own callback. The input calls
 * find a node by name, by point or by focus, then tap it, press its button or set its widget. The
 * focus is a weak reference, looked up again at each use. Scene state belongs to the main thread;
 * a load asked for elsewhere is posted there.
 */
#include "engine/Engine.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "base/Executors.h"

namespace engine {

namespace {

// The engine constructed last, until it is destroyed. It is atomic because other threads may ask
// for it.
std::atomic<Engine*> currentEngine{nullptr};
// CurrentSceneName returns a reference, so the empty name needs storage that outlives the call.
const std::string kNoScene;

// The first node of that name that is active in the hierarchy: inactive subtrees are skipped, so a
// hidden popup's button does not shadow a visible one of the same name.
Node* findActive(Node& node, std::string_view name) {
    if (!node.activeSelf())
        return nullptr;
    // The search is pre-order: a node wins over its descendants, and an earlier sibling's subtree
    // over a later one.
    if (node.name() == name)
        return &node;
    for (const auto& child : node.children()) {
        if (Node* found = findActive(*child, name))
            return found;
    }
    return nullptr;
}

bool deliverTap(Node& node) {
    const auto components = node.components();  // OnTap may add components
    bool taken = false;
    // All answers are gathered before the first OnTap, which could change them. Every component
    // then gets OnTap, even one that declines taps; the result only tells whether some component
    // took it.
    for (const auto& c : components)
        taken = taken || c->takesTaps();
    for (const auto& c : components)
        c->OnTap();
    return taken;
}

// Both Target and Blocked end the search; only Target comes with a node to tap.
enum class Hit { None, Target, Blocked };

// Topmost first: later siblings, and children before their parent, lie above.
Hit hitTest(Node& node, float x, float y, Node*& target) {
    if (!node.activeSelf())
        return Hit::None;
    const auto& children = node.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (CoveredByLaterPopup(**it))
            continue;
        const Hit hit = hitTest(**it, x, y, target);
        if (hit != Hit::None)
            return hit;
    }
    // Tested after the children, so a child that reaches outside its parent's rectangle can still
    // be hit.
    if (!node.rect.contains(x, y))
        return Hit::None;
    // Only noted during the loop, so a node with both a blocking panel and a component that takes
    // taps is a target in whatever order they were added.
    bool blocks = false;
    for (const auto& c : node.components()) {
        if (c->takesTaps()) {
            target = &node;
            return Hit::Target;
        }
        if (auto panel = std::dynamic_pointer_cast<Panel>(c); panel && panel->blocksInput)
            blocks = true;
    }
    return blocks ? Hit::Blocked : Hit::None;
}

bool takesTaps(const Node& node) {
    const auto& components = node.components();
    return std::any_of(components.begin(), components.end(), [](const auto& c) { return c->takesTaps(); });
}

bool blocks(const Node& node) {
    const auto panel = node.GetComponent<Panel>();
    return panel && panel->blocksInput;
}

// Pre-order is drawing order: the last blocking node found lies on top.
void findTopLayer(Node& node, Node*& top) {
    if (!node.activeSelf())
        return;
    if (blocks(node))
        top = &node;
    for (const auto& child : node.children())
        findTopLayer(*child, top);
}

void collectFocusable(Node& node, std::vector<Node*>& out) {
    if (!node.activeSelf())
        return;
    if (takesTaps(node))
        out.push_back(&node);
    for (const auto& child : node.children())
        collectFocusable(*child, out);
}

// Climbs from the node to the root; a layer contains itself, and a null node is in no layer.
bool contains(Node& layer, Node* node) {
    for (Node* n = node; n != nullptr; n = n->parent()) {
        if (n == &layer)
            return true;
    }
    return false;
}

}  // namespace

Engine::Engine() {
    base::bindMainThread();
    currentEngine.store(this);
}

// The scene is destroyed without OnDisable: the app tears nothing down at exit, and a component's
// OnDisable may reach services that its owner has already destroyed by then.
Engine::~Engine() {
    // Destroyed while this is still a whole engine and not yet withdrawn from Current(), in case a
    // component's destructor looks for it.
    _scene.reset();
    Engine* self = this;
    // Clears the pointer only if it still names this engine, so a newer engine stays current when
    // an older one goes.
    currentEngine.compare_exchange_strong(self, nullptr);
}

Engine* Engine::Current() {
    return currentEngine.load();
}

void Engine::RegisterScene(std::string name, SceneLayout layout) {
    base::assertMainThread("Engine::RegisterScene");
    if (!layout)
        throw std::invalid_argument(fmt::format("scene \"{}\" needs a layout", name));
    _layouts[std::move(name)] = std::move(layout);
}

bool Engine::HasScene(std::string_view name) const {
    return _layouts.find(name) != _layouts.end();
}

std::vector<std::string> Engine::SceneNames() const {
    std::vector<std::string> names;
    for (const auto& [name, layout] : _layouts)
        names.push_back(name);
    return names;
}

void Engine::LoadScene(std::string name) {
    if (!base::isMainThread()) {
        // The registry and the pending request belong to the main thread.
        std::weak_ptr<int> alive = _lifeToken;
        base::mainQueue().Post([this, alive, name = std::move(name)]() mutable {
            // The closure holds a bare `this`, so the token must be tested before any member is
            // touched.
            if (alive.expired())
                return;
            // A throw would not reach the thread that asked, so an unknown name is reported
            // instead.
            if (!HasScene(name)) {
                fmt::print(stderr, "engine: cannot load scene \"{}\": no scene of that name is registered\n",
                           name);
                return;
            }
            requestLoad(std::move(name));
        });
        return;
    }
    if (!HasScene(name)) {
        throw std::invalid_argument(
            fmt::format("cannot load scene \"{}\": no scene of that name is registered", name));
    }
    requestLoad(std::move(name));
}

void Engine::requestLoad(std::string name) {
    _pending = std::move(name);
}

Scene* Engine::CurrentScene() {
    base::assertMainThread("Engine::CurrentScene");
    return _scene.get();
}

const std::string& Engine::CurrentSceneName() const {
    return _scene ? _scene->name() : kNoScene;
}

void Engine::RunFrame(double deltaSeconds) {
    base::assertMainThread("Engine::RunFrame");
    // A nested frame could replace the scene whose components the outer frame is still looping
    // over.
    if (_inFrame)
        throw std::logic_error("Engine::RunFrame called from inside a frame");
    // Clears the flag on every way out. Without it, an exception from a callback would make every
    // later frame throw.
    struct FrameFlag {
        bool& flag;
        ~FrameFlag() { flag = false; }
    } frameFlag{_inFrame};
    _inFrame = true;
    _deltaTime = deltaSeconds;
    _time += deltaSeconds;
    ++_frameCount;

    // Drained first, so the components see what workers posted in this same frame, and a scene
    // load posted by a worker is applied at its end.
    base::mainQueue().Drain();

    if (_scene) {
        _scene->createComponents();
        // A snapshot: components added from here on start next frame.
        for (const auto& c : _scene->collectComponents(true)) {
            // An earlier OnFrame may have deactivated this one's node.
            if (!c->_created || c->_node == nullptr || !c->_node->activeInHierarchy())
                continue;
            c->OnFrame();
        }
    }

    // Outside the scene test, since the first scene is loaded when there is none yet.
    applyPendingLoad();
}

void Engine::applyPendingLoad() {
    if (!_pending)
        return;
    // Taken out first: a load requested while the new scene is created waits for the next frame.
    std::string name = std::move(*_pending);
    // Moving the string out leaves the optional engaged, so without the reset the next frame would
    // load again.
    _pending.reset();
    const auto it = _layouts.find(name);
    if (it == _layouts.end())
        return;                             // registrations are never removed, so this is not reached
    const SceneLayout layout = it->second;  // a copy: the layout may register scenes

    // The old scene gets its leaving callbacks while it is still the current one, and is destroyed
    // before the new one is built.
    if (_scene) {
        _scene->leave();
        _scene.reset();
    }
    _focused.reset();
    _scene = std::make_unique<Scene>(std::move(name));
    // Set before the layout runs, so that code called from it can already reach the engine through
    // the scene. OnCreate waits until the whole tree stands.
    _scene->_engine = this;
    layout(*_scene);
    _scene->createComponents();
}

void Engine::PlaySound(std::string cue) {
    base::assertMainThread("Engine::PlaySound");
    // Makes room by dropping the oldest cue, so the list never exceeds kKeptSounds.
    if (_sounds.size() >= kKeptSounds)
        _sounds.erase(_sounds.begin());
    _sounds.push_back(std::move(cue));
}

void Engine::CopyToClipboard(std::string text) {
    base::assertMainThread("Engine::CopyToClipboard");
    // Two copies with different lives: the request is handed out once, while this one stays
    // readable. The move must come second.
    _lastCopied = text;
    _clipboardRequest = std::move(text);
}

std::optional<std::string> Engine::TakeClipboardRequest() {
    base::assertMainThread("Engine::TakeClipboardRequest");
    return std::exchange(_clipboardRequest, std::nullopt);
}

std::vector<std::string> Engine::TakeSounds() {
    base::assertMainThread("Engine::TakeSounds");
    return std::exchange(_sounds, {});
}

Node* Engine::activeNode(std::string_view name) {
    base::assertMainThread("Engine input routing");
    return _scene ? findActive(_scene->root(), name) : nullptr;
}

bool Engine::Tap(std::string_view nodeName) {
    Node* node = activeNode(nodeName);
    return node != nullptr && deliverTap(*node);
}

bool Engine::Press(std::string_view buttonName) {
    Node* node = activeNode(buttonName);
    if (node == nullptr)
        return false;
    const auto button = node->GetComponent<Button>();
    if (!button || !button->interactable)
        return false;
    // Runs onClick alone; unlike Tap, it sends no OnTap to the node's components.
    button->onClick.Invoke();
    return true;
}

bool Engine::Type(std::string_view inputName, std::string text) {
    Node* node = activeNode(inputName);
    if (node == nullptr)
        return false;
    const auto input = node->GetComponent<InputField>();
    if (!input || !input->interactable || input->readOnly)
        return false;
    // The filter works on bytes, so a multi-byte character vanishes whole: "-1,2é3" becomes "123".
    if (input->digitsOnly)
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; }),
                   text.end());
    input->text = std::move(text);
    // Called after the text is stored, and also when the new text equals the old.
    if (input->onValueChanged)
        input->onValueChanged(input->text);
    return true;
}

std::shared_ptr<InputField> Engine::focusedInput() const {
    const auto node = _focused.lock();
    return node ? node->GetComponent<InputField>() : nullptr;
}

Node* Engine::topLayer() {
    base::assertMainThread("Engine focus");
    if (!_scene)
        return nullptr;
    // The root stands in when no blocking panel is active. It may itself be inactive, which is why
    // callers test the layer before collecting nodes.
    Node* top = &_scene->root();
    findTopLayer(_scene->root(), top);
    return top;
}

std::vector<Node*> Engine::FocusOrder() {
    std::vector<Node*> nodes;
    Node* layer = topLayer();
    if (layer == nullptr || !layer->activeInHierarchy())
        return nodes;
    collectFocusable(*layer, nodes);
    // A stable sort keeps tree order among nodes with equal tops.
    std::stable_sort(nodes.begin(), nodes.end(), [](Node* a, Node* b) { return a->rect.y < b->rect.y; });
    // Rows: a node joins the current row while its top lies above the middle of the row's first node.
    std::vector<Node*> ordered;
    for (std::size_t i = 0; i < nodes.size();) {
        // If the row's first node has top 10 and height 20, the middle is 20: a node with top 18
        // joins the row, one with top 32 starts the next.
        const float middle = nodes[i]->rect.y + nodes[i]->rect.height / 2;
        // Starting past i puts at least one node in each row, so the loop advances even when a
        // node has no height.
        std::size_t end = i + 1;
        while (end < nodes.size() && nodes[end]->rect.y < middle)
            ++end;
        std::stable_sort(nodes.begin() + static_cast<std::ptrdiff_t>(i),
                         nodes.begin() + static_cast<std::ptrdiff_t>(end),
                         [](Node* a, Node* b) { return a->rect.x < b->rect.x; });
        ordered.insert(ordered.end(), nodes.begin() + static_cast<std::ptrdiff_t>(i),
                       nodes.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    return ordered;
}

Node* Engine::focusedNode() {
    const auto node = _focused.lock();
    // An unreachable focus is hidden, not cleared: when a popup over the focused node closes, the
    // node is focused again.
    if (!node || !node->activeInHierarchy() || !takesTaps(*node))
        return nullptr;
    Node* layer = topLayer();
    return layer != nullptr && contains(*layer, node.get()) ? node.get() : nullptr;
}

// Accepts a node without testing whether it can be reached; focusedNode does that at each reading.
void Engine::Focus(Node* node) {
    if (node == nullptr)
        _focused.reset();
    else
        _focused = node->weak_from_this();
}

bool Engine::FocusNext(bool backwards) {
    const std::vector<Node*> order = FocusOrder();
    if (order.empty())
        return false;
    Node* current = focusedNode();
    const auto it = std::find(order.begin(), order.end(), current);
    std::size_t next = 0;
    // Also the case with no focus, as null is not in the list: going forwards starts at the first
    // node, backwards at the last.
    if (it == order.end()) {
        next = backwards ? order.size() - 1 : 0;
    } else {
        const auto at = static_cast<std::size_t>(it - order.begin());
        // Adding the size first keeps the unsigned index from wrapping below zero: with 3 nodes,
        // going back from 0 gives (0 + 3 - 1) % 3 = 2.
        next = backwards ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
    }
    Focus(order[next]);
    return true;
}

// The pointer to member selects the flag to look for, so one search serves both keys. Nodes are
// tried in tree order, not reading order, and the first interactable match wins.
bool Engine::pressRole(bool Button::*role) {
    Node* layer = topLayer();
    if (layer == nullptr || !layer->activeInHierarchy())
        return false;
    std::vector<Node*> nodes;
    collectFocusable(*layer, nodes);
    for (Node* node : nodes) {
        const auto button = node->GetComponent<Button>();
        if (button && button->interactable && (*button).*role) {
            button->onClick.Invoke();
            return true;
        }
    }
    return false;
}

bool Engine::PressDefault() {
    return pressRole(&Button::isDefault);
}

bool Engine::PressCancel() {
    return pressRole(&Button::isCancel);
}

bool Engine::ActivateFocused() {
    Node* node = focusedNode();
    return node != nullptr && deliverTap(*node);
}

bool Engine::Slide(std::string_view sliderName, float value) {
    if (std::isnan(value))
        return false;
    Node* node = activeNode(sliderName);
    if (node == nullptr)
        return false;
    const auto slider = node->GetComponent<Slider>();
    if (!slider || !slider->interactable)
        return false;
    slider->SetValue(value);
    return true;
}

bool Engine::TapAt(float x, float y) {
    base::assertMainThread("Engine::TapAt");
    if (!_scene)
        return false;
    Node* target = nullptr;
    if (hitTest(_scene->root(), x, y, target) != Hit::Target)
        return false;

    if (const auto slider = target->GetComponent<Slider>(); slider && slider->interactable) {
        // A tap at x 150 on a slider that starts at 100 and is 200 wide gives 0.25, so a range of
        // 0 to 10 is set to 2.5. This happens before OnTap runs.
        const float fraction = (x - target->rect.x) / target->rect.width;
        slider->SetValue(slider->minValue + fraction * (slider->maxValue - slider->minValue));
    }
    // Set before the tap is delivered, so an OnTap that moves or clears the focus has the last
    // word.
    _focused = target->weak_from_this();
    // The result is not needed: hitTest only picks a node that has a component taking taps.
    deliverTap(*target);
    return true;
}

}  // namespace engine
