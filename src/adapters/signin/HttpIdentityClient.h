// The identity client of the account sign-in plugin over the backend's identity provider API.
#pragma once

#include "adapters/http/IdentityProviderClient.h"
#include "adapters/signin/IdentityClient.h"

namespace adapters::signin {

class HttpIdentityClient final : public IdentityClient {
  public:
    // `provider` must outlive this client and every operation it started.
    explicit HttpIdentityClient(IdentityProviderClient& provider) : _provider(provider) {}

    base::Task<std::string> CreateAccount(const std::string& email, const std::string& displayName,
                                          const std::string& password) override {
        return _provider.CreateAccount(email, displayName, password);
    }
    base::Task<std::string> IssueIdToken(const std::string& email, const std::string& password) override {
        return _provider.IssueIdToken(email, password);
    }
    base::Task<void> SendVerificationEmail(const std::string& email, const std::string& password) override {
        return _provider.SendVerificationEmail(email, password);
    }

  private:
    IdentityProviderClient& _provider;
};

}  // namespace adapters::signin
