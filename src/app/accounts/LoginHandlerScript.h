// The e-mail login screen's controller: reminds a freshly signed-up player to verify the address,
// logs a verified player in with e-mail and password, remembers them in the sign-in record for the
// next start, and goes on through the shared post-sign-in steps to "MainScene".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/accounts/PostSignInSequence.h"
#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app::accounts {

class LoginHandlerScript : public engine::Component, public std::enable_shared_from_this<LoginHandlerScript> {
  public:
    // From the layout.
    std::shared_ptr<engine::InputField> emailInputField;
    std::shared_ptr<engine::InputField> passwordInputField;
    // Shown together with "Please verify your email address".
    std::shared_ptr<engine::Button> resendVerificationButton;

    void OnCreate() override;
    bool takesTaps() const override { return false; }

    // Bound to the login button.
    void LogIn();
    // Bound to "Forgot password?": mails a link to set a new password to the typed address.
    void ForgotPassword();
    // Bound to "Send the verification mail again", for the account the last login found unverified.
    void ResendVerification();

  private:
    // How the worker-thread steps of this screen's logins reach it.
    std::shared_ptr<SignInRequests> _requests = std::make_shared<SignInRequests>();
};

}  // namespace app::accounts
