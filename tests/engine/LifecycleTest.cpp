// Scene creation, the frame loop, deactivation and scene changes, seen through recording components.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Executors.h"
#include "support/EngineDriver.h"

namespace {

using Log = std::vector<std::string>;

// Writes tag.event entries to a log shared by the probes of a test, which makes the order across
// components visible. The onFrame hook runs after the probe's own frame entry, so a test can
// change the scene from the middle of a frame.
class Probe : public engine::Component {
  public:
    Probe(Log& log, std::string tag) : _log(log), _tag(std::move(tag)) {}
    void OnCreate() override { _log.push_back(_tag + ".create"); }
    void OnFrame() override {
        _log.push_back(_tag + ".frame");
        if (onFrame)
            onFrame();
    }
    void OnDisable() override { _log.push_back(_tag + ".disable"); }
    std::function<void()> onFrame;

  private:
    Log& _log;
    std::string _tag;
};

class LifecycleTest : public ::testing::Test {
  protected:
    EngineDriver driver;
    Log log;
};

TEST_F(LifecycleTest, OnCreateRunsOnceForEveryComponentAfterTheWholeLayoutExists) {
    // Looks up a node that the builder adds after this component. If OnCreate ran from
    // AddComponent, the lookup would find nothing and seen would stay null.
    struct Looker : engine::Component {
        engine::Node* seen = nullptr;
        void OnCreate() override { seen = node().scene()->FindNode("built-later"); }
    };
    std::shared_ptr<Looker> looker;
    driver.Register("A", [&](engine::Scene& s) {
        auto& hidden = s.root().AddChild("hidden");
        hidden.AddComponent<Probe>(log, "h");
        // Being inactive does not keep the probe from its OnCreate. Switching the node off while
        // the scene is still being built logs no disable either, as the expected log shows.
        hidden.SetActive(false);
        looker = s.root().AddChild("looker").AddComponent<Looker>();
        s.root().AddChild("visible").AddComponent<Probe>(log, "v");
        s.root().AddChild("built-later");
    });

    driver.Load("A");
    EXPECT_EQ(log, (Log{"h.create", "v.create"}));
    ASSERT_NE(looker->seen, nullptr);
    EXPECT_EQ(looker->seen->name(), "built-later");

    driver.Frames(2);
    // Only the active node runs per frame; nobody is created twice.
    EXPECT_EQ(log, (Log{"h.create", "v.create", "v.frame", "v.frame"}));
}

TEST_F(LifecycleTest, SceneLoadTakesEffectAtTheEndOfTheFrame) {
    std::string sceneSeenBySecond;
    driver.Register("A", [&](engine::Scene& s) {
        auto first = s.root().AddChild("first").AddComponent<Probe>(log, "a1");
        // Asks for B from the first component, so the second can show which scene is current later
        // in the same frame.
        first->onFrame = [&] { driver->LoadScene("B"); };
        auto second = s.root().AddChild("second").AddComponent<Probe>(log, "a2");
        second->onFrame = [&] { sceneSeenBySecond = driver->CurrentSceneName(); };
    });
    driver.Register("B", [&](engine::Scene& s) { s.root().AddChild("b").AddComponent<Probe>(log, "b"); });

    // Goes to the engine directly, without running a frame, so that the state between the request
    // and the switch can be checked.
    driver->LoadScene("A");
    EXPECT_EQ(driver->CurrentScene(), nullptr) << "a load waits for the end of a frame";
    driver.Frames(1);
    ASSERT_EQ(driver->CurrentSceneName(), "A");
    log.clear();

    driver.Frames(1);
    // The rest of A still runs its frame; then A leaves and B is created, without a frame of its own yet.
    EXPECT_EQ(sceneSeenBySecond, "A");
    EXPECT_EQ(log, (Log{"a1.frame", "a2.frame", "a1.disable", "a2.disable", "b.create"}));
    EXPECT_EQ(driver->CurrentSceneName(), "B");
    // The request is used up by the switch; otherwise B would be loaded again at the end of the
    // next frame.
    EXPECT_FALSE(driver->pendingScene().has_value());

    log.clear();
    driver.Frames(1);
    EXPECT_EQ(log, (Log{"b.frame"}));
}

TEST_F(LifecycleTest, LeavingASceneDisablesOnlyItsActiveComponentsAndDetachesThem) {
    std::shared_ptr<Probe> kept;
    driver.Register("A", [&](engine::Scene& s) {
        auto& panel = s.root().AddChild("panel");
        kept = panel.AddComponent<Probe>(log, "panel");
        auto& off = panel.AddChild("off");
        off.AddComponent<Probe>(log, "off");
        // Active itself but under an inactive parent, so it must get neither a frame nor a
        // disable.
        off.AddChild("under-off").AddComponent<Probe>(log, "under-off");
        off.SetActive(false);
        panel.AddChild("on").AddComponent<Probe>(log, "on");
    });
    driver.Register("B", [](engine::Scene&) {});
    driver.Load("A");
    log.clear();

    driver.Load("B");
    // Load runs one frame, in which A is still current, so A's frame entries come before its
    // disables. Parents come before their children in both passes.
    EXPECT_EQ(log, (Log{"panel.frame", "on.frame", "panel.disable", "on.disable"}));
    // A component kept alive past its scene (as a pending reply would) no longer reaches the freed tree.
    EXPECT_FALSE(kept->attached());
    // The shared pointer keeps the component alive but not its node, so node() throws rather than
    // hand out a pointer into the freed tree.
    EXPECT_THROW(kept->node(), std::logic_error);
}

TEST_F(LifecycleTest, LoadingTheCurrentSceneBuildsAFreshOne) {
    driver.Register("A", [&](engine::Scene& s) { s.root().AddChild("n").AddComponent<Probe>(log, "a"); });
    driver.Load("A");
    engine::Node* before = driver.scene().FindNode("n");
    // Marks the old tree. The builder gives the node an x of 0, so finding 0 after the reload
    // proves that the node was built anew. The pointer must not be used once the reload has
    // happened.
    before->rect.x = 5;
    driver.Load("A");
    // The old scene gets its frame and its disable before the new one is created, even though both
    // have the same name.
    EXPECT_EQ(log, (Log{"a.create", "a.frame", "a.disable", "a.create"}));
    EXPECT_EQ(driver.scene().FindNode("n")->rect.x, 0);
}

TEST_F(LifecycleTest, DeactivationCallsOnDisableOfTheSubtreeThatWasActive) {
    driver.Register("A", [&](engine::Scene& s) {
        auto& popup = s.root().AddChild("popup");
        popup.AddComponent<Probe>(log, "popup");
        popup.AddChild("ok").AddComponent<Probe>(log, "ok");
        auto& closed = popup.AddChild("closed");
        closed.AddComponent<Probe>(log, "closed");
        closed.SetActive(false);
    });
    driver.Load("A");
    log.clear();
    engine::Node& popup = *driver.scene().FindNode("popup");

    popup.SetActive(false);
    // The node closed was already inactive, so its probe gets no second OnDisable.
    EXPECT_EQ(log, (Log{"popup.disable", "ok.disable"}));
    EXPECT_FALSE(popup.activeSelf());
    EXPECT_FALSE(driver.scene().FindNode("ok")->activeInHierarchy());
    // Hiding the popup leaves the child's own flag alone. That is how switching the popup back on
    // revives ok but not closed, whose own flag is off.
    EXPECT_TRUE(driver.scene().FindNode("ok")->activeSelf());

    log.clear();
    popup.SetActive(false);  // already inactive: no second disable
    driver.Frames(1);
    EXPECT_TRUE(log.empty());

    popup.SetActive(true);
    driver.Frames(1);
    // Coming back does not run OnCreate again; the probes just resume their frames.
    EXPECT_EQ(log, (Log{"popup.frame", "ok.frame"}));
}

TEST_F(LifecycleTest, WithinAFrameChangesToTheTreeApplyAsTheFrameGoes) {
    std::shared_ptr<Probe> added;
    driver.Register("A", [&](engine::Scene& s) {
        auto first = s.root().AddChild("first").AddComponent<Probe>(log, "first");
        first->onFrame = [&] {
            // The hook runs in each frame; without this check the second frame would add another
            // node.
            if (added)
                return;
            // Hides the node of a later component and adds a new one, both during this frame.
            driver.scene().FindNode("second")->SetActive(false);
            added = driver.scene().root().AddChild("added").AddComponent<Probe>(log, "added");
        };
        s.root().AddChild("second").AddComponent<Probe>(log, "second");
    });
    driver.Load("A");
    log.clear();

    driver.Frames(1);
    // Second was hidden before its turn came, so it is disabled without a frame. The added
    // component gets neither OnCreate nor OnFrame in the frame that adds it.
    EXPECT_EQ(log, (Log{"first.frame", "second.disable"}));
    log.clear();
    driver.Frames(1);
    // A late component is created at the start of the next frame, ahead of the other components'
    // OnFrame, and then runs in tree order after first.
    EXPECT_EQ(log, (Log{"added.create", "first.frame", "added.frame"}));
}

TEST_F(LifecycleTest, LoadRequestsAreCheckedOnTheMainThreadAndPostedFromWorkers) {
    driver.Register("A", [&](engine::Scene& s) { s.root().AddChild("a").AddComponent<Probe>(log, "a"); });
    // On the main thread a bad request throws straight to the caller.
    EXPECT_THROW(driver->LoadScene("Nowhere"), std::invalid_argument);
    EXPECT_THROW(driver->RegisterScene("Empty", nullptr), std::invalid_argument);

    std::atomic<bool> posted{false};
    // From a worker the request is only queued, so an unknown name cannot be reported back by an
    // exception. The bad request goes first to show that dropping it does not hold up the valid
    // one behind it.
    base::workerPool().Post([&] {
        engine::Engine::Current()->LoadScene("Nowhere");  // dropped when it reaches the main thread
        engine::Engine::Current()->LoadScene("A");
        posted = true;
    });
    // The worker runs at its own pace, so the test keeps the engine going until the scene changes
    // instead of counting frames.
    ASSERT_TRUE(driver.RunUntil([&] { return driver->CurrentSceneName() == "A"; }));
    EXPECT_TRUE(posted);
    EXPECT_EQ(log.front(), "a.create");
}

TEST_F(LifecycleTest, FrameClockAndCurrentEngine) {
    EXPECT_EQ(engine::Engine::Current(), &driver.engine());
    struct Clock : engine::Component {
        double seen = -1;
        void OnFrame() override { seen = engine().deltaTime(); }
    };
    std::shared_ptr<Clock> clock;
    driver.Register("A", [&](engine::Scene& s) { clock = s.root().AddChild("clock").AddComponent<Clock>(); });
    driver.Load("A");
    // Load has already run one frame with the driver's default step of 1/30 s. Two more of 0.25 s
    // make three frames and a time of 1/30 + 0.5.
    driver.Frames(2, 0.25);
    EXPECT_EQ(driver->frameCount(), 3u);
    EXPECT_DOUBLE_EQ(driver->deltaTime(), 0.25);
    EXPECT_DOUBLE_EQ(driver->time(), 1.0 / 30 + 0.5);
    EXPECT_DOUBLE_EQ(clock->seen, 0.25);
    {
        // The newest engine takes over as the current one. When it is destroyed the current engine
        // becomes null; the driver's engine is not put back, although it still exists.
        engine::Engine other;
        EXPECT_EQ(engine::Engine::Current(), &other);
    }
    EXPECT_EQ(engine::Engine::Current(), nullptr);
}

TEST(EngineLifetimeTest, LoadPostedFromAWorkerIsDroppedWhenItsEngineIsGone) {
    // The main queue is shared by the whole process, so leftovers from earlier tests would upset
    // the counts below.
    base::mainQueue().Clear();
    auto owner = std::make_unique<engine::Engine>();
    // The name is registered, so the request itself is valid and only the loss of the engine can
    // be the reason for dropping it.
    owner->RegisterScene("A", [](engine::Scene&) {});
    // Joining first makes sure the request is in the queue before it is counted and before the
    // engine is destroyed.
    std::thread([&] { owner->LoadScene("A"); }).join();
    ASSERT_EQ(base::mainQueue().Pending(), 1u);
    // The engine goes while its request is still waiting. Drain then returns 1 because the task
    // does run; it has to find out by itself that there is no engine left to act on.
    owner.reset();
    // The posted request runs against a destroyed engine unless it notices (ASan reports the use).
    EXPECT_EQ(base::mainQueue().Drain(), 1u);
}

}  // namespace
