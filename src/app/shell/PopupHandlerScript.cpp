/*
 * Opens the screen's popups: each opening raises the context's popupOpen flag, fills the popup's
 * parts, then activates the shared background and the panel. ShowPopup is the base of the reward,
 * loss and information popups, which call it first and then replace the picture or texts it has
 * just reset, so that order must stay. The confirmation popup has parts of its own. Parts the
 * layout did not hand over are passed over rather than treated as an error.
 */
#include "app/shell/PopupHandlerScript.h"

#include <fmt/format.h>

#include "app/AppContext.h"
#include "app/shell/GameHandlerScript.h"
#include "base/Text.h"
#include "engine/Node.h"

namespace app::shell {

namespace {

// node() is reached only for an attached part; a null or detached one is skipped, so a popup may
// lack parts.
void show(const std::shared_ptr<engine::Component>& part) {
    if (part != nullptr && part->attached())
        part->node().SetActive(true);
}

}  // namespace

void PopupHandlerScript::ShowPopup(const std::string& text, PopupType popupType, int32_t fontSize,
                                   std::function<void()> callback) {
    context<app::AppContext>().shell.popupOpen = true;
    if (popupOkButton != nullptr) {
        // Runs even when the new popup has no callback, or OK would still carry out the one given
        // with an earlier message.
        popupOkButton->onClick.RemoveAllListeners();
        if (callback)
            popupOkButton->onClick.AddListener(std::move(callback));
    }
    if (popupText != nullptr) {
        popupText->fontSize = fontSize;
        popupText->text = text;
    }
    for (const auto& extra : {popupAmountText, popupBreakdownText}) {
        if (extra != nullptr)
            extra->text.clear();
    }
    if (onReward)
        onReward(0);  // another message ends a reward's moment
    for (const FieldError& rule : fieldErrors) {
        if (rule.label != nullptr)
            rule.label->text = popupType == PopupType::Error && rule.text == text ? text : std::string();
    }
    if (PopupPanel != nullptr)
        setPopupPanelImage(*PopupPanel, popupType);
    show(PopupBackgroundPanel);
    show(PopupPanel);
}

void PopupHandlerScript::ShowRewardPopup(const std::string& text, int64_t amount,
                                         const std::string& breakdown) {
    ShowPopup(text, PopupType::Success, 30);
    // The kind's picture gives way only when there is an amount label to take its place; a layout
    // without one keeps the Success picture ShowPopup has just set.
    if (popupAmountText != nullptr) {
        popupAmountText->text = fmt::format("+{0}", base::groupedThousands(amount));
        if (PopupPanel != nullptr && !NoSprite.empty())
            PopupPanel->pictureId = NoSprite;
    }
    if (popupBreakdownText != nullptr)
        popupBreakdownText->text = breakdown;
    // Comes after ShowPopup, which has reported 0 through the same function; the other way round
    // that 0 would end the flight just started.
    if (onReward)
        onReward(amount);
}

void PopupHandlerScript::ShowLossPopup(const std::string& text) {
    ShowPopup(text, PopupType::Error, 30);
    // Replaces the error picture set by ShowPopup; with an empty NeutralSprite the error picture
    // stays.
    if (PopupPanel != nullptr && !NeutralSprite.empty())
        PopupPanel->pictureId = NeutralSprite;
}

void PopupHandlerScript::ShowPopupWithCancel(const std::string& text, std::function<void()> callback,
                                             PopupType popupType, int32_t fontSize) {
    context<app::AppContext>().shell.popupOpen = true;
    if (popupWithCancelOkButton != nullptr) {
        // Undoes what SetConfirmLabel did for an earlier question, so SetConfirmLabel has an
        // effect only when it is called after this method.
        popupWithCancelOkButton->label = "OK";
        popupWithCancelOkButton->warning = false;
        popupWithCancelOkButton->onClick.RemoveAllListeners();
        if (callback)
            popupWithCancelOkButton->onClick.AddListener(std::move(callback));
    }
    if (popupWithCancelText != nullptr) {
        popupWithCancelText->fontSize = fontSize;
        popupWithCancelText->text = text;
    }
    if (PopupWithCancelPanel != nullptr)
        setPopupPanelImage(*PopupWithCancelPanel, popupType);
    show(PopupBackgroundPanel);
    show(PopupWithCancelPanel);
}

void PopupHandlerScript::SetConfirmLabel(const std::string& label, bool warning) {
    if (popupWithCancelOkButton == nullptr)
        return;
    popupWithCancelOkButton->label = label;
    popupWithCancelOkButton->warning = warning;
}

void PopupHandlerScript::ShowInfoPopup(const std::string& text, int32_t fontSize) {
    ShowPopup(text, PopupType::Warning, fontSize);
    // Rules are no warning: they carry a picture of their own when the layout has one.
    if (PopupPanel != nullptr && !InfoSprite.empty())
        PopupPanel->pictureId = InfoSprite;
}

// Opens over a popup that is already showing and does not close it; both use the same background
// and the same flag.
void PopupHandlerScript::ShowAddressPopup(const std::string& url) {
    context<app::AppContext>().shell.popupOpen = true;
    if (addressField != nullptr)
        addressField->text = url;
    show(PopupBackgroundPanel);
    show(AddressPopupPanel);
}

void PopupHandlerScript::CloseMessagePopupShowing(const std::string& text) {
    // The label is compared with the text as it stands now, so a newer message that has taken over
    // the same panel is left open.
    const bool showing = PopupPanel != nullptr && PopupPanel->attached() && PopupPanel->node().activeSelf();
    if (!showing || popupText == nullptr || popupText->text != text)
        return;
    // Panel, background and flag are reset directly, without a press of OK, so a callback given to
    // ShowPopup does not run.
    PopupPanel->node().SetActive(false);
    if (PopupBackgroundPanel != nullptr && PopupBackgroundPanel->attached())
        PopupBackgroundPanel->node().SetActive(false);
    context<app::AppContext>().shell.popupOpen = false;
}

void PopupHandlerScript::ShowPrivacyPolicyPopup() {
    context<app::AppContext>().shell.popupOpen = true;
    show(PopupBackgroundPanel);
    show(PrivacyPopupPanel);
}

void PopupHandlerScript::ShowRatingPopup() {
    context<app::AppContext>().shell.popupOpen = true;
    show(PopupBackgroundPanel);
    show(RatingPopupPanel);
}

void PopupHandlerScript::OnDisable() {
    // The flag is kept in the app's context and not in this component, so it would not go away
    // with the screen by itself.
    context<app::AppContext>().shell.popupOpen = false;
}

void PopupHandlerScript::setPopupPanelImage(engine::Image& popupPanelImage, PopupType popupType) const {
    switch (popupType) {
        case PopupType::Success:
            popupPanelImage.pictureId = SucessSprite;
            break;
        case PopupType::Warning:
            popupPanelImage.pictureId = WarningSprite;
            break;
        case PopupType::Error:
            popupPanelImage.pictureId = ErrorSprite;
            break;
        default:
            break;  // an unknown kind keeps the picture it had
    }
}

}  // namespace app::shell
