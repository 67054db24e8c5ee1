// Node: a named element of a scene tree with a rectangle, an angle, children and components.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/Geometry.h"

namespace engine {

class Scene;

class Node : public std::enable_shared_from_this<Node> {
    struct PassKey {
        explicit PassKey() = default;
    };

  public:
    // Nodes are made by Scene (the root) and Node::AddChild only.
    Node(PassKey, std::string name, Node* parent, Scene* scene);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& name() const { return _name; }
    bool activeSelf() const { return _active; }
    bool activeInHierarchy() const;  // own flag and every parent's

    // Main thread. Deactivating a node that was active in the hierarchy calls OnDisable of the created
    // components of every node below it (itself included) that was active too.
    void SetActive(bool active);

    Rect rect;
    float angle = 0;    // degrees about the axis perpendicular to the screen, counterclockwise, [0, 360)
    float upAngle = 0;  // degrees about the node's own up axis (a turn in depth), [0, 360)

    void Rotate(float degrees);         // angle += degrees, kept in [0, 360)
    void RotateAboutUp(float degrees);  // upAngle += degrees, kept in [0, 360)

    // Main thread. Returns the new child; later children are drawn above earlier ones.
    Node& AddChild(std::string name, Rect rect = {});
    const std::vector<std::shared_ptr<Node>>& children() const { return _children; }
    Node* parent() const { return _parent; }
    Scene* scene() const { return _scene; }

    // Main thread. Constructs C(args...) and attaches it to this node.
    template <class C, class... Args>
    std::shared_ptr<C> AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, C>, "AddComponent takes a Component type");
        auto component = std::make_shared<C>(std::forward<Args>(args)...);
        attach(component);
        return component;
    }

    // The first component of type C on this node, or null.
    template <class C>
    std::shared_ptr<C> GetComponent() const {
        for (const auto& c : _components) {
            if (auto typed = std::dynamic_pointer_cast<C>(c))
                return typed;
        }
        return nullptr;
    }
    const std::vector<std::shared_ptr<Component>>& components() const { return _components; }

    // Depth-first in this subtree (this node first), including inactive nodes; null when absent.
    Node* Find(std::string_view name);

  private:
    friend class Scene;

    void attach(std::shared_ptr<Component> component);
    void disableActiveComponents();  // OnDisable of this subtree's created components on active nodes

    std::string _name;
    bool _active = true;
    Node* _parent;
    Scene* _scene;
    std::vector<std::shared_ptr<Node>> _children;
    std::vector<std::shared_ptr<Component>> _components;
};

}  // namespace engine
