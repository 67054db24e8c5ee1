#include "engine/Engine.h"

#include <fmt/core.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "base/Executors.h"

namespace engine {

namespace {

std::atomic<Engine*> currentEngine{nullptr};
const std::string kNoScene;

// The first node of that name that is active in the hierarchy: inactive subtrees are skipped, so a
// hidden popup's button does not shadow a visible one of the same name.
Node* findActive(Node& node, std::string_view name) {
    if (!node.activeSelf())
        return nullptr;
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
    for (const auto& c : components)
        taken = taken || c->takesTaps();
    for (const auto& c : components)
        c->OnTap();
    return taken;
}

enum class Hit { None, Target, Blocked };

// Topmost first: later siblings, and children before their parent, lie above.
Hit hitTest(Node& node, float x, float y, Node*& target) {
    if (!node.activeSelf())
        return Hit::None;
    const auto& children = node.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const Hit hit = hitTest(**it, x, y, target);
        if (hit != Hit::None)
            return hit;
    }
    if (!node.rect.contains(x, y))
        return Hit::None;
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

}  // namespace

Engine::Engine() {
    base::bindMainThread();
    currentEngine.store(this);
}

// The scene is destroyed without OnDisable: the app tears nothing down at exit, and a component's
// OnDisable may reach services that its owner has already destroyed by then.
Engine::~Engine() {
    _scene.reset();
    Engine* self = this;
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

void Engine::LoadScene(std::string name) {
    if (!base::isMainThread()) {
        // The registry and the pending request belong to the main thread.
        std::weak_ptr<int> alive = _lifeToken;
        base::mainQueue().Post([this, alive, name = std::move(name)]() mutable {
            if (alive.expired())
                return;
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
    if (_inFrame)
        throw std::logic_error("Engine::RunFrame called from inside a frame");
    struct FrameFlag {
        bool& flag;
        ~FrameFlag() { flag = false; }
    } frameFlag{_inFrame};
    _inFrame = true;
    _deltaTime = deltaSeconds;
    _time += deltaSeconds;
    ++_frameCount;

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

    applyPendingLoad();
}

void Engine::applyPendingLoad() {
    if (!_pending)
        return;
    // Taken out first: a load requested while the new scene is created waits for the next frame.
    std::string name = std::move(*_pending);
    _pending.reset();
    const auto it = _layouts.find(name);
    if (it == _layouts.end())
        return;                             // registrations are never removed, so this is not reached
    const SceneLayout layout = it->second;  // a copy: the layout may register scenes

    if (_scene) {
        _scene->leave();
        _scene.reset();
    }
    _focused.reset();
    _scene = std::make_unique<Scene>(std::move(name));
    _scene->_engine = this;
    layout(*_scene);
    _scene->createComponents();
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
    button->onClick.Invoke();
    return true;
}

bool Engine::Type(std::string_view inputName, std::string text) {
    Node* node = activeNode(inputName);
    if (node == nullptr)
        return false;
    const auto input = node->GetComponent<InputField>();
    if (!input || !input->interactable)
        return false;
    input->text = std::move(text);
    if (input->onValueChanged)
        input->onValueChanged(input->text);
    return true;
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
        const float fraction = (x - target->rect.x) / target->rect.width;
        slider->SetValue(slider->minValue + fraction * (slider->maxValue - slider->minValue));
    }
    if (const auto input = target->GetComponent<InputField>(); input && input->interactable)
        _focused = input;
    deliverTap(*target);
    return true;
}

}  // namespace engine
