/*
 * Drives an engine from the test's own thread. A scene is registered, then loaded, then advanced
 * by a fixed number of frames or until a condition holds. The read-back functions look a node up
 * by name in whichever scene is current at the time of the call.
 */
#include "support/EngineDriver.h"

#include <stdexcept>
#include <string>
#include <thread>

#include "base/Executors.h"

EngineDriver::EngineDriver() = default;

// The body runs before _engine is destroyed, so the pending work is dropped while the engine still
// exists.
EngineDriver::~EngineDriver() {
    base::mainQueue().Clear();
}

engine::Scene& EngineDriver::scene() {
    engine::Scene* scene = _engine.CurrentScene();
    if (scene == nullptr)
        throw std::logic_error("no scene is loaded");
    return *scene;
}

void EngineDriver::Register(std::string name, engine::SceneLayout layout) {
    _engine.RegisterScene(std::move(name), std::move(layout));
}

void EngineDriver::Frames(int n, double dt) {
    for (int i = 0; i < n; ++i)
        _engine.RunFrame(dt);
}

bool EngineDriver::RunUntil(std::function<bool()> cond, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Tested before the clock, so a zero deadline still checks once, and a condition met by
        // the last frame counts even if that frame overran.
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        _engine.RunFrame(1.0 / 30);
        // Nothing to do until a worker posts: give the workers the processor instead of spinning.
        if (base::mainQueue().Pending() == 0)
            std::this_thread::yield();
    }
}

void EngineDriver::Load(std::string name) {
    _engine.LoadScene(std::move(name));
    _engine.RunFrame(1.0 / 30);
}

std::string EngineDriver::Text(std::string_view nodeName) {
    engine::Node* node = scene().FindNode(nodeName);
    // A missing node and a node without the component end in the same exception.
    const auto label = node != nullptr ? node->GetComponent<engine::Text>() : nullptr;
    if (!label) {
        throw std::out_of_range("scene \"" + scene().name() + "\" has no text label named \"" +
                                std::string(nodeName) + "\"");
    }
    return label->text;
}

std::string EngineDriver::Label(std::string_view nodeName) {
    engine::Node* node = scene().FindNode(nodeName);
    const auto button = node != nullptr ? node->GetComponent<engine::Button>() : nullptr;
    if (!button)
        throw std::out_of_range("scene \"" + scene().name() + "\" has no button named \"" +
                                std::string(nodeName) + "\"");
    return button->label;
}

// A missing node gives false, but with no scene loaded scene() throws.
bool EngineDriver::Visible(std::string_view nodeName) {
    engine::Node* node = scene().FindNode(nodeName);
    return node != nullptr && node->activeInHierarchy();
}
