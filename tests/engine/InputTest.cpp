// Input routing by name and by canvas position, and the widgets it drives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/Executors.h"
#include "support/EngineDriver.h"

namespace {

// A target that is not a button: it takes taps just by overriding OnTap, and the count shows
// whether a tap reached it.
struct TapCounter : engine::Component {
    int taps = 0;
    void OnTap() override { ++taps; }
};

// A screen with a button under a popup that a blocking background covers, in draw order:
//   root
//   ├── play      (button, 100..300 x 100..200)
//   ├── name      (input field)
//   ├── volume    (slider 0..10, 100..300 x 400..450)
//   ├── hidden    (inactive; child "ok" is a button)
//   ├── label     (text only, over play)
//   └── popup     (inactive at start)
//       ├── background (blocking panel, full canvas)
//       └── body (panel) ── ok (button, 100..300 x 600..700)
class InputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The builder runs again on each load of the scene, so after a second Load the members
        // play, input and slider point at the new widgets, not the old ones.
        driver.Register("Screen", [this](engine::Scene& s) {
            auto& root = s.root();
            play = root.AddChild("play", {100, 100, 200, 100}).AddComponent<engine::Button>();
            play->onClick.AddFixedReaction([this] { clicks.push_back("play"); });
            input = root.AddChild("name", {100, 250, 200, 50}).AddComponent<engine::InputField>();
            input->onValueChanged = [this](const std::string& t) { clicks.push_back("typed " + t); };
            slider = root.AddChild("volume", {100, 400, 200, 50}).AddComponent<engine::Slider>();
            slider->maxValue = 10;
            // With whole numbers on a 0..10 range over 200 canvas units, one step is 20 units
            // wide.
            slider->wholeNumbers = true;
            // Its button shares the name "ok" with the popup's and comes earlier in the tree, so a
            // lookup by name that ignored activity would stop here.
            auto& hidden = root.AddChild("hidden");
            hidden.AddChild("ok").AddComponent<engine::Button>()->onClick.AddFixedReaction(
                [this] { clicks.push_back("hidden ok"); });
            hidden.SetActive(false);
            // Same rectangle as play and added later, so it lies on top of the button and a tap
            // there meets the label first.
            root.AddChild("label", {100, 100, 200, 100}).AddComponent<engine::Text>()->text = "Play";

            auto& popup = root.AddChild("popup");
            popup.AddChild("background", {0, 0, engine::kCanvasWidth, engine::kCanvasHeight})
                .AddComponent<engine::Panel>()
                ->blocksInput = true;
            // The body covers 50..670 x 500..800 and does not block input itself; what misses its
            // button falls through to the background.
            auto& body = popup.AddChild("body", {50, 500, 620, 300});
            body.AddComponent<engine::Panel>();
            body.AddChild("ok", {100, 600, 200, 100})
                .AddComponent<engine::Button>()
                ->onClick.AddFixedReaction([this] { clicks.push_back("popup ok"); });
            popup.SetActive(false);
        });
        driver.Load("Screen");
    }

    EngineDriver driver;
    std::vector<std::string> clicks;
    std::shared_ptr<engine::Button> play;
    std::shared_ptr<engine::InputField> input;
    std::shared_ptr<engine::Slider> slider;
};

