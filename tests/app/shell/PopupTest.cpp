/*
 * Drives the popups of the main screen through their buttons and checks what is shown, which
 * callback runs and what is stored. The popups share one shade, PopupBackground, and one flag,
 * popupOpen, so the tests check that these go on with a popup and go off only when none is left. A
 * message popup is reused by each call to ShowPopup, which swaps its text, picture and callback.
 * Closing comes before the callback, and the chained cases depend on that order.
 */
#include <gtest/gtest.h>

#include "app/ScreenFixture.h"

using app::shell::GameHandlerScript;

namespace {

class PopupTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        Open("MainScene");
    }
};

TEST_F(PopupTest, MessagePopupShowsTextSizeAndPictureUntilOkClosesIt) {
    struct Case {
        PopupType type;
        const char* picture;
    };
    // The order matters: the unknown kind comes right after Error, so the error picture it is
    // expected to show is the one left from the case before.
    const Case cases[] = {
        {PopupType::Success, "popup/success"},
        {PopupType::Warning, "popup/warning"},
        {PopupType::Error, "popup/error"},
        {static_cast<PopupType>(7), "popup/error"},  // unknown kind: the picture stays
    };
    // The popup is not closed between rounds, so each later call shows over an open one. A single
    // OK after the loop closes it, because the calls do not stack.
    for (const auto& c : cases) {
        handler().ShowPopup("Hello", c.type, 23);
        EXPECT_TRUE(context.shell.popupOpen);
        EXPECT_TRUE(PopupShown());
        EXPECT_TRUE(driver.Visible("PopupBackground"));
        EXPECT_EQ(PopupText(), "Hello");
        EXPECT_EQ(PopupFontSize(), 23);
        EXPECT_EQ(PopupPicture(), c.picture);
    }
    // TapAt reports false when nothing takes the tap, here at a point on the navigation bar
    // beneath the shade.
    EXPECT_FALSE(driver.TapAt(360, 1220)) << "the shade covers the navigation bar";
    CloseMessagePopup();
    EXPECT_FALSE(context.shell.popupOpen);
    EXPECT_FALSE(PopupShown());
    EXPECT_FALSE(driver.Visible("PopupBackground"));
}

TEST_F(PopupTest, EachShowReplacesTheCallbackOfTheOneBefore) {
    int first = 0, second = 0;
    handler().ShowPopup("one", PopupType::Success, 30, [&] { ++first; });
    // Shown while "one" is still open, so its callback is dropped without having run.
    handler().ShowPopup("two", PopupType::Success, 30, [&] { ++second; });
    CloseMessagePopup();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    handler().ShowPopup("three", PopupType::Success, 30);
    CloseMessagePopup();
    EXPECT_EQ(second, 1) << "a popup without a callback removes the earlier one";
    EXPECT_FALSE(context.shell.popupOpen);
}

TEST_F(PopupTest, CallbackRunsAfterTheCloseSoItCanOpenTheNextPopup) {
    // If the callback ran before the close, the close would then take away the shade and clear
    // popupOpen under the rating popup just opened.
    handler().ShowPopup("Thanks!", PopupType::Success, 30, [&] { handler().ShowRatingPopup(); });
    CloseMessagePopup();
    EXPECT_FALSE(PopupShown());
    EXPECT_TRUE(driver.Visible("RatingPopup"));
    EXPECT_TRUE(driver.Visible("PopupBackground"));
    EXPECT_TRUE(context.shell.popupOpen);

    // A message popup opened from its own OK button's callback stays up with the new text, and the
    // callback it brings replaces the one that opened it.
    int chained = 0;
    // The rating popup from the first half is still open and has to be answered before the next
    // chain starts.
    ASSERT_TRUE(driver.Press("RatingLaterButton"));
    // Here the stored callback is replaced while it is itself running, so the handler must not
    // lose or overwrite the new one when the old one returns.
    handler().ShowPopup("first", PopupType::Warning, 30,
                        [&] { handler().ShowPopup("second", PopupType::Error, 30, [&] { ++chained; }); });
    CloseMessagePopup();
    EXPECT_TRUE(PopupShown());
    EXPECT_TRUE(context.shell.popupOpen);
    EXPECT_EQ(PopupText(), "second");
    CloseMessagePopup();
    // The second OK ran the inner callback. Had the outer one been left in place, it would have
    // shown "second" again and chained would still be 0.
    EXPECT_EQ(chained, 1);
    EXPECT_FALSE(PopupShown());
}

