// The authentication screen's controller: sign-up of a new e-mail account with its verification
// e-mail, the remembered sign-ins (e-mail and password from the sign-in record, or the account
// sign-in plugin's silent sign-in), and the interactive account sign-in. Every successful sign-in
// goes on through the shared post-sign-in steps to "MainScene"; sign-up goes to "LoginScene".
#pragma once

#include <memory>
#include <string>

#include "app/accounts/PostSignInSequence.h"
#include "base/Task.h"
#include "engine/Component.h"
#include "engine/Widgets.h"
#include "platform/AccountSignIn.h"

namespace app::accounts {

class AuthenticationScript : public engine::Component,
                             public std::enable_shared_from_this<AuthenticationScript> {
  public:
    // From the layout.
    std::shared_ptr<engine::InputField> emailInputField;
    std::shared_ptr<engine::InputField> passwordInputField;
    std::shared_ptr<engine::InputField> fullNameInputField;

    void OnCreate() override;
    void OnFrame() override;
    bool takesTaps() const override { return false; }

    // Bound to the sign-up button.
    void SignUp();
    // Bound to the account sign-in button: the interactive sign-in with the account picker.
    void AuthenticateUserWithGoogle();

  private:
    void TryLoginWithEmail();
    void setGoogleConfiguration();
    void signInWithGoogle(base::Task<platform::SignInAccount> signIn);

    // Starts an attempt: the indicator spins; the attempt's own flags start clear.
    std::shared_ptr<SignInAttempt> startAttempt();
    // For worker-thread steps: loads a screen on the main thread while this screen is still there.
    std::function<void()> sceneLoader(std::string sceneName);

    bool _requestEmail = true;
    // How the worker-thread steps of this screen's attempts reach it.
    std::shared_ptr<SignInRequests> _requests = std::make_shared<SignInRequests>();
};

}  // namespace app::accounts
