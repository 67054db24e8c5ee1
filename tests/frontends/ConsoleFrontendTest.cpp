#include "frontends/console/ConsoleFrontend.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

// One screen with a label, an input and a button that copies the input into the label.
void BuildEcho(engine::Scene& scene) {
    auto& label = scene.root().AddChild("Label");
    auto text = label.AddComponent<engine::Text>();
    text->text = "waiting";
    auto& input = scene.root().AddChild("NameInput");
    auto field = input.AddComponent<engine::InputField>();
    auto& go = scene.root().AddChild("GoButton");
    auto button = go.AddComponent<engine::Button>();
    button->label = "Go";
    std::weak_ptr<engine::Text> weakText = text;
    std::weak_ptr<engine::InputField> weakField = field;
    button->onClick.AddFixedReaction([weakText, weakField] {
        if (auto t = weakText.lock())
            t->text = "hello " + weakField.lock()->text;
    });
}

class FakeOverlay : public platform::OverlaySource {
  public:
    bool showing = true;
    std::string field;
    std::optional<platform::OverlayView> CurrentOverlay() override {
        if (!showing)
            return std::nullopt;
        return platform::OverlayView{
            "House ad", "", {"Watch this"}, {{"note", "Note", field, false}}, {{"close", "Close"}}};
    }
    void SetField(const std::string&, const std::string& value) override { field = value; }
    void Activate(const std::string& id) override { showing = id != "close"; }
};

TEST(ConsoleFrontendTest, ScriptedSessionDrivesTheScreenAndOverlays) {
    engine::Engine engine;
    engine.RegisterScene("Echo", BuildEcho);
    engine.LoadScene("Echo");
    FakeOverlay overlay;
    frontends::ConsoleFrontend console(engine, {&overlay});

    std::istringstream script(
        "press GoButton\n"  // refused: the overlay covers the screen
        "fill note seen it\n"
        "act close\n"
        "type NameInput Ann Lee\n"
        "press GoButton\n"
        "waitfor hello Ann Lee\n"
        "show\n");
    std::ostringstream out;
    EXPECT_EQ(console.Run(script, out), 1) << "the covered press was refused, so the run reports failure";
    const std::string text = out.str();
    EXPECT_NE(text.find("## House ad ##"), std::string::npos);
    EXPECT_NE(text.find("! something covers the screen"), std::string::npos);
    EXPECT_EQ(overlay.field, "seen it");
    EXPECT_NE(text.find("hello Ann Lee"), std::string::npos);
    EXPECT_NE(text.find("<GoButton: Go>"), std::string::npos);
}

TEST(ConsoleFrontendTest, WaitForTimesOutAndUnknownCommandsAreRefused) {
    engine::Engine engine;
    engine.RegisterScene("Echo", BuildEcho);
    engine.LoadScene("Echo");
    frontends::ConsoleFrontend console(engine, {});
    std::istringstream script("timeout 0.2\nwaitfor never shown\nfly away\nquit\nshow\n");
    std::ostringstream out;
    EXPECT_EQ(console.Run(script, out), 1);
    EXPECT_NE(out.str().find("! timed out waiting for 'never shown'"), std::string::npos);
    EXPECT_NE(out.str().find("! unknown command 'fly'"), std::string::npos);
}

}  // namespace
