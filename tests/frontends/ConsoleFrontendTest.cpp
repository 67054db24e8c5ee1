/*
 * Drives the console frontend with scripted commands and checks the text it prints, the value Run
 * returns and the state left behind. Scene builders set up small screens; a test loads one, hands
 * the frontend a script stream and searches the output for expected fragments. The later cases
 * cover nodes lying under input-blocking panels, where changes are printed as removed and added
 * lines, and password masking, which is checked on the rendered scene without running a script.
 */
#include "frontends/console/ConsoleFrontend.h"
#include "frontends/console/ScreenText.h"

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

// Overlay with one field and one action. The view is built anew on each call, so text stored by
// SetField shows up in the next one, and the action "close" makes later calls return nothing,
// which uncovers the screen.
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

    // Only the first word after fill and type is the target; the rest of the line, spaces
    // included, is the value, as "seen it" and "Ann Lee" show. The overlay must be closed before
    // the second press, which then sets the label to "hello Ann Lee".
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
    // Two commands fail here, yet the result is 1: it is a status, not a count of failures. The
    // timeout does not end the run either, since the next line is still read and refused.
    EXPECT_EQ(console.Run(script, out), 1);
    EXPECT_NE(out.str().find("! timed out waiting for 'never shown'"), std::string::npos);
    EXPECT_NE(out.str().find("! unknown command 'fly'"), std::string::npos);
}

// A screen as the app lays one out: a balance label, a button under an open error popup (its shade
// blocks input), and a loading indicator that a button starts.
void BuildCovered(engine::Scene& scene) {
    engine::Node& root = scene.root();
    root.AddChild("BalanceText", {0, 0, 300, 60}).AddComponent<engine::Text>()->text = "40";
    auto status = root.AddChild("Status", {0, 60, 300, 60}).AddComponent<engine::Text>();
    status->text = "idle";
    std::weak_ptr<engine::Text> weakStatus = status;
    // Spans y 300 to 380, above the popup that starts at y 400, so only the full-screen shade
    // covers it. That is why the refusal names PopupBackground.
    auto under = root.AddChild("UnderButton", {100, 300, 200, 80}).AddComponent<engine::Button>();
    under->onClick.AddFixedReaction([weakStatus] { weakStatus.lock()->text = "pressed"; });
    root.AddChild("NameInput", {100, 200, 200, 60}).AddComponent<engine::InputField>();
    auto start = root.AddChild("StartButton", {100, 400, 200, 80}).AddComponent<engine::Button>();

    engine::Node& loading = root.AddChild("LoadingBackground", {0, 0, 720, 1280});
    loading.AddComponent<engine::Panel>()->blocksInput = true;
    loading.AddChild("LoadingCircle", {310, 590, 100, 100}).AddComponent<engine::Image>()->pictureId =
        "ui/loading-circle";
    // Starts inactive, so that the first press of StartButton after the popup closes gets through;
    // that press activates the panel, which blocks the second.
    loading.SetActive(false);
    engine::Node* loadingNode = &loading;

    engine::Node& shade = root.AddChild("PopupBackground", {0, 0, 720, 1280});
    shade.AddComponent<engine::Panel>()->blocksInput = true;
    engine::Node& popup = root.AddChild("Popup", {60, 400, 600, 480});
    popup.AddComponent<engine::Panel>()->blocksInput = true;
    popup.AddComponent<engine::Image>()->pictureId = "popup/error";
    popup.AddChild("PopupText", {100, 450, 500, 200}).AddComponent<engine::Text>()->text = "Something failed";
    auto ok = popup.AddChild("PopupOkButton", {235, 770, 250, 80}).AddComponent<engine::Button>();
    engine::Node* shadeNode = &shade;
    engine::Node* popupNode = &popup;
    // The shade is a sibling of the popup, not its parent, so both have to be hidden; a shade left
    // active would go on blocking the buttons.
    ok->onClick.AddFixedReaction([shadeNode, popupNode] {
        shadeNode->SetActive(false);
        popupNode->SetActive(false);
    });
    start->onClick.AddFixedReaction([loadingNode] { loadingNode->SetActive(true); });
}

// Steps one character past each match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(ConsoleFrontendTest, CoveredNodesTakeNoInputAndOnlyChangesArePrinted) {
    engine::Engine engine;
    engine.RegisterScene("Covered", BuildCovered);
    engine.LoadScene("Covered");
    frontends::ConsoleFrontend console(engine, {});
    std::istringstream script(
        "press UnderButton\n"  // under the popup's shade
        "type NameInput Ann\n"
        "press PopupOkButton\n"
        "press UnderButton\n"
        "press StartButton\n"
        "press StartButton\n"  // under the loading indicator now
        "show\n"
        "frames 1\n");
    std::ostringstream out;
    EXPECT_EQ(console.Run(script, out), 1);
    const std::string text = out.str();
    EXPECT_NE(text.find("Balance: 40 coins"), std::string::npos) << text;
    EXPECT_NE(text.find("[error]\n"), std::string::npos) << "the popup's kind";
    EXPECT_NE(text.find("! UnderButton is covered by PopupBackground"), std::string::npos) << text;
    EXPECT_NE(text.find("! NameInput is covered by PopupBackground"), std::string::npos) << text;
    EXPECT_NE(text.find("- [error]\n"), std::string::npos) << "the closed popup, as a change";
    EXPECT_NE(text.find("-   Something failed\n"), std::string::npos);
    // The two lines must be adjacent: the old text and its replacement come out as one change.
    EXPECT_NE(text.find("- idle\n+ pressed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("+   (loading... the indicator is turning)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("! StartButton is covered by LoadingBackground"), std::string::npos) << text;
    // The heading marks a full print. The presses and the final "frames 1" must therefore add
    // none, or the count would exceed 2.
    EXPECT_EQ(Count(text, "== Covered =="), 2u) << "printed whole at the start and for show, once each:\n"
                                                << text;
}

}  // namespace

namespace {

// A password of letters outside ASCII shows one star per letter, not per byte of its UTF-8 form.
TEST(ConsoleFrontendTest, APasswordIsMaskedOneStarPerCharacter) {
    engine::Engine engine;
    engine.RegisterScene("Secret", [](engine::Scene& scene) {
        auto field = scene.root().AddChild("PasswordInput").AddComponent<engine::InputField>();
        field->password = true;
        // Each escape ends at the first character that is not a hex digit, so the s after \xA4
        // stays a letter. The bytes add up as 1 + 2 + 1 + 1 + 3 = 8.
        field->text = "p\xC3\xA4ss\xE2\x82\xAC";  // "päss€": 5 characters, 8 bytes
    });
    engine.LoadScene("Secret");
    engine.RunFrame(0);
    const std::string text = frontends::RenderScene(*engine.CurrentScene());
    EXPECT_NE(text.find("*****"), std::string::npos) << text;
    // With the check above this pins the run at five stars; masking by byte would give eight,
    // which contains six.
    EXPECT_EQ(text.find("******"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xC3\xA4"), std::string::npos) << text;
}

}  // namespace
