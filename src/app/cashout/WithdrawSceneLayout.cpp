// "WithdrawScene": the cashout of the whole balance to the e-mail address of a coinbase account.
#include "app/cashout/WithdrawSceneLayout.h"
#include "app/AppContext.h"
#include "app/cashout/WithdrawHandlerScript.h"
#include "app/shell/CashoutProgress.h"
#include "app/shell/ShellLayout.h"

#include <algorithm>
#include <cmath>

namespace app::cashout {

void BuildWithdrawScene(engine::Scene& scene) {
    app::shell::ShellOptions options;
    options.infoMessage = 1;  // cashout rules
    options.backgroundPicture = "background/cashout";
    const app::shell::ShellParts shell = app::shell::AddShell(scene, options);
    engine::Node& content = *shell.content;

    // Created before the widgets, because the input fields are stored in it and the button's
    // action is bound to it.
    auto handler = content.AddChild("WithdrawHandler").AddComponent<WithdrawHandlerScript>();

    app::shell::AddLabel(content, "Title", {60, 150, 600, 70}, "Cash out", 48);
    app::shell::AddImage(content, "CashoutPicture", {285, 230, 150, 150}, "cashout/coins");
    // What the balance is worth against the minimum, as the cashout would pay it.
    auto worth = app::shell::AddLabel(content, "CashoutWorthText", {60, 390, 600, 100}, "", 28);
    worth->node().AddComponent<app::shell::LiveText>()->source = [](const app::AppContext& context) {
        // A negative balance or minimum counts as 0. The minimum is rounded up to whole coins to
        // agree with HandleWithdraw, which compares the unrounded value: with a minimum of 99.5, a
        // balance of 99 is refused and 100 passes, so the line works with 100.
        return app::shell::CashoutWorthLine(
            std::max<int64_t>(0, context.player.wallet.balance),
            static_cast<int64_t>(std::ceil(std::max(0.0f, context.player.economy.minimumWithdraw))),
            context.player.coinsPerEuro);
    };
    app::shell::AddLabel(content, "EmailCaption", {60, 500, 600, 90},
                         "E-mail address of your coinbase account", 28);
    // HandleWithdraw reads the address from here; left null, it would count as empty text.
    handler->emailInputField =
        app::shell::AddInput(content, "EmailInputField", {85, 600, 550, 90}, "name@example.com");
    // Must be set for the typed-twice check to work: when it is null, HandleWithdraw compares the
    // first entry with itself and the addresses always match.
    handler->emailConfirmField =
        app::shell::AddInput(content, "EmailConfirmField", {85, 710, 550, 90}, "the same address again");
    app::shell::AddButton(content, "WithdrawButton", {185, 830, 350, 100}, "Cash out",
                          app::shell::Bind(handler, [](WithdrawHandlerScript& h) { h.HandleWithdraw(); }))
        ->isDefault = true;
}

}  // namespace app::cashout
