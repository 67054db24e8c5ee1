// Keyboard focus over a scene: reading order, the layer a popup makes, and the Enter/Escape buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/EngineDriver.h"

namespace {

// Laid out out of reading order on purpose:
//   row 1: email (100,100)   help (500,110, a little lower but in the same row)
//   row 2: password (100,200)
//   row 3: cancel (400,300)  submit (100,300, default)
//   a hidden button, a label, and a popup (inactive) with a blocking panel, "yes" (default) and "no"
//   (cancelling).
class KeyboardFocusTest : public ::testing::Test {
  protected:
    // Nodes are added as submit, cancel, password, email, help. Tree order therefore differs from
    // reading order, and a focus walk that just followed the tree would fail.
    void SetUp() override {
        driver.Register("Form", [this](engine::Scene& s) {
            auto& root = s.root();
            // Returns the button so that a caller can set its default or cancel flag on the same
            // line.
            auto button = [&](engine::Node& parent, const char* name, engine::Rect r) {
                auto b = parent.AddChild(name, r).AddComponent<engine::Button>();
                b->label = name;
                // The reaction copies the pointer, not the characters, so name must outlive the
                // scene; the callers pass string literals, which do.
                b->onClick.AddFixedReaction([this, name] { pressed.push_back(name); });
                return b;
            };
            button(root, "submit", {100, 300, 200, 80})->isDefault = true;
            button(root, "cancel", {400, 300, 200, 80})->isCancel = true;
            root.AddChild("password", {100, 200, 400, 80}).AddComponent<engine::InputField>();
            root.AddChild("email", {100, 100, 400, 80}).AddComponent<engine::InputField>();
            button(root, "help", {500, 110, 100, 60});
            // At the top left corner it would come first in reading order if inactive nodes were
            // not left out.
            button(root, "hidden", {0, 0, 10, 10})->node().SetActive(false);
            root.AddChild("label", {0, 500, 100, 50}).AddComponent<engine::Text>()->text =
                std::string(5, 'x');
            auto& popup = root.AddChild("popup", {50, 600, 600, 300});
            // The blocking panel is what turns the popup into a layer of its own: while it is
            // active, focus and the default and cancel buttons are looked up inside it.
            popup.AddComponent<engine::Panel>()->blocksInput = true;
            button(popup, "no", {400, 800, 200, 80})->isCancel = true;
            button(popup, "yes", {100, 800, 200, 80})->isDefault = true;
            popup.SetActive(false);
        });
        driver.Load("Form");
    }

    std::vector<std::string> order() {
        std::vector<std::string> names;
        for (engine::Node* n : driver->FocusOrder())
            names.push_back(n->name());
        return names;
    }
    // Gives an empty string when nothing has the focus, so tests can compare names without a null
    // check.
    std::string focused() {
        engine::Node* n = driver->focusedNode();
        if (n == nullptr)
            return {};
        return n->name();
    }

    EngineDriver driver;
    std::vector<std::string> pressed;
};

TEST_F(KeyboardFocusTest, TabWalksTheScreenInReadingOrderBothWaysAndWraps) {
    // Help is 10 units lower than email but shares its row, so the two are ordered by x, 100
    // before 500. The same rule puts submit before cancel although both have y 300.
    EXPECT_EQ(order(), (std::vector<std::string>{"email", "help", "password", "submit", "cancel"}));
    std::vector<std::string> forward, backward;
    // Six steps over five widgets: the first lands on email because nothing was focused, and the
    // sixth wraps back to it.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(driver->FocusNext());
        forward.push_back(focused());
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"email", "help", "password", "submit", "cancel", "email"}));
    for (int i = 0; i < 2; ++i) {
        // Going backwards from email wraps to the last widget, cancel, and then moves on to
        // submit.
        ASSERT_TRUE(driver->FocusNext(true));
        backward.push_back(focused());
    }
    EXPECT_EQ(backward, (std::vector<std::string>{"cancel", "submit"}));
    EXPECT_TRUE(driver->ActivateFocused());
    EXPECT_EQ(pressed, (std::vector<std::string>{"submit"}));

    // From submit, one step reaches cancel and the next wraps to email. Email is an input field,
    // so it now counts as the focused input as well as the focused node.
    driver->FocusNext();
    driver->FocusNext();
    EXPECT_EQ(focused(), "email");
    EXPECT_EQ(driver->focusedInput(), driver.scene().FindNode("email")->GetComponent<engine::InputField>());
}

TEST_F(KeyboardFocusTest, APopupTakesTheKeyboardUntilItCloses) {
    ASSERT_TRUE(driver->FocusNext());
    EXPECT_EQ(focused(), "email");
    engine::Node* popup = driver.scene().FindNode("popup");
    popup->SetActive(true);
    EXPECT_EQ(focused(), "") << "the field under the popup is out of reach";
    EXPECT_EQ(order(), (std::vector<std::string>{"yes", "no"}));
    // Neither call needs a focused widget. The form has its own cancel and default buttons, still
    // active, but only the popup's pair is pressed. The reactions just record names, so the popup
    // stays open between the two calls.
    EXPECT_TRUE(driver->PressCancel());
    EXPECT_TRUE(driver->PressDefault());
    EXPECT_EQ(pressed, (std::vector<std::string>{"no", "yes"}));

    popup->SetActive(false);
    EXPECT_EQ(focused(), "email") << "the focus comes back with the screen";
    // The popup is closed again, so submit is once more the default button that would be found.
    driver.scene().FindNode("submit")->GetComponent<engine::Button>()->interactable = false;
    EXPECT_FALSE(driver->PressDefault()) << "a disabled default button is not pressed";
    EXPECT_TRUE(driver->PressCancel());
    EXPECT_EQ(pressed.back(), "cancel");
}

TEST_F(KeyboardFocusTest, NothingToFocusOrPressOnAnEmptyLayer) {
    // The label is no focus target and there are no buttons, so the four keyboard actions below
    // have nothing to act on and return false instead of throwing.
    driver.Register("Empty",
                    [](engine::Scene& s) { s.root().AddChild("label").AddComponent<engine::Text>(); });
    driver.Load("Empty");
    EXPECT_FALSE(driver->FocusNext());
    EXPECT_FALSE(driver->PressDefault());
    EXPECT_FALSE(driver->PressCancel());
    EXPECT_FALSE(driver->ActivateFocused());
    // Form was registered first, in SetUp, so the names do not come in order of registration.
    EXPECT_EQ(driver->SceneNames(), (std::vector<std::string>{"Empty", "Form"}));
}

TEST_F(KeyboardFocusTest, AReadOnlyFieldIsFocusableButNotTyped) {
    // The field stays interactable, which keeps it in the focus order; readOnly only makes typing
    // fail and leaves the text as it was.
    auto field = driver.scene().FindNode("email")->GetComponent<engine::InputField>();
    field->readOnly = true;
    field->text = "https://example.com";
    EXPECT_FALSE(driver.Type("email", "changed"));
    EXPECT_EQ(field->text, "https://example.com");
    EXPECT_EQ(order().front(), "email");
}

}  // namespace
