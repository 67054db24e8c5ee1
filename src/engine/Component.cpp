/*
 * Finds a component's node, engine and context, the last two by way of the node's scene; a
 * detached component throws in each case.
 */
#include "engine/Component.h"

#include <stdexcept>

#include "engine/Engine.h"

namespace engine {

Node& Component::node() const {
    if (_node == nullptr)
        throw std::logic_error("the component is not attached to a node");
    return *_node;
}

Engine& Component::engine() const {
    Scene* scene = node().scene();
    Engine* engine = scene != nullptr && scene->engine() != nullptr ? scene->engine() : Engine::Current();
    if (engine == nullptr)
        throw std::logic_error("the component's scene is not run by an engine");
    return *engine;
}

// Null without a scene or a context; the typed context() turns that into its exception.
Context* Component::anyContext() const {
    Scene* scene = node().scene();
    return scene != nullptr ? scene->context() : nullptr;
}

}  // namespace engine
