// Context: what a game hands every screen the engine runs (its state and its services). The program
// owns it; the engine only carries it, and components reach it through their scene, typed as the
// game's own class: `context<MyGame>()`.
#pragma once

namespace engine {

class Context {
  public:
    virtual ~Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

  protected:
    Context() = default;
};

}  // namespace engine
