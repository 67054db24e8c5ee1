/*
 * Answers backend calls from memory. Each asynchronous call hands its work to CallScript::Run,
 * which counts the call, takes the next scripted outcome if there is one, and then either posts
 * the work to a worker or parks it until Release. The work itself locks the fake's own mutex and
 * has released it by the time the task completes, so code that reacts to the completion can call
 * the fake again. Work captures its arguments by value because it may run long after the caller
 * returned, and the fake must outlive it.
 */
#include "support/FakeBackend.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testsupport {

// Outcomes queue up per operation and are used in the order they were scripted, one for each call.
void CallScript::Script(const std::string& operation, Outcome outcome, std::string message) {
    std::lock_guard lock(_mutex);
    _scripts[operation].push_back({outcome, std::move(message), std::nullopt});
}

void CallScript::ScriptFailure(const std::string& operation, platform::BackendFailure failure) {
    std::lock_guard lock(_mutex);
    // The text is copied out first, because the failure that owns it is moved away on the next
    // line.
    std::string message = failure.what();
    _scripts[operation].push_back({Outcome::Fault, std::move(message), std::move(failure)});
}

void CallScript::Hold(const std::string& operation) {
    std::lock_guard lock(_mutex);
    // Holds add up: two of them park the next two calls.
    ++_holds[operation];
}

// Starts the parked calls in the order they were made and cancels the holds not used yet. After
// two Hold calls and one call of the operation, one hold is left; Release starts the parked call
// and sets the count to 0, so the following call runs at once.
void CallScript::Release(const std::string& operation) {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(_mutex);
        held.swap(_held[operation]);
        _holds[operation] = 0;
    }
    // Started outside the lock, so no foreign code runs while the script's mutex is held.
    for (auto& start : held)
        start();
}

// Calls are counted when they are made, so held, cancelled and failed ones are included.
int CallScript::Calls(const std::string& operation) const {
    std::lock_guard lock(_mutex);
    auto it = _calls.find(operation);
    return it == _calls.end() ? 0 : it->second;
}

