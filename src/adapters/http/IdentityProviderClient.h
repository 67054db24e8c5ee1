// The client of the backend's identity provider, which stands in for the phone's account sign-in:
// provider accounts and ID tokens for them. Completions run on worker threads; failures carry the
// server's message text, time-outs end canceled.
#pragma once

#include <memory>
#include <string>

#include "adapters/http/HttpClientOptions.h"
#include "base/Task.h"

namespace adapters {

namespace http {
class HttpTransport;
}

class IdentityProviderClient {
  public:
    explicit IdentityProviderClient(HttpClientOptions options);
    ~IdentityProviderClient();

    // The new provider account's subject identifier.
    base::Task<std::string> CreateAccount(const std::string& email, const std::string& displayName,
                                          const std::string& password);
    // A signed ID token for the account (audience: the backend's OAuth web client identifier).
    base::Task<std::string> IssueIdToken(const std::string& email, const std::string& password);
    // A new verification mail for an account whose address is not verified yet.
    base::Task<void> SendVerificationEmail(const std::string& email, const std::string& password);
    // The provider's signing keys as a JSON Web Key Set text.
    base::Task<std::string> PublicKeys();

  private:
    std::shared_ptr<http::HttpTransport> _transport;
};

}  // namespace adapters
