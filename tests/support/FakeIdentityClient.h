// An identity provider in memory for the account sign-in plugin's tests: accounts with passwords and
// ID tokens that name them. Failures can be scripted per call; completions arrive on worker threads.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "adapters/signin/IdentityClient.h"
#include "support/FakeBackend.h"

namespace testsupport {

class FakeIdentityClient : public adapters::signin::IdentityClient {
  public:
    void AddAccount(const std::string& email, const std::string& displayName, const std::string& password);
    void SetPassword(const std::string& email, const std::string& password);
    // Accounts made by CreateAccount start unverified when this is set, as the real provider's do.
    void NewAccountsUnverified(bool unverified);
    void SetVerified(const std::string& email, bool verified);

    // The next call of `operation` ("CreateAccount", "IssueIdToken") ends as given.
    void Script(const std::string& operation, Outcome outcome, std::string message = "scripted failure") {
        _calls.Script(operation, outcome, std::move(message));
    }
    void Hold(const std::string& operation) { _calls.Hold(operation); }
    void Release(const std::string& operation) { _calls.Release(operation); }
    int Calls(const std::string& operation) const { return _calls.Calls(operation); }

    // An unsigned token in the usual three-part form, whose claims carry the address, the name and
    // whether the address is verified.
    static std::string TokenFor(const std::string& email, const std::string& displayName,
                                bool verified = true);

    base::Task<std::string> CreateAccount(const std::string& email, const std::string& displayName,
                                          const std::string& password) override;
    base::Task<std::string> IssueIdToken(const std::string& email, const std::string& password) override;
    base::Task<void> SendVerificationEmail(const std::string& email, const std::string& password) override;

  private:
    struct Account {
        std::string displayName;
        std::string password;
        bool verified = true;
    };
    bool _newUnverified = false;
    mutable std::mutex _mutex;
    std::map<std::string, Account> _accounts;  // by address
    CallScript _calls;
};

}  // namespace testsupport
