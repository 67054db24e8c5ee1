#include "engine/Scene.h"

#include "engine/Engine.h"

namespace engine {

namespace {

// Returns false when fn asked to stop.
bool visitComponents(Node& node, const std::function<bool(const std::shared_ptr<Component>&)>& fn) {
    for (const auto& c : node.components()) {
        if (!fn(c))
            return false;
    }
    for (const auto& child : node.children()) {
        if (!visitComponents(*child, fn))
            return false;
    }
    return true;
}

void collect(Node& node, bool activeOnly, std::vector<std::shared_ptr<Component>>& out) {
    if (activeOnly && !node.activeSelf())
        return;
    out.insert(out.end(), node.components().begin(), node.components().end());
    for (const auto& child : node.children())
        collect(*child, activeOnly, out);
}

template <class Fn>
void visitNodes(const std::shared_ptr<Node>& node, Fn&& fn) {
    fn(*node);
    for (const auto& child : node->children())
        visitNodes(child, fn);
}

}  // namespace

Scene::Scene(std::string name)
    : _name(std::move(name)), _root(std::make_shared<Node>(Node::PassKey{}, _name, nullptr, this)) {}

Scene::~Scene() {
    // Nodes that outlive the scene (held by a pending continuation) must not point back at it.
    visitNodes(_root, [](Node& node) { node._scene = nullptr; });
}

Context* Scene::context() const {
    Engine* engine = _engine != nullptr ? _engine : Engine::Current();
    return engine != nullptr ? engine->context() : nullptr;
}

Node* Scene::FindNode(std::string_view name) {
    return _root->Find(name);
}

void Scene::forEachComponent(const std::function<bool(const std::shared_ptr<Component>&)>& fn) {
    visitComponents(*_root, fn);
}

std::vector<std::shared_ptr<Component>> Scene::collectComponents(bool activeOnly) {
    std::vector<std::shared_ptr<Component>> out;
    collect(*_root, activeOnly, out);
    return out;
}

void Scene::createComponents() {
    _created = true;
    if (!_hasUncreated)
        return;
    _hasUncreated = false;
    // A snapshot: components added by an OnCreate wait for the next pass.
    for (const auto& c : collectComponents(false)) {
        if (c->_created || c->_node == nullptr)
            continue;
        c->_created = true;
        c->OnCreate();
    }
}

void Scene::leave() {
    _root->disableActiveComponents();
}

}  // namespace engine
