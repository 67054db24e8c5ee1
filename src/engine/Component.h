// Component: behaviour attached to a node. The engine calls its four callbacks.
#pragma once

#include <stdexcept>

#include "engine/Context.h"

namespace engine {

class Node;
class Scene;
class Engine;

class Component {
  public:
    Component() = default;
    virtual ~Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // Once, when its scene is created (after every node of the layout exists). A component added to
    // a scene that is already running gets it at the start of the next frame.
    virtual void OnCreate() {}
    // Every frame while its node is active in the hierarchy.
    virtual void OnFrame() {}
    // The player tapped its node.
    virtual void OnTap() {}
    // Its node was deactivated, or its scene is leaving. Only for components that were created.
    virtual void OnDisable() {}

    // Whether a tap on the node counts as taken by this component: picks the node as a hit target of
    // Engine::TapAt and makes Engine::Tap report success. Scripts usually do; labels, pictures and
    // panels override this to false.
    virtual bool takesTaps() const { return true; }

    // The owning node; throws std::logic_error when the component is not attached (or its node is gone).
    Node& node() const;
    // The engine running the scene (or Engine::Current() for a scene built outside an engine);
    // throws std::logic_error when there is none.
    Engine& engine() const;

    // The game's context, as its own type C; throws std::logic_error when the scene has none or it is
    // not a C.
    template <class C>
    C& context() const {
        auto* typed = dynamic_cast<C*>(anyContext());
        if (typed == nullptr)
            throw std::logic_error("the component's scene has no context of the asked type");
        return *typed;
    }

    bool attached() const { return _node != nullptr; }
    bool created() const { return _created; }

  private:
    Context* anyContext() const;

    friend class Node;
    friend class Scene;
    friend class Engine;

    Node* _node = nullptr;
    bool _created = false;
};

}  // namespace engine
