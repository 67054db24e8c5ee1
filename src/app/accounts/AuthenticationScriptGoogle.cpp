// The authentication screen's account sign-in: the plugin's interactive or silent sign-in, the
// credential sign-in at the authentication service with its ID token, and the post-sign-in steps.
#include <fmt/format.h>

#include "app/AppContext.h"
#include "app/accounts/AuthenticationScript.h"
#include "app/services/SaveService.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/RemoteConfigScript.h"
#include "platform/Platform.h"

using app::shell::GameHandlerScript;
using app::shell::RemoteConfigScript;

namespace app::accounts {

using SignedInType = app::enums::SignedInEnum::SignedInType;

namespace {

// The wording differs from ConnectionError, which says "a server", so replacing this constant with
// ConnectionError(1) would change the text the player sees.
constexpr const char* kPluginError = "There was an error connecting to the server \n Error code: 1";

// Steps 1 to 4 after the plugin handed over an account; `auth` is the backend's, taken on the main
// thread when the attempt started. Step 1 runs on the main thread.
void credentialSignIn(const std::shared_ptr<SignInAttempt>& attempt, platform::Auth& auth,
                      const platform::SignInAccount& account, std::function<void()> toMain) {
    platform::AccountSignIn* plugin = platform::Get().signIn;
    (void)auth.SignInWithIdToken(account.IdToken)
        .ContinueWith([attempt, plugin, toMain](const base::Task<platform::User>& ended) {
            attempt->OnMain([attempt, plugin, toMain, signIn = ended] {
                platform::Log& log = *platform::Get().log;
                const StepEnd step1 = PostSignInSequence::RunStep(*attempt, 1, [&] {
                    if (signIn.IsCanceled() || signIn.IsFaulted()) {
                        if (signIn.IsFaulted())
                            log.Error(
                                fmt::format("The account credential sign-in failed: {0}", signIn.Error()));
                        plugin->SignOut();
                        attempt->Fail(PostSignInSequence::ConnectionError(signIn.IsCanceled() ? 9 : 10));
                        return;
                    }
                    // First, so the per-frame handler never starts a silent sign-in for this very account.
                    attempt->screen->triedSilentSignIn = true;
                    const platform::User& user = signIn.Result();
                    attempt->app.player.account.userId = user->UserId;
                    log.Info(fmt::format("User signed in successfully: {0} ({1})", user->DisplayName,
                                         user->UserId));
                    attempt->app.player.account.displayName = user->DisplayName;
                    attempt->app.player.account.email = user->Email;
                    attempt->app.player.account.provider = SignedInType::Google;
                    attempt->app.player.account.silentSignIn = true;
                    RemoteConfigScript::InitializeServices(attempt->app, attempt->app.player.account.userId);
                    attempt->app.saves.SaveSignInData();
                });
                PostSignInSequence::Codes codes{11, 12, 13, 14, 0, 0, [plugin] { plugin->SignOut(); }};
                (void)PostSignInSequence::Run(attempt, step1, std::move(codes), toMain);
            });
        });
}

}  // namespace

void AuthenticationScript::AuthenticateUserWithGoogle() {
    if (GameHandlerScript::isSpinning())
        return;
    if (!context<app::AppContext>().shell.backendReady) {
        detail::showError(detail::kEstablishingConnection);
        return;
    }
    setGoogleConfiguration();
    signInWithGoogle(platform::Get().signIn->SignIn());
}

void AuthenticationScript::setGoogleConfiguration() {
    platform::AccountSignIn& plugin = *platform::Get().signIn;
    if (plugin.HasConfiguration())
        return;
    platform::SignInConfiguration configuration;
    configuration.RequestIdToken = true;
    configuration.WebClientId = context<app::AppContext>().settings.oauthWebClientId;
    configuration.RequestEmail = _requestEmail;
    plugin.SetConfiguration(configuration);
}

void AuthenticationScript::signInWithGoogle(base::Task<platform::SignInAccount> signIn) {
    platform::Auth* auth = detail::readyAuth(context<app::AppContext>().shell);
    if (auth == nullptr)
        return;
    auto attempt = startAttempt();
    (void)signIn.ContinueWith([attempt, auth, toMain = sceneLoader("MainScene")](
                                  const base::Task<platform::SignInAccount>& picked) {
        if (picked.IsFaulted()) {
            // The plugin's own failure: the player hears that something went wrong, with its code.
            platform::Get().log->Error(fmt::format("The account sign-in failed: {0}", picked.Error()));
            attempt->screen->OpenErrorPanel(kPluginError);
            attempt->screen->StopLoadingSpinning();
            return;
        }
        if (picked.IsCanceled()) {
            attempt->screen->OpenErrorPanel(PostSignInSequence::ConnectionError(8));
            attempt->screen->StopLoadingSpinning();
            return;
        }
        credentialSignIn(attempt, *auth, picked.Result(), toMain);
    });
}

}  // namespace app::accounts
