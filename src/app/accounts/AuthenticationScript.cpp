// The authentication screen: creation, per-frame handler, sign-up and the remembered e-mail sign-in.
// The account sign-in lives in AuthenticationScriptGoogle.cpp.
#include "app/accounts/AuthenticationScript.h"

#include <fmt/format.h>

#include "app/AppContext.h"
#include "app/services/SaveService.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "app/shell/RemoteConfigScript.h"
#include "base/EmailFormat.h"
#include "base/Executors.h"
#include "base/Text.h"
#include "engine/Engine.h"
#include "platform/Platform.h"

using app::shell::GameHandlerScript;
using app::shell::RemoteConfigScript;

namespace app::accounts {

using SignedInType = app::enums::SignedInEnum::SignedInType;

namespace {

// The sign-up routine after the account creation ended; runs on worker threads.
base::Task<void> signUpSteps(std::shared_ptr<SignInAttempt> attempt, platform::Auth& auth,
                             base::Task<platform::User> created, std::string fullName,
                             std::function<void()> loadLoginScene) {
    platform::Log& log = *platform::Get().log;
    if (created.IsCanceled()) {
        log.Error("Account creation was canceled.");
        attempt->screen->OpenErrorPanel("There was an error while signing up \n Error code S-2");
        attempt->screen->StopLoadingSpinning();
        co_return;
    }
    if (created.IsFaulted()) {
        log.Error(fmt::format("Account creation failed: {0}", created.Error()));
        attempt->screen->OpenErrorPanel("There was an error while signing up \n Error code S-1");
        attempt->screen->StopLoadingSpinning();
        co_return;
    }
    const platform::User user = created.Result();
    attempt->OnMain([&shell = attempt->app.shell, user] { shell.user = user; });
    log.Info(fmt::format("Account created: {0} ({1}) {2}", user->DisplayName, user->UserId, user->Email));

    const auto profile = co_await auth.UpdateProfile(user, fullName).Settled();
    if (!profile.IsCompleted()) {
        // The routine cannot go on without the name; the player hears why instead of waiting forever.
        log.Error(fmt::format("Setting the display name failed: {0}",
                              profile.IsCanceled() ? std::string("canceled") : profile.Error()));
        attempt->screen->OpenErrorPanel(detail::kDisplayNameFailed);
        attempt->screen->StopLoadingSpinning();
        co_return;
    }

    const auto mail = co_await auth.SendVerificationEmail(user).Settled();
    if (mail.IsCanceled()) {
        log.Error("Sending the verification e-mail was canceled.");
        attempt->screen->StopLoadingSpinning();
        attempt->_stopExecution = true;
    } else if (mail.IsFaulted()) {
        log.Error(fmt::format("Sending the verification e-mail failed: {0}", mail.Error()));
        attempt->_stopExecution = true;
        attempt->screen->OpenErrorPanel(mail.Error());
        attempt->screen->StopLoadingSpinning();
    } else {
        log.Info("Email sent successfully.");
    }

    if (!attempt->_stopExecution) {
        attempt->screen->StopLoadingSpinning();
        loadLoginScene();
    } else {
        attempt->_stopExecution = false;
    }
}

void rememberedSignedIn(const std::shared_ptr<SignInAttempt>& attempt,
                        const base::Task<platform::User>& signIn, const std::function<void()>& toMain);

}  // namespace

void AuthenticationScript::OnCreate() {
    _requests->screen = weak_from_this();
    try {
        context<app::AppContext>().saves.LoadSignInData();
    } catch (const std::exception& e) {
        // Nothing trustworthy is remembered: no privacy check and no remembered sign-in on this screen.
        platform::Get().log->Error(fmt::format("The sign-in record cannot be read: {0}", e.what()));
        _requests->triedSilentSignIn = true;
        return;
    }
    if (context<app::AppContext>().player.account.provider == SignedInType::None) {
        if (auto popup = GameHandlerScript::Popup())
            popup->ShowPrivacyPolicyPopup();
    }
}

void AuthenticationScript::OnFrame() {
    const app::shell::ShellState& shell = context<app::AppContext>().shell;
    auto mayStartRemembered = [this, &shell] {
        const auto* network = platform::Get().network;
        return shell.backendReady && !_requests->triedSilentSignIn && network != nullptr &&
               network->IsReachable() && !shell.popupOpen &&
               context<app::AppContext>().player.account.silentSignIn;
    };
    if (context<app::AppContext>().player.account.provider == SignedInType::Google && mayStartRemembered()) {
        _requests->triedSilentSignIn = true;
        setGoogleConfiguration();
        signInWithGoogle(platform::Get().signIn->SignInSilently());
    }
    if (context<app::AppContext>().player.account.provider == SignedInType::Email && mayStartRemembered()) {
        _requests->triedSilentSignIn = true;
        TryLoginWithEmail();
    }
}

void AuthenticationScript::SignUp() {
    const std::string email = emailInputField ? emailInputField->text : std::string();
    const std::string password = passwordInputField ? passwordInputField->text : std::string();
    const std::string fullName = fullNameInputField ? fullNameInputField->text : std::string();
    if (email.empty() || password.empty() || fullName.empty()) {
        detail::showError("Please fill up all the fields");
        return;
    }
    if (fullName.find(' ') == std::string::npos) {
        detail::showError("Please enter full name");
        return;
    }
    if (!base::isValidEmail(email)) {
        detail::showError("Email is in the wrong format");
        return;
    }
    if (base::utf16Length(password) <= 5) {
        detail::showError("Pasword should contain 6 or more characters");
        return;
    }
    platform::Auth* auth = detail::readyAuth(context<app::AppContext>().shell);
    if (auth == nullptr) {
        detail::showError(detail::kEstablishingConnection);
        return;
    }
    auto attempt = startAttempt();
    // The name goes with the creation: a name the backend refuses leaves no account behind.
    (void)auth->CreateAccount(email, password, fullName)
        .ContinueWith([attempt, auth, fullName,
                       toLogin = sceneLoader("LoginScene")](const base::Task<platform::User>& created) {
            (void)signUpSteps(attempt, *auth, created, fullName, toLogin);
        });
}

void AuthenticationScript::TryLoginWithEmail() {
    platform::Auth* auth = detail::readyAuth(context<app::AppContext>().shell);
    if (auth == nullptr)
        return;
    auto attempt = startAttempt();
    (void)auth->SignInWithPassword(attempt->app.player.account.email, attempt->app.player.account.password)
        .ContinueWith([attempt, toMain = sceneLoader("MainScene")](const base::Task<platform::User>& ended) {
            attempt->OnMain(
                [attempt, toMain, signIn = ended] { rememberedSignedIn(attempt, signIn, toMain); });
        });
}

namespace {

// Step 1 of the remembered e-mail sign-in, on the main thread.
void rememberedSignedIn(const std::shared_ptr<SignInAttempt>& attempt,
                        const base::Task<platform::User>& signIn, const std::function<void()>& toMain) {
    platform::Log& log = *platform::Get().log;
    const StepEnd step1 = PostSignInSequence::RunStep(*attempt, 1, [&] {
        if (signIn.IsCanceled() || signIn.IsFaulted()) {
            // No popup: the player simply stays on the screen and may sign in by hand.
            log.Error(signIn.IsCanceled()
                          ? std::string("The remembered e-mail sign-in was canceled.")
                          : fmt::format("The remembered e-mail sign-in failed: {0}", signIn.Error()));
            attempt->screen->StopLoadingSpinning();
            attempt->_stopExecution = true;
            return;
        }
        const platform::User& user = signIn.Result();
        RemoteConfigScript::InitializeServices(attempt->app, user->UserId);
        attempt->screen->triedSilentSignIn = true;
        attempt->app.shell.user = user;
        attempt->app.player.account.userId = user->UserId;
        attempt->app.player.account.displayName = user->DisplayName;
        attempt->app.player.account.email = user->Email;
        attempt->app.player.account.provider = SignedInType::Email;
        attempt->app.player.account.silentSignIn = true;
        log.Info(fmt::format("User signed in successfully: {0} ({1})", user->DisplayName, user->UserId));
    });
    (void)PostSignInSequence::Run(attempt, step1, PostSignInSequence::EmailCodes(), toMain);
}

}  // namespace

std::shared_ptr<SignInAttempt> AuthenticationScript::startAttempt() {
    if (auto circle = GameHandlerScript::LoadingCircle())
        circle->StartSpinning();
    return std::make_shared<SignInAttempt>(_requests, context<app::AppContext>());
}

std::function<void()> AuthenticationScript::sceneLoader(std::string sceneName) {
    // The weak pointer lets a pending step hold the loader without keeping the screen alive.
    // Callers create it while they set up the continuation, not later on the worker thread.
    return detail::sceneLoader(weak_from_this(), std::move(sceneName));
}

}  // namespace app::accounts
