/*
 * Builds the frame shared by the app's screens under the scene's root: background, content area,
 * bars, account and notices panels, loading indicator, popups and the reward moment. The Add
 * functions each make a child node with its component, and AddShell puts them together, wires the
 * buttons and returns the parts later code needs. Nodes added later lie above earlier ones, so the
 * order of the blocks in AddShell decides what covers what. Popups start hidden;
 * PopupHandlerScript opens them, and the reactions wired here close them and clear the context's
 * popupOpen flag.
 */
#include "app/shell/ShellLayout.h"

#include "app/AppContext.h"
#include "app/ads/InterstitialAdMediation.h"
#include "app/ads/RewardedAdMediation.h"
#include "app/shell/AccountMenuScript.h"
#include "app/shell/BalanceScript.h"
#include "app/shell/CashoutProgress.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/GameSettingsScript.h"
#include "app/shell/IntroCards.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/Notices.h"
#include "app/shell/PopupHandlerScript.h"
#include "app/shell/RewardMoment.h"
#include "app/shell/SceneSwitcherScript.h"

namespace app::shell {

namespace {

constexpr engine::Color kBarColor{28, 32, 64, 255};
constexpr engine::Color kPopupColor{250, 250, 250, 255};
// The alpha of 160 dims the screen behind a popup or the loading indicator without hiding it.
constexpr engine::Color kShadeColor{0, 0, 0, 160};
constexpr engine::Color kTextColor{20, 20, 30, 255};
constexpr engine::Color kBarTextColor{255, 255, 255, 255};

// A popup panel: only the top one of several open shows, and it grows with its text where the window
// draws text larger than the canvas asks for.
void makePopup(engine::Node& panel, const char* body) {
    // The result of GetComponent is used unchecked, so the node must come from AddPanel, which
    // puts the Panel on it. The body is given by node name and must match the name passed to
    // AddLabel.
    panel.GetComponent<engine::Panel>()->stacked = true;
    panel.AddComponent<engine::FitToText>()->bodyName = body;
}

// The fixed reaction of a popup button: hide the popup and the shared background, then clear the flag.
std::function<void()> closePopup(const std::shared_ptr<engine::Component>& panel,
                                 const std::shared_ptr<engine::Component>& background) {
    // The reaction holds its parts weakly and does not keep them alive; one that is gone or
    // detached is skipped.
    return [panel = std::weak_ptr<engine::Component>(panel),
            background = std::weak_ptr<engine::Component>(background)] {
        for (const auto& weak : {panel, background}) {
            if (auto part = weak.lock(); part && part->attached()) {
                part->node().SetActive(false);
                // The context is reached through the part just hidden, so the flag is cleared as
                // long as one of the two is still attached.
                part->context<app::AppContext>().shell.popupOpen = false;
            }
        }
    };
}

// Needs handler.PopupBackgroundPanel to be set already, since the OK button's reaction takes the
// pointer as it stands during this call.
void addMessagePopup(engine::Node& handlerNode, PopupHandlerScript& handler) {
    engine::Node& panel = AddPanel(handlerNode, "Popup", {60, 400, 600, 480}, kPopupColor, true);
    panel.SetActive(false);
    // The picture is a second component on the panel's own node, so activating that node through
    // PopupPanel shows the picture, the texts and the button together.
    handler.PopupPanel = panel.AddComponent<engine::Image>();
    handler.PopupPanel->pictureId = kWarningPicture;
    // The text starts below the kind's picture (drawn at the panel's top, 96 high).
    handler.popupText = AddLabel(panel, "PopupText", {100, 536, 520, 214}, "", 30);
    makePopup(panel, "PopupText");
    // A reward's amount takes the picture's place; what a multiplier added goes under it.
    handler.popupAmountText = AddLabel(panel, "PopupAmount", {100, 420, 520, 104}, "", 80);
    handler.popupAmountText->color = {150, 96, 0, 255};
    handler.popupBreakdownText = AddLabel(panel, "PopupBreakdown", {100, 528, 520, 48}, "", 28);
    handler.popupText->color = kTextColor;
    handler.popupOkButton = AddButton(panel, "PopupOkButton", {235, 770, 250, 80}, "OK");
    // The popup has a single button, so Enter and Escape both press it.
    handler.popupOkButton->isDefault = true;
    handler.popupOkButton->isCancel = true;
    // Added as a fixed reaction and not as a listener, because ShowPopup removes the listeners
    // each time it opens the popup.
    handler.popupOkButton->onClick.AddFixedReaction(
        closePopup(handler.PopupPanel, handler.PopupBackgroundPanel));
}

}  // namespace

// Rectangles are given in canvas coordinates, not relative to the parent: the message popup starts
// at 60, 400 and its text at 100, 536. Moving a panel therefore means moving the rectangles of its
// children too. The node is returned so that children and further components can be added to it.
engine::Node& AddPanel(engine::Node& parent, std::string name, engine::Rect rect, engine::Color color,
                       bool blocksInput) {
    engine::Node& node = parent.AddChild(std::move(name), rect);
    auto panel = node.AddComponent<engine::Panel>();
    panel->color = color;
    panel->blocksInput = blocksInput;
    return node;
}

std::shared_ptr<engine::Image> AddImage(engine::Node& parent, std::string name, engine::Rect rect,
                                        std::string pictureId) {
    auto image = parent.AddChild(std::move(name), rect).AddComponent<engine::Image>();
    image->pictureId = std::move(pictureId);
    return image;
}

std::shared_ptr<engine::Text> AddLabel(engine::Node& parent, std::string name, engine::Rect rect,
                                       std::string text, int fontSize, engine::TextAlignment alignment) {
    auto label = parent.AddChild(std::move(name), rect).AddComponent<engine::Text>();
    label->text = std::move(text);
    label->fontSize = fontSize;
    label->alignment = alignment;
    // Dark text on the light screens; labels on the dark top bar turn white themselves.
    label->color = kTextColor;
    return label;
}

std::shared_ptr<engine::Button> AddButton(engine::Node& parent, std::string name, engine::Rect rect,
                                          std::string label, std::function<void()> reaction) {
    auto button = parent.AddChild(std::move(name), rect).AddComponent<engine::Button>();
    button->label = std::move(label);
    // An empty function adds nothing, which suits a button that gets its reaction later. One given
    // here is fixed, apart from the listeners PopupHandlerScript replaces.
    if (reaction)
        button->onClick.AddFixedReaction(std::move(reaction));
    return button;
}

std::shared_ptr<engine::InputField> AddInput(engine::Node& parent, std::string name, engine::Rect rect,
                                             std::string placeholder, bool password) {
    auto input = parent.AddChild(std::move(name), rect).AddComponent<engine::InputField>();
    input->placeholder = std::move(placeholder);
    input->password = password;
    return input;
}

void AddFieldError(const ShellParts& shell, engine::Node& parent, std::string name, engine::Rect rect,
                   std::initializer_list<const char*> texts) {
    auto label = AddLabel(parent, std::move(name), rect, "", 24, engine::TextAlignment::Left);
    label->color = {170, 20, 20, 255};
    // Without a popup handler the label is still laid out, but no error text is tied to it and it
    // stays empty.
    if (!shell.popupHandler)
        return;
    for (const char* text : texts)
        shell.popupHandler->fieldErrors.push_back({text, label});
}

void AddIntroCards(engine::Node& content, engine::Node& hidden) {
    engine::Node& card = AddPanel(content, "IntroCard", {30, 928, 400, 226}, {255, 255, 255, 255});
    card.GetComponent<engine::Panel>()->ownLayer = true;
    auto cards = card.AddComponent<IntroCards>();
    cards->card = card.GetComponent<engine::Panel>();
    // The node must already be owned by a shared pointer, as nodes made with AddChild are here;
    // shared_from_this throws for one that is not.
    cards->hidden = hidden.shared_from_this();
    cards->text = AddLabel(card, "IntroCardText", {45, 932, 370, 152}, "", 26);
    cards->nextButton = AddButton(card, "IntroNextButton", {230, 1088, 185, 58}, "Next",
                                  Bind(cards, [](IntroCards& c) { c.Next(); }));
    AddButton(card, "IntroSkipButton", {45, 1088, 170, 58}, "Skip",
              Bind(cards, [](IntroCards& c) { c.Skip(); }));
}

std::shared_ptr<engine::Button> AddWebLink(engine::Node& parent, std::string name, engine::Rect rect,
                                           std::string label, std::string url) {
    // The address moves into the reaction, which runs long after the caller's string is gone.
    return AddButton(parent, std::move(name), rect, std::move(label),
                     [url = std::move(url)] { GameHandlerScript::OpenWebsite(url); });
}

ShellParts AddShell(engine::Scene& scene, const ShellOptions& options) {
    using app::ads::InterstitialAdMediation;
    using app::ads::RewardedAdMediation;
    using app::shell::BalanceScript;
    using app::shell::LoadingCircleScript;

    engine::Node& root = scene.root();
    // The root spans the whole canvas, the space the rectangles below are measured in.
    root.rect = {0, 0, engine::kCanvasWidth, engine::kCanvasHeight};
    ShellParts parts;

    engine::Node& shellNode = root.AddChild("GameHandler");
    // These three come before the bars because the buttons there are bound to them; a button built
    // earlier would be bound to an empty pointer.
    parts.gameHandler = shellNode.AddComponent<GameHandlerScript>();
    parts.gameSettings = shellNode.AddComponent<GameSettingsScript>();
    parts.sceneSwitcher = shellNode.AddComponent<SceneSwitcherScript>();

    AddImage(root, "Background", {0, 0, engine::kCanvasWidth, engine::kCanvasHeight},
             options.backgroundPicture);
    // Added before the bars, panels and popups, so whatever a screen puts into its content lies
    // beneath them and above the background.
    parts.content = &root.AddChild("Content", kContentRect);

    // Top bar: balance and an optional information button.
    engine::Node& topBar = AddPanel(root, "TopBar", kTopBarRect, kBarColor);
    parts.topBar = &topBar;
    if (options.balance) {
        AddImage(topBar, "BalanceIcon", kBalanceIconRect, "ui/coin");
        parts.balanceText =
            AddLabel(topBar, "BalanceText", kBalanceTextRect, "0", 36, engine::TextAlignment::Left);
        parts.balanceText->color = kBarTextColor;
        parts.balanceText->node().AddComponent<BalanceScript>();
    }
    if (!options.title.empty()) {
        AddLabel(topBar, "TopBarTitle", {120, 8, 480, 54}, options.title, 36)->color = kBarTextColor;
    }
    // A message number of 0 stands for a screen without an information button, so 0 cannot be used
    // for a message.
    if (options.infoMessage != 0) {
        AddButton(topBar, "InfoButton", {630, 8, 60, 54}, "i",
                  Bind(parts.gameHandler,
                       [message = options.infoMessage](GameHandlerScript& g) { g.OpenInfoPopup(message); }));
    }

    // The account place: a button on the top bar, its panel above everything else (added last).
    if (options.account) {
        // Only the script and its button are made here; its Panel stays null until the panel is
        // laid out further down. Next to an information button the account button starts at 450
        // and ends at 620, 10 units short of it; alone it starts at 520 and ends at 690, where the
        // information button would end.
        parts.accountMenu = root.AddChild("AccountMenu").AddComponent<AccountMenuScript>();
        // Wide enough for its label at the smallest window's legible text size.
        AddButton(topBar, "AccountButton", {options.infoMessage != 0 ? 450.0f : 520.0f, 8, 170, 54},
                  "Account", Bind(parts.accountMenu, [](AccountMenuScript& m) { m.Open(); }));
    }

    // Beside the balance: the active powerup and its time left.
    if (options.account) {
        // The script on a node of its own: it shows and hides the pill.
        auto badge = topBar.AddChild("PowerupBadgeScript").AddComponent<PowerupBadge>();
        engine::Node& pill = AddPanel(topBar, "PowerupBadge", {305, 12, 140, 46}, {112, 64, 176, 255});
        badge->pill = pill.GetComponent<engine::Panel>();
        badge->text = AddLabel(pill, "PowerupBadgeText", {310, 12, 130, 46}, "", 26);
        badge->text->color = kBarTextColor;
        // Starts hidden; PowerupBadge::OnFrame switches it on once there is a powerup with time
        // left.
        pill.SetActive(false);
    }

    // Under the balance: the way to a cashout, in coins and money; pressing it opens Cashout.
    if (options.progress && options.account) {
        engine::Node& track = AddPanel(topBar, "CashoutProgress", kProgressRect, {222, 226, 240, 255});
        auto progress = track.AddComponent<CashoutProgress>();
        parts.cashoutProgress = progress;
        progress->track = track.GetComponent<engine::Panel>();
        // Fill, text and button are all given the track's rectangle, so their order counts: the
        // text lies over the fill, and the button over both, where it receives the press.
        progress->fill = AddPanel(track, "CashoutProgressFill", kProgressRect, {250, 204, 96, 255})
                             .GetComponent<engine::Panel>();
        progress->text = AddLabel(track, "CashoutProgressText", kProgressRect, "", 24);
        // Invisible, over the bar: a press (or Enter on it) goes to Cashout.
        AddButton(track, "CashoutProgressButton", kProgressRect, "",
                  Bind(parts.sceneSwitcher, [](SceneSwitcherScript& s) { s.GoToWithdrawScene(); }));
    }

    // Beside it: the notices' badge (its list is laid out with the account panel, below).
    std::shared_ptr<NoticesPanel> notices;
    // The pointer is declared outside this block because the list's panel is built much later; it
    // stays null without an account, and that later block is then skipped.
    if (options.account) {
        // The script gets a node of its own rather than the panel's, which starts hidden.
        notices = root.AddChild("Notices").AddComponent<NoticesPanel>();
        notices->badge = AddButton(topBar, "NoticesButton", kNoticesBadgeRect, "",
                                   Bind(notices, [](NoticesPanel& n) { n.Open(); }));
    }

    // Navigation bar: one button per game screen.
    if (options.navigation) {
        engine::Node& bar = AddPanel(root, "NavigationBar", kNavigationRect, kBarColor);
        struct Target {
            const char* name;
            const char* label;
            const char* shortLabel;  // for a window too small for the label on one line
            // Must be the name that the operation in `go` loads: it is compared with the shown
            // scene's name to mark the selected tab.
            const char* scene;
            // A pointer to the operation lets one loop build the tabs, instead of a separate
            // reaction written for each.
            void (SceneSwitcherScript::*go)();
        };
        const Target targets[] = {
            {"NavMainButton", "Wheel", "", "MainScene", &SceneSwitcherScript::GoToMainScene},
            {"NavHighLowButton", "High-Low", "", "HighLowScene", &SceneSwitcherScript::GoToHighLowScene},
            {"NavPowerupButton", "Powerups", "Boost", "PowerupScene",
             &SceneSwitcherScript::GoToPoweruplScene},
            {"NavReferralButton", "Referrals", "Friends", "ReferrerScene",
             &SceneSwitcherScript::GoToReferralScene},
            {"NavWithdrawButton", "Cashout", "", "WithdrawScene", &SceneSwitcherScript::GoToWithdrawScene},
        };
        // Five tabs of 144 units fill 720. Another tab needs a smaller width, both in the
        // rectangle and in the step at the loop's end.
        float x = 0;
        // Each reaction copies t.go, because the table is gone when this block ends while the
        // buttons live on.
        for (const Target& t : targets) {
            auto tab =
                AddButton(bar, t.name, {x, kNavigationRect.y, 144, kNavigationRect.height}, t.label,
                          Bind(parts.sceneSwitcher, [go = t.go](SceneSwitcherScript& s) { (s.*go)(); }));
            tab->selected = scene.name() == t.scene;  // the tab of the screen shown
            tab->shortLabel = t.shortLabel;
            x += 144;
        }
    }

    // Without ads both pointers in the returned parts stay null.
    if (options.ads) {
        parts.interstitial = root.AddChild("InterstitialAd").AddComponent<InterstitialAdMediation>();
        parts.rewarded = root.AddChild("RewardedAd").AddComponent<RewardedAdMediation>();
    }

    // The account panel, below the loading indicator and the popups: what it does shows above it.
    if (parts.accountMenu) {
        engine::Node& panel = AddPanel(root, "AccountPanel", {60, 240, 600, 880}, kPopupColor, true);
        panel.SetActive(false);
        // Completes the menu made with the top bar; Open and Close can be pressed only after the
        // shell is built, when this is set.
        parts.accountMenu->Panel = panel.GetComponent<engine::Panel>();
        AddLabel(panel, "AccountTitle", {100, 270, 520, 60}, "Account", 40);
        parts.accountMenu->emailText = AddLabel(panel, "AccountEmailText", {100, 340, 520, 110}, "", 28);
        parts.accountMenu->soundButton =
            AddButton(panel, "SoundButton", {160, 470, 400, 90}, "Sound: on",
                      Bind(parts.accountMenu, [](AccountMenuScript& m) { m.ToggleSound(); }));
        AddButton(panel, "SignOutButton", {160, 580, 400, 90}, "Sign out",
                  Bind(parts.accountMenu, [](AccountMenuScript& m) { m.SignOut(); }));
        AddButton(panel, "ExportDataButton", {160, 690, 400, 90}, "Export my data",
                  Bind(parts.accountMenu, [](AccountMenuScript& m) { m.ExportData(); }));
        AddButton(panel, "DeleteAccountButton", {160, 800, 400, 90}, "Delete account",
                  Bind(parts.accountMenu, [](AccountMenuScript& m) { m.DeleteAccount(); }))
            ->warning = true;
        AddButton(panel, "AccountCloseButton", {235, 1000, 250, 80}, "Close",
                  Bind(parts.accountMenu, [](AccountMenuScript& m) { m.Close(); }))
            ->isCancel = true;
    }

    if (notices) {
        engine::Node& panel = AddPanel(root, "NoticesPanel", {60, 240, 600, 850}, kPopupColor, true);
        panel.SetActive(false);
        notices->panel = panel.GetComponent<engine::Panel>();
        AddLabel(panel, "NoticesTitle", {100, 270, 520, 60}, "Notices", 40);
        // Lies in the same place as the first lines of the list, so it and they are not meant to
        // carry text together.
        notices->emptyText = AddLabel(panel, "NoticesEmptyText", {100, 350, 520, 200}, "", 28);
        // One line for each notice that can be kept. They start at 345 and follow every 122 units,
        // so the fifth runs from 833 to 951, above the Close button at 985. A larger kKept would
        // put a sixth at 955 to 1073, across that button, so the panel would have to grow with it.
        for (std::size_t i = 0; i < Notices::kKept; ++i)
            notices->lines.push_back(AddLabel(panel, "Notice" + std::to_string(i),
                                              {100, 345 + 122 * static_cast<float>(i), 520, 118}, "", 26,
                                              engine::TextAlignment::Left));
        AddButton(panel, "NoticesCloseButton", {235, 985, 250, 80}, "Close",
                  Bind(notices, [](NoticesPanel& n) { n.Close(); }))
            ->isCancel = true;
    }

    // Loading indicator over a blocking shade, hidden until StartSpinning.
    engine::Node& loadingShade = AddPanel(
        root, "LoadingBackground", {0, 0, engine::kCanvasWidth, engine::kCanvasHeight}, kShadeColor, true);
    loadingShade.SetActive(false);
    // A child of the shade, so the two appear and disappear together. The circle's centre is at
    // 360, 640.
    engine::Node& circle = loadingShade.AddChild("LoadingCircle", {310, 590, 100, 100});
    circle.AddComponent<engine::Image>()->pictureId = kLoadingPicture;
    parts.loadingCircle = circle.AddComponent<LoadingCircleScript>();
    // The script sits on the circle but is given the shade, the node that has to be switched to
    // show or hide the indicator.
    parts.loadingCircle->BackgroundPanel = loadingShade.GetComponent<engine::Panel>();

    // Popups: one shared shade, then the four panels, all hidden until opened.
    engine::Node& handlerNode = root.AddChild("PopupHandler");
    // This node stays active while the shade and the popups beneath it start hidden, one by one.
    // Its OnDisable clears the popup flag when the screen leaves.
    auto handler = handlerNode.AddComponent<PopupHandlerScript>();
    parts.popupHandler = handler;
    handler->ErrorSprite = kErrorPicture;
    handler->SucessSprite = kSuccessPicture;
    handler->WarningSprite = kWarningPicture;
    handler->InfoSprite = kInfoPicture;
    // The handler swaps in this picture, the neutral one and the information one only when their
    // ids are not empty; otherwise the picture of the popup's kind stays.
    handler->NoSprite = kNoPicture;
    handler->NeutralSprite = kNeutralPicture;

    // Added before the popups so that it lies beneath each of them and above the rest of the
    // screen.
    engine::Node& shade = AddPanel(handlerNode, "PopupBackground",
                                   {0, 0, engine::kCanvasWidth, engine::kCanvasHeight}, kShadeColor, true);
    shade.SetActive(false);
    // Set before the popups are built: closePopup copies this pointer when a button is made, and a
    // null one would leave the shade standing after the popup closed.
    handler->PopupBackgroundPanel = shade.GetComponent<engine::Panel>();

    addMessagePopup(handlerNode, *handler);

    {
        engine::Node& panel =
            AddPanel(handlerNode, "PopupWithCancel", {60, 400, 600, 480}, kPopupColor, true);
        panel.SetActive(false);
        handler->PopupWithCancelPanel = panel.AddComponent<engine::Image>();
        handler->PopupWithCancelPanel->pictureId = kWarningPicture;
        handler->popupWithCancelText = AddLabel(panel, "PopupWithCancelText", {100, 536, 520, 214}, "", 30);
        makePopup(panel, "PopupWithCancelText");
        handler->popupWithCancelText->color = kTextColor;
        // OK and Cancel share this reaction. What the player confirms is the listener
        // ShowPopupWithCancel adds to OK alone, so Cancel only closes.
        const auto close = closePopup(handler->PopupWithCancelPanel, handler->PopupBackgroundPanel);
        handler->popupWithCancelOkButton =
            AddButton(panel, "PopupWithCancelOkButton", {110, 770, 230, 80}, "OK", close);
        // Enter confirms and Escape cancels, unlike the message popup, where one button answers
        // both.
        handler->popupWithCancelOkButton->isDefault = true;
        AddButton(panel, "PopupWithCancelCancelButton", {380, 770, 230, 80}, "Cancel", close)->isCancel =
            true;
    }

    {
        engine::Node& panel = AddPanel(handlerNode, "PrivacyPopup", {60, 300, 600, 680}, kPopupColor, true);
        panel.SetActive(false);
        handler->PrivacyPopupPanel = panel.GetComponent<engine::Panel>();
        auto text =
            AddLabel(panel, "PrivacyPopupText", {100, 340, 520, 360},
                     "Before you start, please read our privacy policy. It explains which data the app "
                     "keeps and why.\n\nBy continuing you accept it.",
                     28);
        text->color = kTextColor;
        makePopup(panel, "PrivacyPopupText");
        // Reading the policy is no answer: this button only opens the page, and the popup stays
        // until Accept is pressed.
        AddWebLink(panel, "PrivacyPolicyLinkButton", {160, 730, 400, 80}, "Read the privacy policy",
                   options.privacyPolicyUrl);
        // Enter accepts; Escape does not, as consent is given only on purpose.
        AddButton(panel, "PrivacyAcceptButton", {210, 850, 300, 90}, "Accept",
                  closePopup(handler->PrivacyPopupPanel, handler->PopupBackgroundPanel))
            ->isDefault = true;
    }

    {
        engine::Node& panel = AddPanel(handlerNode, "RatingPopup", {60, 350, 600, 580}, kPopupColor, true);
        panel.SetActive(false);
        handler->RatingPopupPanel = panel.GetComponent<engine::Panel>();
        auto text = AddLabel(panel, "RatingPopupText", {100, 390, 520, 220},
                             "Enjoying the app? A rating helps us a lot.", 30);
        text->color = kTextColor;
        makePopup(panel, "RatingPopupText");
        const auto close = closePopup(handler->RatingPopupPanel, handler->PopupBackgroundPanel);
        // The handler is part of the screen its buttons are on.
        auto answer = [close, owner = handler.get()](int32_t choice) {
            // The outer function fixes the choice and returns the button's reaction. The choice is
            // recorded first and the popup closed after it.
            return [close, choice, owner] {
                // The choice is 2 for rating now, 1 for a later reminder and 0 for no.
                GameHandlerScript::SetRatingReminder(owner->context<app::AppContext>(), choice);
                close();
            };
        };
        auto rate = AddButton(panel, "RatingRateButton", {160, 640, 400, 70}, "Rate now", answer(2));
        // A second reaction, on this button only: the rating page opens in addition to recording
        // the choice and closing the popup.
        rate->onClick.AddFixedReaction([url = options.ratingUrl] { GameHandlerScript::OpenWebsite(url); });
        // Escape counts as choice 1, so leaving the popup that way is not taken as a refusal.
        AddButton(panel, "RatingLaterButton", {160, 730, 400, 70}, "Remind me later", answer(1))->isCancel =
            true;
        AddButton(panel, "RatingNeverButton", {160, 820, 400, 70}, "No, thanks", answer(0));
    }

    {
        // Last, so it lies over a popup whose link could not be opened.
        engine::Node& panel = AddPanel(handlerNode, "AddressPopup", {60, 420, 600, 440}, kPopupColor, true);
        panel.SetActive(false);
        handler->AddressPopupPanel = panel.GetComponent<engine::Panel>();
        AddLabel(panel, "AddressPopupText", {100, 450, 520, 120},
                 "No web browser could be opened. Copy the address to visit the page:", 28);
        makePopup(panel, "AddressPopupText");
        // One field serves whatever page failed to open: ShowAddressPopup puts the address into it
        // each time.
        handler->addressField = AddInput(panel, "AddressField", {100, 590, 520, 84}, "");
        handler->addressField->readOnly = true;
        // Closing it keeps the shade and the flag while the popup it came from is still open.
        auto ok = AddButton(panel, "AddressOkButton", {235, 720, 250, 80}, "OK",
                            [panel = std::weak_ptr<engine::Component>(handler->AddressPopupPanel),
                             popups = std::weak_ptr<PopupHandlerScript>(handler)] {
                                auto address = panel.lock();
                                auto h = popups.lock();
                                // The reaction holds both weakly; if either is gone or the panel
                                // is detached, there is nothing left to close.
                                if (!address || !h || !address->attached())
                                    return;
                                address->node().SetActive(false);
                                // Lists the other popups that use the shade. A popup added to the
                                // handler must be added here as well, or closing the address over
                                // it would take away its shade and clear the flag while it is
                                // still open.
                                const std::shared_ptr<engine::Component> others[] = {
                                    h->PopupPanel, h->PopupWithCancelPanel, h->PrivacyPopupPanel,
                                    h->RatingPopupPanel};
                                for (const auto& other : others) {
                                    // When the privacy policy's link could not be opened, for
                                    // instance, the privacy popup is still active here, so the
                                    // player returns to it with shade and flag unchanged.
                                    if (other && other->attached() && other->node().activeSelf())
                                        return;
                                }
                                // Reached only when none of the others is showing: the address was
                                // the last popup, so the shade goes and the flag is cleared as
                                // closePopup would do.
                                if (h->PopupBackgroundPanel && h->PopupBackgroundPanel->attached())
                                    h->PopupBackgroundPanel->node().SetActive(false);
                                h->context<app::AppContext>().shell.popupOpen = false;
                            });
        ok->isDefault = true;
        ok->isCancel = true;
    }

    // A win's moment, over everything: coins fly from the popup to the balance, the amount counts up
    // under it.
    {
        // Added to the root after the popups, which puts the coins above the reward popup they
        // start from.
        engine::Node& node = root.AddChild("RewardMoment");
        auto moment = node.AddComponent<RewardMoment>();
        parts.rewardMoment = moment;
        engine::Node& gain = AddPanel(node, "RewardGain", {80, 124, 240, 56}, kBarColor);
        gain.SetActive(false);
        moment->gainPanel = gain.GetComponent<engine::Panel>();
        moment->gainPanel->ownLayer = true;
        moment->gainText = AddLabel(gain, "RewardGainText", {90, 124, 220, 56}, "", 36);
        moment->gainText->color = {255, 214, 110, 255};
        // Each coin rests at 340, 452 and is 40 wide and high, so its centre is 360, 472, the
        // start of the flight in RewardMoment.cpp. Coins start 2 frames apart and fly for 18, so
        // up to fourteen would finish within the moment's 45 frames.
        for (int i = 0; i < 8; ++i) {
            auto coin = AddImage(node, "RewardCoin" + std::to_string(i), {340, 452, 40, 40}, "ui/coin");
            coin->passesOver = true;
            // Hidden at rest; RewardMoment::OnFrame shows each coin for the length of its own
            // flight.
            coin->node().SetActive(false);
            moment->coins.push_back(coin);
        }
        // The one link between the popups and the flight: the handler knows only this function. It
        // receives 0 for each message popup and then the amount for a reward, and does nothing
        // once the moment is gone.
        handler->onReward = [weak = std::weak_ptr<RewardMoment>(moment)](int64_t amount) {
            if (auto m = weak.lock())
                m->Start(amount);
        };
    }

    // Parts whose option was off are still null, so callers check them before use. Content and top
    // bar are plain pointers to nodes the scene owns and must not be kept longer than the scene.
    return parts;
}

}  // namespace app::shell
