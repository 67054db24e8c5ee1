/*
 * Keeps the picker's answer, the signed-in account and the installed configuration under one
 * mutex, and lets both sign-in calls work on them from a worker thread through CallScript. That
 * state is read when the job runs, not when the call is made, so a test can hold a sign-in, change
 * the pick and then release it. Both sign-ins fault until SetConfiguration has run.
 */
#include "support/FakeAccountSignIn.h"

#include <stdexcept>

namespace testsupport {

void FakeAccountSignIn::PickAccount(std::optional<platform::SignInAccount> account) {
    std::lock_guard lock(_mutex);
    _pick = std::move(account);
}

void FakeAccountSignIn::SetSignedIn(std::optional<platform::SignInAccount> account) {
    std::lock_guard lock(_mutex);
    _signedIn = std::move(account);
}

std::optional<platform::SignInAccount> FakeAccountSignIn::SignedIn() const {
    std::lock_guard lock(_mutex);
    return _signedIn;
}

int FakeAccountSignIn::SignOuts() const {
    std::lock_guard lock(_mutex);
    return _signOuts;
}

int FakeAccountSignIn::ConfigurationsInstalled() const {
    std::lock_guard lock(_mutex);
    return _configurations;
}

std::optional<platform::SignInConfiguration> FakeAccountSignIn::Configuration() const {
    std::lock_guard lock(_mutex);
    return _configuration;
}

bool FakeAccountSignIn::HasConfiguration() const {
    std::lock_guard lock(_mutex);
    return _configuration.has_value();
}

void FakeAccountSignIn::SetConfiguration(const platform::SignInConfiguration& configuration) {
    std::lock_guard lock(_mutex);
    // Counts repeated installs too, so a test can tell one install from several.
    ++_configurations;
    _configuration = configuration;
}

base::Task<platform::SignInAccount> FakeAccountSignIn::SignIn() {
    return _calls.Run<platform::SignInAccount>("SignIn", [this]() -> platform::SignInAccount {
        std::lock_guard lock(_mutex);
        if (!_configuration)
            throw std::runtime_error("the account sign-in is not configured");
        // Run turns TaskCanceled into a canceled task, which keeps a closed picker apart from a
        // fault.
        if (!_pick)
            throw base::TaskCanceled();  // the player closed the picker
        // The pick is copied, not used up, so later sign-ins return the same account until
        // PickAccount changes it.
        _signedIn = _pick;
        return *_pick;
    });
}

base::Task<platform::SignInAccount> FakeAccountSignIn::SignInSilently() {
    return _calls.Run<platform::SignInAccount>("SignInSilently", [this]() -> platform::SignInAccount {
        std::lock_guard lock(_mutex);
        if (!_configuration)
            throw std::runtime_error("the account sign-in is not configured");
        if (!_signedIn)
            throw std::runtime_error("no account is signed in on this device");
        return *_signedIn;
    });
}

// Works at once on the calling thread and counts even when no account is signed in. The pick and
// the configuration stay.
void FakeAccountSignIn::SignOut() {
    std::lock_guard lock(_mutex);
    ++_signOuts;
    _signedIn.reset();
}

}  // namespace testsupport