namespace {
std::string lower(std::string s) {
    // The parameter is an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

// The caller must hold _mutex. The pointer is good only until the next account is added, since
// growing the vector may move its elements.
FakeAuth::Account* FakeAuth::find(const std::string& email) {
    const std::string key = lower(email);
    for (auto& a : _accounts) {
        if (lower(a.email) == key)
            return &a;
    }
    return nullptr;
}

// Builds a new record each time, so a user handed out earlier keeps its old name and verified flag
// when the account changes. Later calls match by uid, so such a user still finds its account.
platform::User FakeAuth::userOf(const Account& a) const {
    return std::make_shared<platform::UserRecord>(
        platform::UserRecord{a.uid, a.email, a.displayName, a.verified});
}

// Ids come from the same counter as for accounts created by sign-up or token: uid-1, uid-2 and so
// on. The address is not checked for an existing account, as CreateAccount does.
std::string FakeAuth::AddAccount(const std::string& email, const std::string& password,
                                 const std::string& displayName, bool verified) {
    std::lock_guard lock(_mutex);
    Account a{"uid-" + std::to_string(_nextUid++), email, password, displayName, verified, 0};
    _accounts.push_back(a);
    return a.uid;
}

void FakeAuth::SetVerified(const std::string& email, bool verified) {
    std::lock_guard lock(_mutex);
    if (Account* a = find(email))
        a->verified = verified;
}

void FakeAuth::AcceptIdToken(const std::string& idToken, const std::string& email,
                             const std::string& displayName) {
    std::lock_guard lock(_mutex);
    _idTokens[idToken] = {email, displayName};
}

int FakeAuth::VerificationMailsSent(const std::string& email) const {
    std::lock_guard lock(_mutex);
    for (const auto& a : _accounts) {
        if (lower(a.email) == lower(email))
            return a.mails;
    }
    return 0;
}

int FakeAuth::ResetMailsSent(const std::string& email) const {
    std::lock_guard lock(_mutex);
    for (const auto& a : _accounts) {
        if (lower(a.email) == lower(email))
            return a.resetMails;
    }
    return 0;
}

int FakeAuth::SignOutsOf(const std::string& email) const {
    std::lock_guard lock(_mutex);
    for (const auto& a : _accounts) {
        if (lower(a.email) == lower(email))
            return a.signOuts;
    }
    return 0;
}

// The flag is left unnamed because both kinds of sign-out count the same. A null user or an
// unknown uid ends as an expired session.
base::Task<void> FakeAuth::SignOut(const platform::User& user, bool) {
    return _calls.Run<void>("SignOut", [this, user] {
        std::lock_guard lock(_mutex);
        for (auto& a : _accounts) {
            if (user && a.uid == user->UserId) {
                ++a.signOuts;
                return;
            }
        }
        throw platform::BackendFailure(platform::FailureKind::Unauthenticated, 401, "the session has ended");
    });
}

// An unknown address also completes normally; only the count of mails shows the difference.
base::Task<void> FakeAuth::SendPasswordResetEmail(const std::string& email) {
    return _calls.Run<void>("SendPasswordResetEmail", [this, email] {
        std::lock_guard lock(_mutex);
        if (Account* a = find(email))
            ++a->resetMails;
    });
}

base::Task<void> FakeAuth::ChangePassword(const platform::User& user, const std::string& currentPassword,
                                          const std::string& newPassword) {
    return _calls.Run<void>("ChangePassword", [this, user, currentPassword, newPassword] {
        std::lock_guard lock(_mutex);
        for (auto& a : _accounts) {
            if (user && a.uid == user->UserId) {
                // A wrong password has the same kind and status as an ended session below, so only
                // the message tells them apart.
                if (a.password != currentPassword)
                    throw platform::BackendFailure(platform::FailureKind::Unauthenticated, 401, "password change refused: wrong current password");
                a.password = newPassword;
                return;
            }
        }
        throw platform::BackendFailure(platform::FailureKind::Unauthenticated, 401, "the session has ended");
    });
}

std::string FakeAuth::DisplayNameOf(const std::string& email) const {
    std::lock_guard lock(_mutex);
    for (const auto& a : _accounts) {
        if (lower(a.email) == lower(email))
            return a.displayName;
    }
    return {};
}

base::Task<platform::User> FakeAuth::CreateAccount(const std::string& email, const std::string& password,
                                                   const std::string& displayName) {
    return _calls.Run<platform::User>("CreateAccount", [this, email, password, displayName] {
        std::lock_guard lock(_mutex);
        if (find(email) != nullptr)
            throw platform::BackendFailure(platform::FailureKind::Conflict, 409, "the email address is already in use by another account");
        Account a{"uid-" + std::to_string(_nextUid++), email, password, displayName, false, 0};
        _accounts.push_back(a);
        return userOf(a);
    });
}

// The user must not be null: unlike in SignOut, it is read without a check.
base::Task<void> FakeAuth::UpdateProfile(const platform::User& user, const std::string& displayName) {
    return _calls.Run<void>("UpdateProfile", [this, user, displayName] {
        std::lock_guard lock(_mutex);
        for (auto& a : _accounts) {
            if (a.uid == user->UserId) {
                a.displayName = displayName;
                return;
            }
        }
        throw platform::BackendFailure(platform::FailureKind::NotFound, 404, "unknown account");
    });
}

base::Task<void> FakeAuth::SendVerificationEmail(const platform::User& user) {
    return _calls.Run<void>("SendVerificationEmail", [this, user] {
        std::lock_guard lock(_mutex);
        for (auto& a : _accounts) {
            if (a.uid == user->UserId) {
                ++a.mails;
                return;
            }
        }
        throw platform::BackendFailure(platform::FailureKind::NotFound, 404, "unknown account");
    });
}

// The verified flag does not block the sign-in; it is only reported in the returned user.
base::Task<platform::User> FakeAuth::SignInWithPassword(const std::string& email,
                                                        const std::string& password) {
    return _calls.Run<platform::User>("SignInWithPassword", [this, email, password] {
        std::lock_guard lock(_mutex);
        const Account* a = find(email);
        if (a == nullptr)
            throw platform::BackendFailure(platform::FailureKind::NotFound, 404, "sign-in failed: unknown address");
        if (a->password != password)
            throw platform::BackendFailure(platform::FailureKind::Unauthenticated, 401, "sign-in failed: wrong password");
        return userOf(*a);
    });
}

base::Task<platform::User> FakeAuth::SignInWithIdToken(const std::string& idToken) {
    return _calls.Run<platform::User>("SignInWithIdToken", [this, idToken] {
        std::lock_guard lock(_mutex);
        auto it = _idTokens.find(idToken);
        // Thrown as a plain runtime error, so the task carries just this text, with no failure
        // kind or status.
        if (it == _idTokens.end())
            throw std::runtime_error("the ID token was refused");
        Account* a = find(it->second.first);
        // The first sign-in for an unknown address creates an account that is already verified.
        // For an existing account the name given with the token is ignored.
        if (a == nullptr) {
            _accounts.push_back(
                {"uid-" + std::to_string(_nextUid++), it->second.first, "", it->second.second, true, 0});
            // Taken after the insertion, which may have moved the whole vector.
            a = &_accounts.back();
        }
        return userOf(*a);
    });
}

void FakeFunctions::SetHandler(Handler handler) {
    std::lock_guard lock(_mutex);
    _handler = std::move(handler);
}

std::vector<std::pair<std::string, platform::FunctionData>> FakeFunctions::Calls() const {
    std::lock_guard lock(_mutex);
    return _calls;
}

base::Task<platform::FunctionData> FakeFunctions::Call(const std::string& name,
                                                       const platform::FunctionData& data) {
    // The handler is copied when the call is made, so a held call keeps it even if SetHandler
    // replaces it before Release. The call is recorded here too, whatever a script makes of it.
    // The lock ends before the handler runs, which lets the handler use this object.
    Handler handler;
    {
        std::lock_guard lock(_mutex);
        _calls.emplace_back(name, data);
        handler = _handler;
    }
    return _script.Run<platform::FunctionData>("Call", [handler, name, data] {
        if (!handler)
            return platform::FunctionData{{"error", std::string("no handler")}};
        base::Task<platform::FunctionData> reply = handler(name, data);
        // Runs on a worker, so waiting here is allowed; the handler's own failure passes through.
        reply.Wait();
        return reply.Result();
    });
}

base::Task<platform::DependencyStatus> FakeBackendApp::CheckDependencies() {
    // The status is read when the work runs, so a change made before then shows in the answer.
    return _check.Run<platform::DependencyStatus>("CheckDependencies", [this] { return status.get(); });
}

}  // namespace testsupport
