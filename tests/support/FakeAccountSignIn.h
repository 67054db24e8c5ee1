// A scriptable account sign-in plugin for app tests. The interactive sign-in stands for a picker in
// which the player picks the account set with PickAccount (or closes it when none is set); the silent
// sign-in answers with the account signed in before. Completions arrive on worker threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/AccountSignIn.h"
#include "support/FakeBackend.h"

namespace testsupport {

class FakeAccountSignIn : public platform::AccountSignIn {
  public:
    // The account the player picks in the next interactive sign-ins; nothing: the player closes it.
    void PickAccount(std::optional<platform::SignInAccount> account);
    // Makes `account` the one signed in before, as if from an earlier run.
    void SetSignedIn(std::optional<platform::SignInAccount> account);
    std::optional<platform::SignInAccount> SignedIn() const;

    // The next call of `operation` ("SignIn", "SignInSilently") ends as given instead of its own work.
    void Script(const std::string& operation, Outcome outcome, std::string message = "scripted failure") {
        _calls.Script(operation, outcome, std::move(message));
    }
    void Hold(const std::string& operation) { _calls.Hold(operation); }
    void Release(const std::string& operation) { _calls.Release(operation); }
    int Calls(const std::string& operation) const { return _calls.Calls(operation); }
    int SignOuts() const;
    int ConfigurationsInstalled() const;
    std::optional<platform::SignInConfiguration> Configuration() const;

    bool HasConfiguration() const override;
    void SetConfiguration(const platform::SignInConfiguration& configuration) override;
    base::Task<platform::SignInAccount> SignIn() override;
    base::Task<platform::SignInAccount> SignInSilently() override;
    void SignOut() override;

  private:
    mutable std::mutex _mutex;
    std::optional<platform::SignInConfiguration> _configuration;
    int _configurations = 0;
    std::optional<platform::SignInAccount> _pick;
    std::optional<platform::SignInAccount> _signedIn;
    int _signOuts = 0;
    CallScript _calls;
};

}  // namespace testsupport
