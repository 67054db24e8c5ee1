// Popups that stack (only the top one shows and takes taps) and panels that grow with their text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/EngineDriver.h"

namespace {

// Two stacked popups under one parent, the lower one larger, each with a button; then a panel that
// fits its text, with a label above the body and a button below it.
void BuildPopups(engine::Scene& s, std::vector<std::string>& pressed) {
    auto& popups = s.root().AddChild("popups");
    auto addPopup = [&](const char* name, engine::Rect rect, engine::Rect button) {
        auto& panel = popups.AddChild(name, rect);
        auto p = panel.AddComponent<engine::Panel>();
        p->blocksInput = true;
        p->stacked = true;
        panel.AddChild(std::string(name) + "-ok", button)
            .AddComponent<engine::Button>()
            ->onClick.AddFixedReaction([&pressed, name] { pressed.emplace_back(name); });
        panel.SetActive(false);
    };
    addPopup("lower", {60, 300, 600, 700}, {200, 900, 300, 80});
    addPopup("upper", {60, 420, 600, 440}, {200, 700, 300, 80});

    auto& panel = s.root().AddChild("fit", {60, 400, 600, 480});
    panel.AddComponent<engine::Panel>();
    panel.AddComponent<engine::FitToText>()->bodyName = "body";
    panel.AddChild("title", {100, 420, 520, 60}).AddComponent<engine::Text>()->text = "Title";
    panel.AddChild("body", {100, 500, 520, 200}).AddComponent<engine::Text>()->text = "Body";
    panel.AddChild("ok", {235, 770, 250, 80}).AddComponent<engine::Button>();
}

TEST(LayoutTest, APopupOverAnotherHidesItsEdgesFromTapsAndDrawing) {
    EngineDriver driver;
    std::vector<std::string> pressed;
    driver.Register("Screen", [&pressed](engine::Scene& s) { BuildPopups(s, pressed); });
    driver.Load("Screen");
    engine::Node& lower = *driver.scene().FindNode("lower");
    engine::Node& upper = *driver.scene().FindNode("upper");

    lower.SetActive(true);
    EXPECT_FALSE(engine::CoveredByLaterPopup(lower));
    EXPECT_TRUE(driver.TapAt(300, 940));
    upper.SetActive(true);
    EXPECT_TRUE(engine::CoveredByLaterPopup(lower));
    EXPECT_FALSE(engine::CoveredByLaterPopup(upper));
    EXPECT_FALSE(driver.TapAt(300, 940)) << "the lower popup's button peeks out below the upper one";
    EXPECT_TRUE(driver.TapAt(300, 740));
    upper.SetActive(false);
    EXPECT_TRUE(driver.TapAt(300, 940)) << "back on top once the upper one closed";
    EXPECT_EQ(pressed, (std::vector<std::string>{"lower", "upper", "lower"}));
}

TEST(LayoutTest, APanelGrowsAroundItsCentreWithItsTextAndGoesBackWhenItFits) {
    EngineDriver driver;
    std::vector<std::string> pressed;
    driver.Register("Screen", [&pressed](engine::Scene& s) { BuildPopups(s, pressed); });
    driver.Load("Screen");
    engine::Scene& scene = driver.scene();
    auto rect = [&scene](const char* name) { return scene.FindNode(name)->rect; };
    float needed = 0;
    auto measure = [&needed](const engine::Text& t, float width) {
        EXPECT_EQ(t.text, "Body");
        EXPECT_EQ(width, 520);
        return needed;
    };

    needed = 300;  // 100 more than the body's rectangle
    for (int i = 0; i < 3; ++i)
        engine::FitPanels(scene, measure);  // laid out from the rectangles as built: no drift
    EXPECT_EQ(rect("fit").height, 580);
    EXPECT_EQ(rect("fit").y, 350) << "it keeps its centre";
    EXPECT_EQ(rect("title").y, 370) << "above the body: moves with the panel only";
    EXPECT_EQ(rect("body").height, 300);
    EXPECT_EQ(rect("ok").y, 820) << "below the body: moves down by the growth, less the recentring";

    needed = 2000;  // more than the canvas holds: as tall as it can be, inside the canvas
    engine::FitPanels(scene, measure);
    EXPECT_EQ(rect("fit").y, 16);
    EXPECT_EQ(rect("fit").y + rect("fit").height, engine::kCanvasHeight - 16);

    needed = 50;
    engine::FitPanels(scene, measure);
    EXPECT_EQ(rect("fit").y, 400);
    EXPECT_EQ(rect("fit").height, 480);
    EXPECT_EQ(rect("ok").y, 770);
}

}  // namespace
