#include "app/shell/AccountMenuScript.h"

#include <fmt/format.h>

#include "app/models/PlayerInfo.h"
#include "app/services/SaveService.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/LoadingCircleScript.h"
#include "engine/Engine.h"
#include "platform/AccountSignIn.h"
#include "platform/Platform.h"

using Assets::Models::PlayerInfo;
using SignedInType = Assets::Enums::SignedInEnum::SignedInType;

void AccountMenuScript::Open() {
    if (!Panel || _signingOut)
        return;
    if (emailText)
        emailText->text = PlayerInfo::Email.get().empty() ? std::string("Not signed in")
                                                          : "Signed in as " + PlayerInfo::Email.get();
    Panel->node().SetActive(true);
    GameHandlerScript::PopupOpen = true;
}

void AccountMenuScript::Close() {
    if (Panel && Panel->node().activeSelf()) {
        Panel->node().SetActive(false);
        GameHandlerScript::PopupOpen = false;
    }
}

void AccountMenuScript::SignOut() {
    if (_signingOut)
        return;
    const platform::Platform& p = platform::Get();
    // The remembered sign-in goes first: whatever the backend answers, this device no longer signs
    // in by itself. The provider stays, so the sign-up screen does not ask for the policy again.
    PlayerInfo::SilentSignIn = false;
    PlayerInfo::Password = std::string();
    try {
        Assets::Services::SaveService::SaveSignInData();
    } catch (const std::exception& e) {
        if (p.log)
            p.log->Error(fmt::format("The sign-in record could not be cleared: {0}", e.what()));
    }
    if (PlayerInfo::SignedInprovider == SignedInType::Google && p.signIn)
        p.signIn->SignOut();

    auto pending = std::make_shared<Pending>();
    _signingOut = pending;
    platform::Auth* auth = GameHandlerScript::Auth;
    const std::string uid = PlayerInfo::UserId;
    GameHandlerScript::User = nullptr;
    if (auth == nullptr || uid.empty()) {
        pending->done = true;
        return;
    }
    if (auto circle = GameHandlerScript::LoadingCircle())
        circle->StartSpinning();
    auto account = std::make_shared<const platform::UserRecord>(
        platform::UserRecord{uid, PlayerInfo::Email, PlayerInfo::DisplayName, true});
    (void)auth->SignOut(account, false).ContinueWith([pending](const base::Task<void>& ended) {
        // A sign-out the backend did not take still ends here: the client has dropped the session,
        // and the backend's copy expires by itself.
        if (!ended.IsCompleted()) {
            if (platform::Log* log = platform::Get().log)
                log->Error(ended.IsCanceled() ? std::string("The sign-out did not reach the backend.")
                                              : fmt::format("The sign-out failed: {0}", ended.Error()));
        }
        pending->done = true;
    });
}

void AccountMenuScript::OnFrame() {
    if (!_signingOut || !_signingOut->done)
        return;
    _signingOut.reset();
    if (auto circle = GameHandlerScript::LoadingCircle())
        circle->StopSpinning();
    Close();
    engine().LoadScene("AuthenticationScene");
}
