// The account sign-in plugin: obtains an account and an ID token for it.
#pragma once

#include <string>
#include <vector>

#include "base/Task.h"

namespace platform {

struct SignInConfiguration {
    bool RequestIdToken = false;
    std::string WebClientId;
    bool RequestEmail = false;
    bool UseGameSignIn = false;
    bool RequestAuthCode = false;
    bool ForceTokenRefresh = false;
    bool RequestProfile = false;
    bool HidePopups = false;
    std::string AccountName;
    std::vector<std::string> AdditionalScopes;
};

struct SignInAccount {
    std::string Email;
    std::string DisplayName;
    std::string IdToken;
};

class AccountSignIn {
  public:
    virtual ~AccountSignIn() = default;
    virtual bool HasConfiguration() const = 0;
    // Installed once; the plugin keeps it for the rest of the run.
    virtual void SetConfiguration(const SignInConfiguration& configuration) = 0;
    // Shows the account picker. Canceled when the player closes it.
    virtual base::Task<SignInAccount> SignIn() = 0;
    // Uses the account signed in before, without a picker.
    virtual base::Task<SignInAccount> SignInSilently() = 0;
    // Forgets the signed-in account, so the next silent sign-in has none.
    virtual void SignOut() = 0;
};

}  // namespace platform
