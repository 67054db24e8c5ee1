// Engine: owns the current scene, loads scenes by name, runs the frame loop and routes input.
// Including this header brings in the whole engine API.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Event.h"
#include "engine/Geometry.h"
#include "engine/Layout.h"
#include "engine/Node.h"
#include "engine/Scene.h"
#include "engine/Widgets.h"

namespace engine {

class Engine {
  public:
    // Binds the calling thread as the main thread and becomes Engine::Current().
    Engine();
    // Destroys the current scene without calling OnDisable (nothing is torn down at exit).
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine bound on the main thread; null when there is none. Safe to call from any thread.
    static Engine* Current();

    // Main thread. Registering a name again replaces its layout.
    void RegisterScene(std::string name, SceneLayout layout);
    bool HasScene(std::string_view name) const;
    // The registered names, sorted.
    std::vector<std::string> SceneNames() const;

    // Requests a scene by name. The request is always pending and is applied at the end of the current
    // frame, or of the next RunFrame when called between frames (so the first scene also needs a frame);
    // the last request of a frame wins and loading the current name builds a fresh scene. On the main
    // thread an unregistered name throws std::invalid_argument. From any other thread the request is
    // posted to the main queue and checked there (an unknown name is reported on stderr and dropped).
    void LoadScene(std::string name);
    // The scene that the next end of frame will load, if any.
    const std::optional<std::string>& pendingScene() const { return _pending; }

    // Main thread (a worker that needs the screen posts to the main queue); null before the first load.
    Scene* CurrentScene();
    const std::string& CurrentSceneName() const;

    // Main thread. One frame: drain the main queue, OnCreate of components added since the last frame,
    // OnFrame of every created component on an active node (tree order; a component added during the
    // frame starts next frame, one deactivated earlier in the frame is skipped), then apply a pending
    // scene load: the old scene's active components get OnDisable, the new scene is built by its layout
    // and every component gets OnCreate in tree order. Input is delivered by the routing calls below,
    // which frontends make between frames.
    void RunFrame(double deltaSeconds);
    double deltaTime() const { return _deltaTime; }      // seconds since the previous frame
    double time() const { return _time; }                // sum of the frame times so far
    uint64_t frameCount() const { return _frameCount; }  // frames started; 1 inside the first frame
    bool inFrame() const { return _inFrame; }

    // Settings read by frontends.
    int targetFrameRate = -1;  // -1: as fast as the display allows
    bool vSync = true;
    // Written by frontends: decorations rest while nobody looks (the window is unfocused or hidden,
    // or the player has left it alone for a while). Game logic runs on regardless.
    bool animationsPaused = false;

    // Short sounds, by name ("win", "loss", "coin", "purchase", "notice"). Main thread. A frontend that
    // plays sound takes the requests after each frame; the others (the console, tests) leave them, and
    // only the latest few are kept.
    void PlaySound(std::string cue);
    std::vector<std::string> TakeSounds();
    static constexpr std::size_t kKeptSounds = 8;

    // The game's state and services, reached by every screen's components (Component::context). The
    // program owns it and keeps it alive while the engine runs; null until set. Main thread.
    void SetContext(Context* context) { _context = context; }
    Context* context() const { return _context; }

    // Text for the system clipboard (a Copy button). Main thread. The desktop window puts it there
    // after the frame; every frontend can read what was asked for last.
    void CopyToClipboard(std::string text);
    std::optional<std::string> TakeClipboardRequest();
    const std::string& lastCopied() const { return _lastCopied; }

    // Input routing, used by frontends and tests alike; main thread. Each returns false when nothing
    // took the input (no current scene, no such node, node inactive, widget missing or not interactable).
    // Tap: OnTap of every component of that active node; true when one of them takes taps.
    bool Tap(std::string_view nodeName);
    // Press: onClick of the active, interactable Button on that node.
    bool Press(std::string_view buttonName);
    // Type: sets the text of the active, interactable InputField on that node (only its digits for a
    // digits-only field).
    bool Type(std::string_view inputName, std::string text);
    // Slide: sets the value of the active, interactable Slider on that node (NaN is refused).
    bool Slide(std::string_view sliderName, float value);
    // TapAt: canvas coordinates. The topmost active node under the point (later siblings and deeper
    // children lie above earlier ones) with a component that takes taps gets the tap; a slider there
    // takes the value under the point and an input field takes the focus. A blocking panel under the
    // point stops the search, so what it covers gets nothing.
    bool TapAt(float x, float y);

    // The input field focused by the last TapAt on one or by Focus (null when none or its scene left).
    std::shared_ptr<InputField> focusedInput() const;

    // Keyboard focus. The nodes it can reach are the active nodes with a component that takes taps,
    // inside the topmost layer: the subtree of the last active blocking panel in drawing order (a popup
    // over the screen), or the whole scene when none is shown. They come in reading order: rows from
    // top to bottom (a node whose top lies above the middle of a row's first node joins that row), each
    // row from left to right.
    std::vector<Node*> FocusOrder();
    // The focused node while it is still reachable (null otherwise). TapAt focuses what it hits.
    Node* focusedNode();
    void Focus(Node* node);  // null clears the focus
    // Moves the focus to the next (or previous) reachable node, wrapping around; false when none.
    bool FocusNext(bool backwards = false);
    // Enter and Escape: presses the layer's default (or cancelling) button; false when it has none.
    bool PressDefault();
    bool PressCancel();
    // Space or Enter on the focused node: a tap on it, as a click would give.
    bool ActivateFocused();

  private:
    void applyPendingLoad();
    void requestLoad(std::string name);
    Node* activeNode(std::string_view name);
    Node* topLayer();
    bool pressRole(bool Button::*role);

    std::map<std::string, SceneLayout, std::less<>> _layouts;
    std::unique_ptr<Scene> _scene;
    Context* _context = nullptr;
    std::optional<std::string> _pending;
    std::weak_ptr<Node> _focused;
    std::vector<std::string> _sounds;
    std::optional<std::string> _clipboardRequest;
    std::string _lastCopied;
    // Lets closures posted from workers notice that this engine is gone before they run.
    std::shared_ptr<int> _lifeToken = std::make_shared<int>(0);
    double _deltaTime = 0;
    double _time = 0;
    uint64_t _frameCount = 0;
    bool _inFrame = false;
};

}  // namespace engine
