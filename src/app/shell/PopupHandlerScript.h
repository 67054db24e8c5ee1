// The screen's popups: the message popup, the confirmation popup, the privacy policy and the rating
// request. The layout hands over the panels, labels, buttons and pictures and wires the buttons' fixed
// reactions (hide the panel and its background, clear GameHandlerScript::PopupOpen); the operations
// here open a popup and attach at most one callback to its OK button.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/enums/Enums.h"
#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app::shell {

class PopupHandlerScript : public engine::Component {
  public:
    using PopupType = app::enums::PopupTypeEnum::PopupType;

    // Parts of the layout. The message and confirmation panels are given by their picture, which sits
    // on the panel's own node.
    std::shared_ptr<engine::Panel> PopupBackgroundPanel;
    std::shared_ptr<engine::Image> PopupPanel;
    std::shared_ptr<engine::Panel> PrivacyPopupPanel;
    std::shared_ptr<engine::Panel> RatingPopupPanel;
    std::shared_ptr<engine::Image> PopupWithCancelPanel;
    std::shared_ptr<engine::Button> popupWithCancelOkButton;
    std::shared_ptr<engine::Button> popupOkButton;  // may be missing
    std::shared_ptr<engine::Text> popupText;
    std::shared_ptr<engine::Text> popupWithCancelText;
    // The address popup, shown when a web page could not be opened: the address in a read-only field.
    std::shared_ptr<engine::Panel> AddressPopupPanel;
    std::shared_ptr<engine::InputField> addressField;
    // Picture ids for the three kinds, and the one of information texts.
    std::string ErrorSprite;
    std::string SucessSprite;
    std::string WarningSprite;
    std::string InfoSprite;
    // A reward's message popup: the amount, large, in place of the kind's picture, and what a
    // multiplier added under it. Both may be missing; every other message popup empties them.
    std::shared_ptr<engine::Text> popupAmountText;
    std::shared_ptr<engine::Text> popupBreakdownText;
    std::string NoSprite;       // the picture id that draws nothing
    std::string NeutralSprite;  // a loss: chance, not a fault
    // Errors that belong to a field: when an error popup shows one of these texts, the label beside
    // its field shows it too, until the next popup. From the screen's layout.
    struct FieldError {
        std::string text;
        std::shared_ptr<engine::Text> label;
    };
    std::vector<FieldError> fieldErrors;

    // Starts the coins' flight to the balance (the layout's reward moment); 0 ends it.
    std::function<void(int64_t amount)> onReward;

    // The confirmation popup's OK button names what it does ("Delete account"), in the warning colour
    // for a step that cannot be undone; the next ShowPopupWithCancel puts "OK" back.
    void SetConfirmLabel(const std::string& label, bool warning);

    // The message popup; the callback runs after OK's fixed reactions.
    void ShowPopup(const std::string& text, PopupType popupType, int32_t fontSize,
                   std::function<void()> callback = {});
    // The confirmation popup; the callback runs when the player confirms.
    void ShowPopupWithCancel(const std::string& text, std::function<void()> callback, PopupType popupType,
                             int32_t fontSize);
    // A win: the message popup of kind Success with the amount large, `breakdown` under it, and the
    // reward moment.
    void ShowRewardPopup(const std::string& text, int64_t amount, const std::string& breakdown);
    // A loss: the message popup of kind Error, with the neutral picture.
    void ShowLossPopup(const std::string& text);
    // An information text: a message popup of kind Warning that shows the information picture.
    void ShowInfoPopup(const std::string& text, int32_t fontSize);
    // The address of a page no browser could open, for the player to copy.
    void ShowAddressPopup(const std::string& url);
    // Closes the message popup as its OK button would, but only while it still shows `text` (a
    // message that has become untrue); any other popup stays.
    void CloseMessagePopupShowing(const std::string& text);
    void ShowPrivacyPolicyPopup();
    void ShowRatingPopup();

    bool takesTaps() const override { return false; }
    // The popups belong to this screen: when it leaves, none of them is open any more.
    void OnDisable() override;

  private:
    void setPopupPanelImage(engine::Image& popupPanelImage, PopupType popupType) const;
};

}  // namespace app::shell