TEST_F(PopupTest, ConfirmationRunsItsCallbackOnOkOnly) {
    int confirmed = 0;
    handler().ShowPopupWithCancel(
        "Sure?", [&] { ++confirmed; }, PopupType::Success, 30);
    EXPECT_TRUE(driver.Visible("PopupWithCancel"));
    EXPECT_EQ(driver.Text("PopupWithCancelText"), "Sure?");
    EXPECT_EQ(handler().PopupWithCancelPanel->pictureId, "popup/success");
    ASSERT_TRUE(driver.Press("PopupWithCancelCancelButton"));
    EXPECT_EQ(confirmed, 0);
    EXPECT_FALSE(driver.Visible("PopupWithCancel"));
    EXPECT_FALSE(context.shell.popupOpen);

    // Adds 10 and not 1, so the total tells which callbacks ran: a leftover from the cancelled
    // popup would make it 11.
    handler().ShowPopupWithCancel(
        "Really?", [&] { confirmed += 10; }, PopupType::Warning, 25);
    ASSERT_TRUE(driver.Press("PopupWithCancelOkButton"));
    EXPECT_EQ(confirmed, 10) << "only the latest callback runs";
    EXPECT_FALSE(driver.Visible("PopupWithCancel"));
    EXPECT_FALSE(context.shell.popupOpen);
}

TEST_F(PopupTest, PrivacyPopupOpensItsPageAndClosesOnAccept) {
    handler().ShowPrivacyPolicyPopup();
    EXPECT_TRUE(context.shell.popupOpen);
    ASSERT_TRUE(driver.Press("PrivacyPolicyLinkButton"));
    // Following the link does not count as an answer: the privacy popup stays until it is
    // accepted.
    EXPECT_EQ(web.Opened(), std::vector<std::string>{"https://rewards.example.com/privacy"});
    EXPECT_TRUE(driver.Visible("PrivacyPopup"));
    ASSERT_TRUE(driver.Press("PrivacyAcceptButton"));
    EXPECT_FALSE(driver.Visible("PrivacyPopup"));
    EXPECT_FALSE(driver.Visible("PopupBackground"));
    EXPECT_FALSE(context.shell.popupOpen);
}

TEST_F(PopupTest, WithoutABrowserThePrivacyLinkShowsItsAddressOverThePopup) {
    // Makes opening a page fail, which is when the handler falls back to showing the address as
    // text.
    web.succeeds = false;
    handler().ShowPrivacyPolicyPopup();
    ASSERT_TRUE(driver.Press("PrivacyPolicyLinkButton"));
    EXPECT_TRUE(driver.Visible("AddressPopup"));
    EXPECT_EQ(handler().addressField->text, "https://rewards.example.com/privacy");
    // Two popups are open on top of each other. Closing the upper one must leave the shade and
    // popupOpen as they are, since the lower one still needs both.
    ASSERT_TRUE(driver.Press("AddressOkButton"));
    EXPECT_FALSE(driver.Visible("AddressPopup"));
    EXPECT_TRUE(driver.Visible("PrivacyPopup")) << "the consent is still to be given";
    EXPECT_TRUE(driver.Visible("PopupBackground"));
    EXPECT_TRUE(context.shell.popupOpen);
    ASSERT_TRUE(driver.Press("PrivacyAcceptButton"));
    EXPECT_FALSE(context.shell.popupOpen);
}

TEST_F(PopupTest, RatingAnswersStoreTheChoiceAndClose) {
    using RatingType = app::models::RatingType;
    struct Case {
        const char* button;
        RatingType stored;
        std::size_t pagesOpened;
    };
    const Case cases[] = {
        {"RatingLaterButton", RatingType::RemindLater, 0},
        {"RatingNeverButton", RatingType::Cancel, 0},
        {"RatingRateButton", RatingType::Cancel, 1},
    };
    for (const auto& c : cases) {
        // Reset before each round, because two of the buttons store the same Cancel and the
        // earlier answer would otherwise pass for the new one.
        player.ratingReminder = RatingType::None;
        // The list of opened pages grows over the rounds, so only the difference belongs to this
        // button.
        const std::size_t before = web.Opened().size();
        handler().ShowRatingPopup();
        ASSERT_TRUE(driver.Press(c.button));
        EXPECT_EQ(player.ratingReminder, c.stored) << c.button;
        EXPECT_EQ(web.Opened().size() - before, c.pagesOpened) << c.button;
        EXPECT_FALSE(driver.Visible("RatingPopup"));
        EXPECT_FALSE(context.shell.popupOpen);
        const auto record = SavedRecord();
        ASSERT_TRUE(record.has_value()) << "the answer is saved";
        EXPECT_EQ(record->RatingReminder, c.stored);
    }
    // Of the three numbers tried, only 1 means remind later; 2 and 0 both store Cancel. The calls
    // alternate so that each one has to change the value.
    GameHandlerScript::SetRatingReminder(context, 2);
    EXPECT_EQ(player.ratingReminder, RatingType::Cancel);
    GameHandlerScript::SetRatingReminder(context, 1);
    EXPECT_EQ(player.ratingReminder, RatingType::RemindLater);
    GameHandlerScript::SetRatingReminder(context, 0);
    EXPECT_EQ(player.ratingReminder, RatingType::Cancel);
}

TEST_F(PopupTest, AMissingOkButtonIsSkipped) {
    auto& h = handler();
    // Takes the button away as if the scene lacked it. The popup must still appear with its text,
    // and the callback that waits for OK must not run on its own.
    h.popupOkButton.reset();
    int called = 0;
    h.ShowPopup("no button", PopupType::Error, 30, [&] { ++called; });
    EXPECT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "no button");
    EXPECT_EQ(called, 0);
}

}  // namespace
