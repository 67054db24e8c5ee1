#include "app/accounts/LoginHandlerScript.h"

#include <fmt/format.h>

#include "app/AppContext.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "app/shell/RemoteConfigScript.h"
#include "base/EmailFormat.h"
#include "platform/Platform.h"

using app::shell::GameHandlerScript;
using app::shell::PopupHandlerScript;
using app::shell::RemoteConfigScript;

namespace app::accounts {

using PopupType = PopupHandlerScript::PopupType;
using SignedInType = app::enums::SignedInEnum::SignedInType;

namespace {

// What every request of this screen does first: refuse it while the backend is not ready, else turn
// the loading indicator. The authentication handle, or null when refused.
platform::Auth* startRequest(const app::shell::ShellState& shell) {
    platform::Auth* auth = detail::readyAuth(shell);
    if (auth == nullptr) {
        detail::showError(detail::kEstablishingConnection);
        return nullptr;
    }
    if (auto circle = GameHandlerScript::LoadingCircle())
        circle->StartSpinning();
    return auth;
}

// By the kind of the refusal, never by its words.
std::string signInFailureMessage(const base::Task<platform::User>& signIn) {
    const auto failure = platform::FailureOf(signIn);
    if (failure && failure->kind == platform::FailureKind::NotFound)
        return "There is no such user";
    if (failure && failure->kind == platform::FailureKind::Unauthenticated)
        return "Provided password is invalid";
    if (failure && failure->Retryable())
        return app::services::CoinServer::RetryText(*failure, failure->retryAfter);
    return PostSignInSequence::ConnectionError(22);
}

// The outcome of a mail request as a popup: the notice, the service's own reason, or the connection
// message with `canceledCode`.
void reportMail(SignInRequests& requests, const base::Task<void>& sent, const std::string& notice,
                int canceledCode) {
    if (sent.IsCompleted())
        requests.OpenNoticePanel(notice);
    else if (sent.IsCanceled())
        requests.OpenErrorPanel(PostSignInSequence::ConnectionError(canceledCode));
    else
        requests.OpenErrorPanel(sent.Error());
    requests.StopLoadingSpinning();
}

}  // namespace

void LoginHandlerScript::OnCreate() {
    _requests->screen = weak_from_this();
    _requests->onEmailNotVerified = [this] {
        detail::showError("Please verify your email address");
        if (resendVerificationButton)
            resendVerificationButton->node().SetActive(true);
    };
    const platform::User user = context<app::AppContext>().shell.user;
    if (user && !user->IsEmailVerified) {
        // Right after sign-up: the account exists, the mail is on its way, and the address is filled
        // in for the log-in that follows the verification.
        if (emailInputField && emailInputField->text.empty())
            emailInputField->text = user->Email;
        if (auto popup = GameHandlerScript::Popup())
            popup->ShowPopup(
                "You need to verify your email address\n\nYour account is created. The verification "
                "mail went to " +
                    user->Email + ": open its link, then log in here.",
                PopupType::Success, 30);
    }
}

void LoginHandlerScript::ForgotPassword() {
    const std::string email = emailInputField ? emailInputField->text : std::string();
    if (email.empty()) {
        detail::showError("Please enter your e-mail address");
        return;
    }
    if (!base::isValidEmail(email)) {
        detail::showError("Email is in the wrong format");
        return;
    }
    platform::Auth* auth = startRequest(context<app::AppContext>().shell);
    if (auth == nullptr)
        return;
    (void)auth->SendPasswordResetEmail(email).ContinueWith([requests =
                                                                _requests](const base::Task<void>& sent) {
        reportMail(*requests, sent,
                   "If an account uses this address, a mail with a link to set a new password is on its way",
                   23);
    });
}

void LoginHandlerScript::ResendVerification() {
    platform::User user = _requests->unverified;
    if (!user) {
        detail::showError("Please log in first");
        return;
    }
    platform::Auth* auth = startRequest(context<app::AppContext>().shell);
    if (auth == nullptr)
        return;
    (void)auth->SendVerificationEmail(user).ContinueWith(
        [requests = _requests, email = user->Email](const base::Task<void>& sent) {
            reportMail(*requests, sent, "A new verification mail is on its way to " + email, 24);
        });
}

void LoginHandlerScript::LogIn() {
    const std::string email = emailInputField ? emailInputField->text : std::string();
    const std::string password = passwordInputField ? passwordInputField->text : std::string();
    if (email.empty() || password.empty()) {
        detail::showError("Please fill up the fields");
        return;
    }
    if (!base::isValidEmail(email)) {
        detail::showError("Email is in the wrong format");
        return;
    }
    platform::Auth* auth = startRequest(context<app::AppContext>().shell);
    if (auth == nullptr)
        return;
    auto attempt = std::make_shared<SignInAttempt>(_requests, context<app::AppContext>());
    auto toMain = detail::sceneLoader(weak_from_this(), "MainScene");
    // The password stored on success is the one typed now; the worker never reads the input field.
    (void)auth->SignInWithPassword(email, password)
        .ContinueWith([attempt, password, toMain](const base::Task<platform::User>& ended) {
            // Step 1 on the main thread: the account and the player's identity are applied there.
            attempt->OnMain([attempt, password, toMain, signIn = ended] {
                platform::Log& log = *platform::Get().log;
                const StepEnd step1 = PostSignInSequence::RunStep(*attempt, 1, [&] {
                    if (signIn.IsCanceled()) {
                        attempt->Fail(PostSignInSequence::ConnectionError(21));
                        return;
                    }
                    if (signIn.IsFaulted()) {
                        log.Error(fmt::format("The e-mail sign-in failed: {0}", signIn.Error()));
                        attempt->Fail(signInFailureMessage(signIn));
                        return;
                    }
                    const platform::User& user = signIn.Result();
                    if (!user->IsEmailVerified) {
                        attempt->_stopExecution = true;
                        attempt->screen->OnScreen([screen = attempt->screen, user] {
                            screen->unverified = user;
                            if (screen->onEmailNotVerified)
                                screen->onEmailNotVerified();
                        });
                        attempt->screen->StopLoadingSpinning();
                        return;
                    }
                    attempt->app.shell.user = user;
                    attempt->app.player.account.userId = user->UserId;
                    attempt->app.player.account.displayName = user->DisplayName;
                    log.Info(fmt::format("User signed in successfully: {0} ({1})", user->DisplayName,
                                         user->UserId));
                    attempt->app.player.account.email = user->Email;
                    attempt->app.player.account.password = password;
                    attempt->app.player.account.silentSignIn = true;
                    attempt->app.player.account.provider = SignedInType::Email;
                    RemoteConfigScript::InitializeServices(attempt->app, attempt->app.player.account.userId);
                    attempt->app.saves.SaveSignInData();
                });
                (void)PostSignInSequence::Run(attempt, step1, PostSignInSequence::EmailCodes(), toMain);
            });
        });
}

}  // namespace app::accounts
