// "ReferrerScene": the player's own code to share, and the entry of the code of whoever invited them.
#include "app/referrals/ReferrerSceneLayout.h"
#include "app/referrals/RefCodeHandler.h"
#include "app/shell/ShellLayout.h"

namespace app::referrals {

void BuildReferrerScene(engine::Scene& scene) {
    app::shell::ShellOptions options;
    options.infoMessage = 2;  // referral rules
    options.backgroundPicture = "background/referrals";
    const app::shell::ShellParts shell = app::shell::AddShell(scene, options);
    engine::Node& content = *shell.content;

    auto handler = content.AddChild("RefCodeHandler").AddComponent<RefCodeHandler>();

    app::shell::AddLabel(content, "Title", {60, 150, 600, 70}, "Invite friends", 48);
    app::shell::AddImage(content, "ReferralPicture", {260, 240, 200, 200}, "referral/friends");
    app::shell::AddLabel(content, "CodeCaption", {60, 460, 600, 50}, "Your referral code", 28);
    handler->code = app::shell::AddLabel(content, "CodeText", {160, 510, 400, 90}, "", 64);
    // Passing it on: the code to the clipboard, or a ready message that says how to use it.
    app::shell::AddButton(content, "CopyCodeButton", {60, 605, 190, 80}, "Copy",
                          app::shell::Bind(handler, [](RefCodeHandler& h) { h.CopyCode(); }));
    app::shell::AddButton(content, "ShareCodeButton", {265, 605, 190, 80}, "Share",
                          app::shell::Bind(handler, [](RefCodeHandler& h) { h.ShareCode(); }));
    // Who entered the code: when, their ads toward the hand-over, and the coins they passed on.
    app::shell::AddButton(content, "FriendsButton", {470, 605, 190, 80}, "Friends",
                          app::shell::Bind(handler, [](RefCodeHandler& h) { h.ShowFriends(); }));

    app::shell::AddLabel(content, "EntryCaption", {60, 705, 600, 50}, "Were you invited? Enter their code",
                         28);
    handler->codeInputField = app::shell::AddInput(content, "CodeInputField", {110, 770, 500, 90}, "Code");
    app::shell::AddButton(content, "ConfirmCodeButton", {210, 900, 300, 90}, "Confirm",
                          app::shell::Bind(handler, [](RefCodeHandler& h) { h.CodeEntered(); }))
        ->isDefault = true;
}

}  // namespace app::referrals
