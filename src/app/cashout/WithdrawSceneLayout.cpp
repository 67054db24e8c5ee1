// "WithdrawScene": the cashout of the whole balance to the e-mail address of a coinbase account.
#include "app/cashout/WithdrawSceneLayout.h"
#include "app/cashout/WithdrawHandlerScript.h"
#include "app/shell/ShellLayout.h"

// Builds the form on the shell's content node and hands both inputs to one handler, which reads
// them when the button is pressed.
void BuildWithdrawScene(engine::Scene& scene) {
    Layouts::ShellOptions options;
    options.infoMessage = 1;  // cashout rules
    options.backgroundPicture = "background/cashout";
    const Layouts::ShellParts shell = Layouts::AddShell(scene, options);
    engine::Node& content = *shell.content;

    auto handler = content.AddChild("WithdrawHandler").AddComponent<WithdrawHandlerScript>();

    Layouts::AddLabel(content, "Title", {60, 150, 600, 70}, "Cash out", 48);
    Layouts::AddImage(content, "CashoutPicture", {260, 240, 200, 200}, "cashout/coins");
    Layouts::AddLabel(content, "EmailCaption", {60, 500, 600, 90}, "E-mail address of your coinbase account",
                      28);
    handler->emailInputField =
        Layouts::AddInput(content, "EmailInputField", {85, 600, 550, 90}, "name@example.com");
    // HandleWithdraw compares the two fields exactly. With no confirm field it takes the first as
    // confirmed, so leaving this unset would drop the check.
    handler->emailConfirmField =
        Layouts::AddInput(content, "EmailConfirmField", {85, 710, 550, 90}, "the same address again");
    // The button only starts the request: HandleWithdraw runs the local checks, then asks for
    // confirmation before the counters are cleared.
    Layouts::AddButton(content, "WithdrawButton", {185, 830, 350, 100}, "Cash out",
                       Layouts::Bind(handler, [](WithdrawHandlerScript& h) { h.HandleWithdraw(); }))
        ->isDefault = true;
}
