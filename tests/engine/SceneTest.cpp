// Look-ups through the tree and node geometry.
#include <gtest/gtest.h>

#include "base/Executors.h"
#include "engine/Engine.h"

namespace {

// These tests build small scene trees by hand and check look-ups by name and type, how a component
// reaches its node, engine and context, and how angles wrap. The fixture rebuilds its tree for
// each of its tests, so they share no state.
struct Spinner : engine::Component {};
struct FancySpinner : Spinner {};

class SceneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base::bindMainThread();
        auto& shown = scene.root().AddChild("shown");
        shown.AddComponent<engine::Text>();
        auto& hidden = scene.root().AddChild("hidden");
        hidden.SetActive(false);
        auto& deep = hidden.AddChild("deep");
        // Stored as a Spinner though made as a FancySpinner, so the look-ups below must match
        // derived types too. Its own node stays active; only the parent is off.
        first = deep.AddComponent<FancySpinner>();
        second = scene.root().AddChild("later").AddComponent<Spinner>();
    }
    engine::Scene scene{"S"};
    std::shared_ptr<Spinner> first, second;
};

TEST_F(SceneTest, FindsIncludeInactiveNodesInTreeOrder) {
    engine::Node* deep = scene.FindNode("deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->parent()->name(), "hidden");
    EXPECT_FALSE(deep->activeInHierarchy());
    EXPECT_EQ(scene.FindNode("missing"), nullptr);
    // "later" does exist, but as a sibling of "hidden", so only a search that left the subtree
    // could find it.
    EXPECT_EQ(scene.root().Find("hidden")->Find("later"), nullptr) << "Find stays in its subtree";

    EXPECT_EQ(scene.FindFirst<Spinner>(), first);
    EXPECT_EQ(scene.FindAll<Spinner>(), (std::vector<std::shared_ptr<Spinner>>{first, second}));
    EXPECT_EQ(scene.FindFirst<engine::Button>(), nullptr);
    EXPECT_EQ(deep->GetComponent<Spinner>(), first);
    EXPECT_EQ(deep->GetComponent<engine::Text>(), nullptr);
    EXPECT_EQ(&first->node(), deep);
}

TEST_F(SceneTest, ComponentOutsideAnEngineReportsItClearly) {
    EXPECT_EQ(engine::Engine::Current(), nullptr);
    EXPECT_THROW(first->engine(), std::logic_error);
    engine::Text loose;
    EXPECT_THROW(loose.node(), std::logic_error);
}

struct GameContext : engine::Context {
    int coins = 7;
};
struct OtherContext : engine::Context {};

TEST_F(SceneTest, ComponentsReachTheirEnginesContextByItsType) {
    EXPECT_THROW(first->context<GameContext>(), std::logic_error) << "no engine, no context";
    // The fixture's scene is never handed to this engine; constructing it is enough for the
    // component to reach it.
    engine::Engine engine;
    EXPECT_THROW(first->context<GameContext>(), std::logic_error) << "an engine without a context";
    GameContext game;
    engine.SetContext(&game);
    EXPECT_EQ(&first->context<GameContext>(), &game);
    EXPECT_EQ(first->context<GameContext>().coins, 7);
    EXPECT_THROW(first->context<OtherContext>(), std::logic_error) << "a context of another type";
}

TEST_F(SceneTest, NodesOutlivingTheirTreeAreCutLoose) {
    std::shared_ptr<engine::Node> kept;
    {
        engine::Scene gone("Gone");
        // Holds only "b": its parent "a" dies with the scene, so a parent link left in place would
        // dangle.
        kept = gone.root().AddChild("a").AddChild("b").shared_from_this();
    }
    EXPECT_EQ(kept->scene(), nullptr);
    EXPECT_EQ(kept->parent(), nullptr);
}

TEST(NodeTest, RotationsWrapIntoOneTurn) {
    base::bindMainThread();
    engine::Scene scene("S");
    engine::Node& n = scene.root().AddChild("n");
    struct Case {
        // Steps add up on one node: 200 + 200 = 400 wraps to 40, then -90 gives -50, which wraps
        // to 310. The last step is too small to change a float near 359.5.
        float by, expected;
    } cases[] = {{200, 200}, {200, 40}, {-90, 310}, {-310, 0}, {-720.5f, 359.5f}, {1e-7f, 359.5f}};
    for (const auto& c : cases) {
        n.Rotate(c.by);
        EXPECT_NEAR(n.angle, c.expected, 1e-3) << "by " << c.by;
        EXPECT_GE(n.angle, 0);
        EXPECT_LT(n.angle, 360);
    }
    n.RotateAboutUp(-40);
    EXPECT_FLOAT_EQ(n.upAngle, 320);
    EXPECT_FLOAT_EQ(n.angle, 359.5f) << "the two axes are separate";
}

}  // namespace
