/*
 * Exercises engine::Event, which keeps fixed reactions apart from listeners that can be removed by
 * id or all at once. The callbacks append tags to one shared string, so a single comparison shows
 * both which of them ran and in what order.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Executors.h"
#include "engine/Event.h"

namespace {

class EventTest : public ::testing::Test {
  protected:
    void SetUp() override { base::bindMainThread(); }
    engine::Event event;
    std::string calls;
};

TEST_F(EventTest, FixedReactionsRunBeforeListenersWhateverTheOrderAdded) {
    event.AddListener([&] { calls += "L1 "; });
    event.AddFixedReaction([&] { calls += "F1 "; });
    event.AddListener([&] { calls += "L2 "; });
    event.AddFixedReaction([&] { calls += "F2 "; });
    event.Invoke();
    EXPECT_EQ(calls, "F1 F2 L1 L2 ");
}

TEST_F(EventTest, RemovingListenersKeepsFixedReactions) {
    event.AddFixedReaction([&] { calls += "F "; });
    const auto a = event.AddListener([&] { calls += "A "; });
    event.AddListener([&] { calls += "B "; });

    // Only A's id goes; B, added after it, keeps its place.
    event.RemoveListener(a);
    event.Invoke();
    EXPECT_EQ(calls, "F B ");

    calls.clear();
    event.RemoveAllListeners();
    event.Invoke();
    EXPECT_EQ(calls, "F ");
    EXPECT_EQ(event.fixedReactionCount(), 1u);
    EXPECT_EQ(event.listenerCount(), 0u);

    event.RemoveListener(a);  // an id already gone is a no-op
    event.Invoke();
    EXPECT_EQ(calls, "F F ");
}

// The popup pattern: the OK button's callback is replaced by each new popup.
TEST_F(EventTest, ListenerChangesDuringInvokeCountFromTheNextInvoke) {
    engine::ListenerId second = 0;
    // This reaction runs first and empties the listener list while the same Invoke is still under
    // way. Old1 and old2 must run all the same, so Invoke cannot walk the live list.
    event.AddFixedReaction([&] {
        calls += "F ";
        event.RemoveAllListeners();
        event.AddListener([&] { calls += "new "; });
    });
    event.AddListener([&] { calls += "old1 "; });
    second = event.AddListener([&] { calls += "old2 "; });
    (void)second;

    event.Invoke();
    EXPECT_EQ(calls, "F old1 old2 ");
    calls.clear();
    event.Invoke();
    EXPECT_EQ(calls, "F new ");
}

}  // namespace
