// The identity provider's account operations that the account sign-in plugin needs: making an
// account and obtaining an ID token for one.
#pragma once

#include <string>

#include "base/Task.h"

namespace adapters::signin {

class IdentityClient {
  public:
    virtual ~IdentityClient() = default;
    // Makes a provider account; its subject identifier. Faulted with the provider's message (a taken
    // address, a weak password); canceled when the provider cannot be reached.
    virtual base::Task<std::string> CreateAccount(const std::string& email, const std::string& displayName,
                                                  const std::string& password) = 0;
    // A signed ID token for the account. Faulted with the provider's message when the address or the
    // password is not accepted; canceled when the provider cannot be reached.
    virtual base::Task<std::string> IssueIdToken(const std::string& email, const std::string& password) = 0;
    // Mails the account a new link that verifies its address. Faulted with the provider's message
    // (a wrong password, too many mails); canceled when the provider cannot be reached.
    virtual base::Task<void> SendVerificationEmail(const std::string& email, const std::string& password) = 0;
};

}  // namespace adapters::signin
