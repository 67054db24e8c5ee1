// "ReferrerScene": the player's own code to share, and the entry of the code of whoever invited them.
#include "app/referrals/ReferrerSceneLayout.h"
#include "app/referrals/RefCodeHandler.h"
#include "app/shell/ShellLayout.h"

void BuildReferrerScene(engine::Scene& scene) {
    Layouts::ShellOptions options;
    options.infoMessage = 2;  // referral rules
    options.backgroundPicture = "background/referrals";
    const Layouts::ShellParts shell = Layouts::AddShell(scene, options);
    engine::Node& content = *shell.content;

    auto handler = content.AddChild("RefCodeHandler").AddComponent<RefCodeHandler>();

    Layouts::AddLabel(content, "Title", {60, 150, 600, 70}, "Invite friends", 48);
    Layouts::AddImage(content, "ReferralPicture", {260, 240, 200, 200}, "referral/friends");
    Layouts::AddLabel(content, "CodeCaption", {60, 460, 600, 50}, "Your referral code", 28);
    handler->code = Layouts::AddLabel(content, "CodeText", {160, 510, 400, 90}, "", 64);
    // Passing it on: the code to the clipboard, or a ready message that says how to use it.
    Layouts::AddButton(content, "CopyCodeButton", {60, 605, 190, 80}, "Copy",
                       Layouts::Bind(handler, [](RefCodeHandler& h) { h.CopyCode(); }));
    Layouts::AddButton(content, "ShareCodeButton", {265, 605, 190, 80}, "Share",
                       Layouts::Bind(handler, [](RefCodeHandler& h) { h.ShareCode(); }));
    // Who entered the code: when, their ads toward the hand-over, and the coins they passed on.
    Layouts::AddButton(content, "FriendsButton", {470, 605, 190, 80}, "Friends",
                       Layouts::Bind(handler, [](RefCodeHandler& h) { h.ShowFriends(); }));

    Layouts::AddLabel(content, "EntryCaption", {60, 705, 600, 50}, "Were you invited? Enter their code", 28);
    handler->codeInputField = Layouts::AddInput(content, "CodeInputField", {110, 770, 500, 90}, "Code");
    Layouts::AddButton(content, "ConfirmCodeButton", {210, 900, 300, 90}, "Confirm",
                       Layouts::Bind(handler, [](RefCodeHandler& h) { h.CodeEntered(); }))
        ->isDefault = true;
}