TEST_F(InputTest, NamedInputReachesOnlyActiveInteractableWidgets) {
    EXPECT_TRUE(driver.Press("play"));
    EXPECT_TRUE(driver.Tap("play"));  // a button's tap invokes its click event too
    EXPECT_TRUE(driver.Type("name", "ann"));
    EXPECT_EQ(input->text, "ann");
    // Rounded to the nearest whole step: 7.4 is held as 7.
    EXPECT_TRUE(driver.Slide("volume", 7.4f));
    EXPECT_EQ(slider->value(), 7);

    play->interactable = false;
    input->interactable = false;
    slider->interactable = false;
    // The calls run while the array is being filled, in the order written, so all nine inputs have
    // been tried before the first expectation is checked.
    struct Case {
        const char* what;
        bool taken;
    } cases[] = {
        {"press of a disabled button", driver.Press("play")},
        {"tap of a disabled button", driver.Tap("play")},
        {"typing into a disabled input", driver.Type("name", "bob")},
        {"sliding a disabled slider", driver.Slide("volume", 1)},
        {"press of a missing node", driver.Press("nowhere")},
        {"press of a node without a button", driver.Press("label")},
        {"typing into a node without an input", driver.Type("play", "x")},
        {"sliding a node without a slider", driver.Slide("name", 1)},
        {"tap of a label", driver.Tap("label")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(c.taken) << c.what;
    // A refused call must also leave no trace: the text and slider value are those set before
    // disabling, and clicks has gained neither a press nor "typed bob".
    EXPECT_EQ(input->text, "ann");
    EXPECT_EQ(slider->value(), 7);
    EXPECT_EQ(clicks, (std::vector<std::string>{"play", "play", "typed ann"}));
}

TEST_F(InputTest, NamedInputSkipsInactiveNodesAndFindsTheVisibleOneOfAName) {
    // One "ok" sits under the inactive hidden node and the other under the inactive popup. Both
    // are active themselves, so the search has to take their ancestors into account.
    EXPECT_FALSE(driver.Press("ok")) << "both buttons named ok are hidden";
    driver.scene().FindNode("popup")->SetActive(true);
    EXPECT_TRUE(driver.Press("ok"));
    EXPECT_EQ(clicks, (std::vector<std::string>{"popup ok"}));
}

TEST_F(InputTest, TapAtHitsTheTopmostTargetAndABlockingPanelStopsTheSearch) {
    // The search goes from the top down and passes over the label, since a text takes no taps,
    // until it reaches play.
    EXPECT_TRUE(driver.TapAt(150, 150)) << "the label over the button takes no taps";
    EXPECT_FALSE(driver.TapAt(10, 10)) << "empty canvas";
    // Rectangles are half open: play starts at x 100 and is 200 wide, so 299 would still hit and
    // 300 does not.
    EXPECT_FALSE(driver.TapAt(300, 150)) << "right edge is outside";

    driver.scene().FindNode("popup")->SetActive(true);
    // Play is still active and under the point, but the search ends at the blocking panel and
    // reports that nothing was tapped.
    EXPECT_FALSE(driver.TapAt(150, 150)) << "the popup background covers the button";
    // The point is inside the body but outside its ok button, which covers 100..300 x 600..700.
    EXPECT_FALSE(driver.TapAt(60, 510)) << "the popup body takes nothing";
    EXPECT_TRUE(driver.TapAt(150, 650));
    EXPECT_EQ(clicks, (std::vector<std::string>{"play", "popup ok"}));

    // A later sibling lies above an earlier one.
    auto& root = driver.scene().root();
    driver.scene().FindNode("popup")->SetActive(false);
    // Covers 100..150 x 100..150, so the point (120, 120) lies in this node, the label and play at
    // once. The click list staying at two entries shows that the tap stopped at the top one.
    auto over = root.AddChild("over", {100, 100, 50, 50}).AddComponent<TapCounter>();
    EXPECT_TRUE(driver.TapAt(120, 120));
    EXPECT_EQ(over->taps, 1);
    EXPECT_EQ(clicks.size(), 2u);
}

TEST_F(InputTest, TapAtSetsASliderFromThePositionAndFocusesAnInput) {
    // The x is 232, which is 0.66 of the way along the track; 0.66 of 10 is 6.6, rounded to 7.
    EXPECT_TRUE(driver.TapAt(100 + 200 * 0.66f, 420));
    EXPECT_EQ(slider->value(), 7);
    // One unit in from the left edge gives 1/200 of the range, 0.05, which rounds to 0. The tap
    // still counts as taken.
    EXPECT_TRUE(driver.TapAt(101, 420));
    EXPECT_EQ(slider->value(), 0);

    EXPECT_EQ(driver->focusedInput(), nullptr);
    EXPECT_TRUE(driver.TapAt(150, 260));
    EXPECT_EQ(driver->focusedInput(), input);
    // Reloading frees the old tree and runs the builder again, so a focus kept from before would
    // refer to a field of the old scene.
    driver.Load("Screen");
    EXPECT_EQ(driver->focusedInput(), nullptr) << "focus does not survive its scene";
}

TEST_F(InputTest, DriverReadsLabelsAndRefusesMissingOnes) {
    EXPECT_EQ(driver.Text("label"), "Play");
    // The node exists but has no Text component; this throws just as a missing node does.
    EXPECT_THROW(driver.Text("play"), std::out_of_range);
    EXPECT_THROW(driver.Text("nowhere"), std::out_of_range);
    EXPECT_TRUE(driver.Visible("label"));
    // The background is active itself, yet not visible because its parent popup is inactive.
    EXPECT_FALSE(driver.Visible("background"));
}

TEST(SliderTest, ValueStaysInRangeAndReportsOnlyChanges) {
    base::bindMainThread();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Halves round up here (2.5 gives 3), and values outside the range are clamped. Bounds given
    // the wrong way round, 5 and 1, act as 1..5, so 0 becomes 1. No whole number lies within
    // 0.2..0.8, so 0.6 stays unrounded instead of leaving the range. NaN ends up as 0 and is not
    // stored.
    struct Case {
        float min, max;
        bool whole;
        float set, expected;
    } cases[] = {
        {0, 1, false, 0.25f, 0.25f},    {0, 1, false, 2, 1},    {0, 1, false, -2, 0}, {1, 5, true, 2.5f, 3},
        {1, 5, true, 2.4f, 2},          {1, 5, true, 9, 5},     {5, 1, false, 3, 3},  {5, 1, false, 0, 1},
        {0.2f, 0.8f, true, 0.6f, 0.6f}, {0, 10, false, nan, 0},
    };
    for (const auto& c : cases) {
        engine::Slider s;
        s.minValue = c.min;
        s.maxValue = c.max;
        s.wholeNumbers = c.whole;
        s.SetValue(c.set);
        EXPECT_FLOAT_EQ(s.value(), c.expected)
            << c.min << ".." << c.max << " whole " << c.whole << " set " << c.set;
    }

    engine::Slider s;
    s.maxValue = 10;
    std::vector<float> changes;
    s.onValueChanged = [&](float v) { changes.push_back(v); };
    // Of the four calls two are reported: 4, and 12 clamped to 10. The repeated 4 and the final 10
    // equal the held value, so the callback stays silent.
    s.SetValue(4);
    s.SetValue(4);
    s.SetValue(12);
    s.SetValue(10);
    EXPECT_EQ(changes, (std::vector<float>{4, 10}));
    // The held 10 is now below the minimum. Reading it gives 20 without another SetValue, so the
    // clamp cannot happen in SetValue alone.
    s.minValue = 20;
    s.maxValue = 30;
    EXPECT_EQ(s.value(), 20) << "new bounds apply to the held value";
}

}  // namespace
