// Scene: one screen, a tree of nodes under a root, with look-ups that include inactive nodes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Node.h"

namespace engine {

class Context;
class Engine;

class Scene {
  public:
    explicit Scene(std::string name);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& name() const { return _name; }
    Node& root() { return *_root; }
    Engine* engine() const { return _engine; }
    bool created() const { return _created; }
    // The context of the engine running this scene (or of Engine::Current() for a scene built outside
    // an engine); null when there is none.
    Context* context() const;

    // The whole scene, depth-first, including inactive nodes; null when absent.
    Node* FindNode(std::string_view name);

    // The first component of type C in tree order, including inactive nodes; null when absent.
    template <class C>
    std::shared_ptr<C> FindFirst() {
        std::shared_ptr<C> found;
        forEachComponent([&](const std::shared_ptr<Component>& c) {
            found = std::dynamic_pointer_cast<C>(c);
            return found == nullptr;
        });
        return found;
    }

    template <class C>
    std::vector<std::shared_ptr<C>> FindAll() {
        std::vector<std::shared_ptr<C>> all;
        forEachComponent([&](const std::shared_ptr<Component>& c) {
            if (auto typed = std::dynamic_pointer_cast<C>(c))
                all.push_back(std::move(typed));
            return true;
        });
        return all;
    }

    // Visits every component in tree order (node by node, then in the order added) until fn returns
    // false.
    void forEachComponent(const std::function<bool(const std::shared_ptr<Component>&)>& fn);

    // Components in tree order; with activeOnly, only those on nodes active in the hierarchy.
    std::vector<std::shared_ptr<Component>> collectComponents(bool activeOnly);

  private:
    friend class Engine;
    friend class Node;

    // OnCreate of every component not created yet, in tree order.
    void createComponents();
    // OnDisable of the created components on active nodes: the scene is leaving.
    void leave();

    std::string _name;
    std::shared_ptr<Node> _root;
    Engine* _engine = nullptr;
    bool _created = false;
    bool _hasUncreated = false;  // a component was attached since the last createComponents()
};

using SceneLayout = std::function<void(Scene&)>;  // builds the nodes and components of a screen

}  // namespace engine
