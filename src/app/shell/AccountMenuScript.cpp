/*
 * Runs the account panel: it shows the signed-in email, switches sound, signs out, exports the
 * player's data and deletes the account. Sign-out starts a backend call whose ending sets a shared
 * flag; OnFrame polls that flag, then closes the panel and loads the sign-up scene. While
 * _signingOut is set, opening, exporting, deleting and a second sign-out return at once. Server
 * requests go through call(), which wraps them in the loading circle. Deletion makes two of them,
 * a notice for the warning text and the deletion itself after confirmation, then reuses SignOut
 * before the local records are removed.
 */
#include "app/shell/AccountMenuScript.h"

#include <fmt/format.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "app/AppContext.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/GameSettingsScript.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "base/Executors.h"
#include "engine/Engine.h"
#include "platform/AccountSignIn.h"
#include "platform/Platform.h"

namespace app::shell {

using SignedInType = app::enums::SignedInEnum::SignedInType;

void AccountMenuScript::Open() {
    if (!Panel || _signingOut)
        return;
    if (emailText)
        emailText->text = context<app::AppContext>().player.account.email.empty()
                              ? std::string("Not signed in")
                              : "Signed in as " + context<app::AppContext>().player.account.email;
    showSound();
    Panel->node().SetActive(true);
    context<app::AppContext>().shell.popupOpen = true;
}

void AccountMenuScript::ToggleSound() {
    DeviceSettings& device = context<app::AppContext>().device;
    device.SetSoundMuted(!device.SoundMuted());
    showSound();
}

void AccountMenuScript::showSound() {
    if (soundButton)
        soundButton->label = context<app::AppContext>().device.SoundMuted() ? "Sound: off" : "Sound: on";
}

void AccountMenuScript::Close() {
    // Acts only on an active panel, so a call while it is hidden leaves shell.popupOpen as another
    // popup may have set it.
    if (Panel && Panel->node().activeSelf()) {
        Panel->node().SetActive(false);
        context<app::AppContext>().shell.popupOpen = false;
    }
}

void AccountMenuScript::SignOut() {
    if (_signingOut)
        return;
    const platform::Platform& p = platform::Get();
    // The remembered sign-in goes first: whatever the backend answers, this device no longer signs
    // in by itself. The provider stays, so the sign-up screen does not ask for the policy again.
    context<app::AppContext>().player.account.silentSignIn = false;
    // Emptied before SaveSignInData, which writes the account's current values, so the record gets
    // the empty password and not the old one.
    context<app::AppContext>().player.account.password = std::string();
    try {
        context<app::AppContext>().saves.SaveSignInData();
    } catch (const std::exception& e) {
        if (p.log)
            p.log->Error(fmt::format("The sign-in record could not be cleared: {0}", e.what()));
    }
    if (context<app::AppContext>().player.account.provider == SignedInType::Google && p.signIn)
        p.signIn->SignOut();

    // The flag lives in its own shared object, and the continuation below captures just that, so
    // it can finish even if this component is gone. The member is set before the early return too,
    // because OnFrame acts only when it is present.
    auto pending = std::make_shared<Pending>();
    _signingOut = pending;
    ShellState& shell = context<app::AppContext>().shell;
    platform::Auth* auth = shell.auth;
    const std::string uid = context<app::AppContext>().player.account.userId;
    shell.user = nullptr;
    // Without an auth service or a user id there is no session to end at the backend, so the flag
    // is set at once and the next OnFrame changes the scene.
    if (auth == nullptr || uid.empty()) {
        pending->done = true;
        return;
    }
    if (auto circle = GameHandlerScript::LoadingCircle())
        circle->StartSpinning();
    auto account = std::make_shared<const platform::UserRecord>(
        platform::UserRecord{uid, context<app::AppContext>().player.account.email,
                             context<app::AppContext>().player.account.displayName, true});
    (void)auth->SignOut(account, false).ContinueWith([pending](const base::Task<void>& ended) {
        // A sign-out the backend did not take still ends here: the client has dropped the session,
        // and the backend's copy expires by itself.
        if (!ended.IsCompleted()) {
            if (platform::Log* log = platform::Get().log)
                log->Error(ended.IsCanceled() ? std::string("The sign-out did not reach the backend.")
                                              : fmt::format("The sign-out failed: {0}", ended.Error()));
        }
        // Set after success, failure and cancellation alike; otherwise OnFrame would wait forever
        // and the menu would stay blocked.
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
    // The exchange reads and clears the mark, so the notice is posted once. It goes to the
    // context's queue because this scene is about to be replaced.
    if (std::exchange(_deleted, false))
        context<app::AppContext>().announcements.Post(
            {"Your account is deleted. Thank you for playing.", PopupHandlerScript::PopupType::Success, 28});
    engine().LoadScene("AuthenticationScene");
}

namespace {

using PopupType = PopupHandlerScript::PopupType;

// Whole years read as years ("10 years"), anything else as days.
std::string retentionText(std::int64_t days) {
    // 365 gives "1 year" and 3650 gives "10 years", while 400 leaves a remainder of 35 and reads
    // "400 days"; 0 fails the first test and reads "0 days".
    if (days >= 365 && days % 365 == 0)
        return fmt::format("{0} {1}", days / 365, days == 365 ? "year" : "years");
    return fmt::format("{0} {1}", days, days == 1 ? "day" : "days");
}

void popup(const std::string& text, PopupType type) {
    if (auto handler = GameHandlerScript::Popup())
        handler->ShowPopup(text, type, 28);
}

void loading(bool on) {
    if (auto circle = GameHandlerScript::LoadingCircle())
        on ? circle->StartSpinning() : circle->StopSpinning();
}

// Calls `name`; `done` runs on the main thread with the reply, or with null and the reason.
void call(app::services::CoinServer& coins, const std::string& name, platform::FunctionData data,
          app::services::CoinServer::Done done) {
    loading(true);
    coins.Read(app::services::CoinServer::Always(), name, std::move(data),
               [done = std::move(done)](const nlohmann::json* reply,
                                        const app::services::CoinServer::Failure& error) {
                   // Stopped before done runs, because done may start the circle again: after a
                   // deletion it calls SignOut, and stopping later would end that spin.
                   loading(false);
                   done(reply, error);
               });
}

}  // namespace

// The callback captures the user id by value and not this component, so the file is still written
// and reported if the menu has gone meanwhile.
void AccountMenuScript::ExportData() {
    if (_signingOut)
        return;
    // The account the export is of: the one signed in when it was asked for.
    call(context<app::AppContext>().coins, "exportData", {},
         [uid = context<app::AppContext>().player.account.userId](const nlohmann::json* reply,
                                                                  const std::string& error) {
             if (!reply) {
                 popup(error, PopupType::Error);
                 return;
             }
             const nlohmann::json& out = *reply;
             const platform::Platform& p = platform::Get();
             // In a folder the player sees (documents or downloads), and the path on the clipboard too.
             const std::string path = p.paths->PlayerFilesPath() + "/rewards-export-" + uid + ".json";
             try {
                 // Indented by two spaces; with the replace handler, invalid UTF-8 in a string
                 // becomes the replacement character where the default would throw.
                 const std::string text = out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
                 p.storage->ReplaceAtomically(path, std::vector<uint8_t>(text.begin(), text.end()));
                 if (engine::Engine* e = engine::Engine::Current())
                     e->CopyToClipboard(path);
                 popup("Your data was saved to " + path, PopupType::Success);
             } catch (const std::exception& e) {
                 popup(fmt::format("Your data could not be saved: {0}", e.what()), PopupType::Error);
             }
         });
}

void AccountMenuScript::DeleteAccount() {
    if (_signingOut)
        return;
    // The answer may come after the menu is gone; a weak pointer lets the callback notice that and
    // stop, without keeping the component alive.
    std::weak_ptr<AccountMenuScript> weak = weak_from_this();
    call(context<app::AppContext>().coins, "deletionNotice", {},
         [weak](const nlohmann::json* reply, const std::string& error) {
             auto me = weak.lock();
             if (!me)
                 return;
             if (!reply) {
                 popup(error, PopupType::Error);
                 return;
             }
             me->confirmDeletion(reply->value("balance", std::int64_t{0}),
                                 reply->value("retentionDays", std::int64_t{0}),
                                 reply->value("openPayouts", std::int64_t{0}));
         });
}

void AccountMenuScript::confirmDeletion(std::int64_t balance, std::int64_t retentionDays,
                                        std::int64_t openPayouts) {
    auto handler = GameHandlerScript::Popup();
    if (!handler)
        return;
    // Close also clears shell.popupOpen, so it comes before the warning is shown. It comes after
    // the handler check, so with no handler the panel stays as it is and nothing is asked.
    Close();
    std::string text =
        fmt::format("Delete your account? Your {0} unspent coins are lost: cash them out first. ", balance);
    if (openPayouts > 0)
        text += fmt::format("{0} payouts not yet paid are cancelled. ", openPayouts);
    text +=
        fmt::format("Records of paid cashouts stay for {0} without your name.", retentionText(retentionDays));
    std::weak_ptr<AccountMenuScript> weak = weak_from_this();
    handler->ShowPopupWithCancel(
        text,
        [weak] {
            if (auto me = weak.lock())
                me->deleteConfirmed();
        },
        PopupType::Warning, 26);
    // Its button names what it does.
    handler->SetConfirmLabel("Delete account", true);
}

// Runs from the warning's confirm action. When no reply comes back, a popup gives the reason and
// the session and local records stay.
void AccountMenuScript::deleteConfirmed() {
    std::weak_ptr<AccountMenuScript> weak = weak_from_this();
    call(context<app::AppContext>().coins, "deleteAccount", {{"confirm", true}},
         [weak](const nlohmann::json* reply, const std::string& error) {
             if (!reply) {
                 popup(error, PopupType::Error);
                 return;
             }
             auto me = weak.lock();
             if (!me)
                 return;
             me->_deleted = true;  // said on the sign-up screen, once it is there
             me->SignOut();        // the session ends here too, and the sign-up screen comes back
             // ForgetAccount follows SignOut because SignOut writes the sign-in record, which
             // would bring it back after its removal. A failure here is logged, and the sign-out
             // already under way continues.
             try {
                 me->context<app::AppContext>().saves.ForgetAccount();
             } catch (const std::exception& e) {
                 if (platform::Log* log = platform::Get().log)
                     log->Error(fmt::format("The deleted account's records could not all be removed: {0}",
                                            e.what()));
             }
         });
}

}  // namespace app::shell
