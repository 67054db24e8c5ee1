// EngineDriver: runs an engine::Engine in tests, frame by frame, with input and read-back helpers.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/Engine.h"

class EngineDriver {
  public:
    // Binds the calling thread as the main thread (through the engine).
    EngineDriver();
    // Drops main-queue work left by the test so it cannot run against the next test's objects.
    ~EngineDriver();
    EngineDriver(const EngineDriver&) = delete;
    EngineDriver& operator=(const EngineDriver&) = delete;

    engine::Engine& engine() { return _engine; }
    engine::Engine* operator->() { return &_engine; }

    // The current scene; throws std::logic_error when none is loaded.
    engine::Scene& scene();

    void Register(std::string name, engine::SceneLayout layout);

    void Frames(int n, double dt = 1.0 / 30);
    // Runs frames (each drains the main queue) until cond holds or the deadline passes; true when it
    // held. For tests whose worker threads complete tasks.
    bool RunUntil(std::function<bool()> cond, std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // LoadScene + one frame, so the scene is created (OnCreate ran, no OnFrame yet).
    void Load(std::string name);

    bool Tap(std::string_view nodeName) { return _engine.Tap(nodeName); }
    bool Press(std::string_view buttonName) { return _engine.Press(buttonName); }
    bool Type(std::string_view inputName, std::string text) {
        return _engine.Type(inputName, std::move(text));
    }
    bool Slide(std::string_view sliderName, float value) { return _engine.Slide(sliderName, value); }
    bool TapAt(float x, float y) { return _engine.TapAt(x, y); }

    // The text of the Text widget on that node of the current scene (inactive nodes included);
    // throws std::out_of_range naming the node when there is no such label.
    std::string Text(std::string_view nodeName);
    // The label of the Button on that node; throws std::out_of_range when there is no such button.
    std::string Label(std::string_view nodeName);
    // Whether that node of the current scene exists and is active in the hierarchy.
    bool Visible(std::string_view nodeName);

  private:
    engine::Engine _engine;
};
