// "WithdrawScene": the cashout of the whole balance to the e-mail address of a coinbase account.
#include "app/cashout/WithdrawSceneLayout.h"
#include "app/AppContext.h"
#include "app/cashout/WithdrawHandlerScript.h"
#include "app/shell/CashoutProgress.h"
#include "app/shell/ShellLayout.h"

#include <algorithm>
#include <cmath>

void BuildWithdrawScene(engine::Scene& scene) {
    Layouts::ShellOptions options;
    options.infoMessage = 1;  // cashout rules
    options.backgroundPicture = "background/cashout";
    const Layouts::ShellParts shell = Layouts::AddShell(scene, options);
    engine::Node& content = *shell.content;

    auto handler = content.AddChild("WithdrawHandler").AddComponent<WithdrawHandlerScript>();

    Layouts::AddLabel(content, "Title", {60, 150, 600, 70}, "Cash out", 48);
    Layouts::AddImage(content, "CashoutPicture", {285, 230, 150, 150}, "cashout/coins");
    // What the balance is worth against the minimum, as the cashout would pay it.
    auto worth = Layouts::AddLabel(content, "CashoutWorthText", {60, 390, 600, 100}, "", 28);
    worth->node().AddComponent<Assets::Scripts::LiveText>()->source = [](const app::AppContext& context) {
        return Assets::Scripts::CashoutWorthLine(
            std::max<int64_t>(0, context.player.wallet.balance),
            static_cast<int64_t>(std::ceil(std::max(0.0f, context.player.economy.minimumWithdraw))),
            context.player.coinsPerEuro);
    };
    Layouts::AddLabel(content, "EmailCaption", {60, 500, 600, 90}, "E-mail address of your coinbase account",
                      28);
    handler->emailInputField =
        Layouts::AddInput(content, "EmailInputField", {85, 600, 550, 90}, "name@example.com");
    handler->emailConfirmField =
        Layouts::AddInput(content, "EmailConfirmField", {85, 710, 550, 90}, "the same address again");
    Layouts::AddButton(content, "WithdrawButton", {185, 830, 350, 100}, "Cash out",
                       Layouts::Bind(handler, [](WithdrawHandlerScript& h) { h.HandleWithdraw(); }))
        ->isDefault = true;
}
