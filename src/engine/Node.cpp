#include "engine/Node.h"

#include <cmath>

#include "base/Executors.h"
#include "engine/Scene.h"

namespace engine {

namespace {
float wrapDegrees(float degrees) {
    float wrapped = std::fmod(degrees, 360.0f);
    if (wrapped < 0)
        wrapped += 360.0f;
    // fmod of a tiny negative value plus 360 rounds to exactly 360.
    return wrapped >= 360.0f ? 0.0f : wrapped;
}
}  // namespace

Node::Node(PassKey, std::string name, Node* parent, Scene* scene)
    : _name(std::move(name)), _parent(parent), _scene(scene) {}

Node::~Node() {
    // Whoever still holds a child or a component past the tree's end must not reach freed memory.
    for (auto& child : _children) {
        child->_parent = nullptr;
        child->_scene = nullptr;
    }
    for (auto& component : _components)
        component->_node = nullptr;
}

bool Node::activeInHierarchy() const {
    for (const Node* n = this; n != nullptr; n = n->_parent) {
        if (!n->_active)
            return false;
    }
    return true;
}

void Node::SetActive(bool active) {
    base::assertMainThread("Node::SetActive");
    if (active == _active)
        return;
    const bool wasActive = activeInHierarchy();
    _active = active;
    if (!active && wasActive) {
        // Clearing the flag first would hide this subtree from the walk; walk as if still active.
        _active = true;
        disableActiveComponents();
        _active = false;
    }
}

void Node::disableActiveComponents() {
    if (!_active)
        return;
    // Copies: an OnDisable may add children or components.
    const auto components = _components;
    for (const auto& c : components) {
        if (c->_created)
            c->OnDisable();
    }
    const auto children = _children;
    for (const auto& child : children)
        child->disableActiveComponents();
}

void Node::Rotate(float degrees) {
    base::assertMainThread("Node::Rotate");
    angle = wrapDegrees(angle + degrees);
}

void Node::RotateAboutUp(float degrees) {
    base::assertMainThread("Node::RotateAboutUp");
    upAngle = wrapDegrees(upAngle + degrees);
}

Node& Node::AddChild(std::string name, Rect childRect) {
    base::assertMainThread("Node::AddChild");
    auto child = std::make_shared<Node>(PassKey{}, std::move(name), this, _scene);
    child->rect = childRect;
    _children.push_back(child);
    return *child;
}

Node* Node::Find(std::string_view name) {
    if (_name == name)
        return this;
    for (const auto& child : _children) {
        if (Node* found = child->Find(name))
            return found;
    }
    return nullptr;
}

void Node::attach(std::shared_ptr<Component> component) {
    base::assertMainThread("Node::AddComponent");
    component->_node = this;
    if (_scene != nullptr)
        _scene->_hasUncreated = true;
    _components.push_back(std::move(component));
}

}  // namespace engine
