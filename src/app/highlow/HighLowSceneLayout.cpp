// "HighLowScene": the number display, the multiplier slider, the stake input and the two bet buttons.
#include "app/highlow/HighLowSceneLayout.h"
#include "app/highlow/HighLowHandler.h"
#include "app/highlow/StakeHelper.h"
#include "app/shell/ShellLayout.h"

namespace app::highlow {

void BuildHighLowScene(engine::Scene& scene) {
    app::shell::ShellOptions options;
    options.balance = false;  // the game's controller keeps its own balance label in the top bar
    options.backgroundPicture = "background/highlow";
    const app::shell::ShellParts shell = app::shell::AddShell(scene, options);
    engine::Node& content = *shell.content;

    auto handler = content.AddChild("HighLowHandler").AddComponent<HighLowHandler>();

    app::shell::AddImage(*shell.topBar, "BalanceIcon", app::shell::kBalanceIconRect, "ui/coin");
    handler->balance = app::shell::AddLabel(*shell.topBar, "BalanceText", app::shell::kBalanceTextRect, "0",
                                            36, engine::TextAlignment::Left);
    handler->balance->color = engine::Color{255, 255, 255, 255};  // on the dark top bar

    app::shell::AddLabel(content, "Title", {60, 150, 600, 70}, "High-Low", 48);
    handler->numberText = app::shell::AddLabel(content, "NumberText", {160, 240, 400, 160}, "0000", 96);
    handler->descriptionText = app::shell::AddLabel(content, "DescriptionText", {60, 420, 600, 140}, "", 26);
    handler->multiplyText = app::shell::AddLabel(content, "MultiplyText", {60, 580, 600, 60}, "", 32);

    // Whole multipliers from 1 to 10: the borders use the exact value and the payout its whole part, so
    // whole steps keep the two consistent, and 0 (an infinite border) cannot be chosen.
    auto slider = content.AddChild("MultiplierSlider", {80, 650, 560, 60}).AddComponent<engine::Slider>();
    slider->minValue = 1;
    slider->maxValue = 10;
    slider->wholeNumbers = true;
    slider->SetValue(2);
    handler->mySlider = slider;

    handler->amountInputField =
        app::shell::AddInput(content, "AmountInput", {80, 750, 360, 90}, "Enter your bet");
    handler->amountInputField->digitsOnly = true;  // a stake is a whole number of coins

    // The range as the field's hint, two chips beside it and what a win would pay.
    auto helper = content.AddChild("StakeHelper").AddComponent<StakeHelper>();
    helper->stakeField = handler->amountInputField;
    helper->multiplierSlider = slider;
    app::shell::AddButton(content, "HalfStakeButton", {460, 750, 80, 90}, "\u00bd",
                          app::shell::Bind(helper, [](StakeHelper& h) { h.Half(); }));
    app::shell::AddButton(content, "MaxStakeButton", {555, 750, 95, 90}, "Max",
                          app::shell::Bind(helper, [](StakeHelper& h) { h.Max(); }));
    helper->previewText = app::shell::AddLabel(content, "StakePreview", {40, 855, 640, 60}, "", 28);

    app::shell::AddButton(content, "HighButton", {100, 935, 240, 110}, "HI",
                          app::shell::Bind(handler, [](HighLowHandler& h) { h.HighLowButtonClicked(1); }));
    app::shell::AddButton(content, "LowButton", {380, 935, 240, 110}, "LO",
                          app::shell::Bind(handler, [](HighLowHandler& h) { h.HighLowButtonClicked(0); }));
}

}  // namespace app::highlow
