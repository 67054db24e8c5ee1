// A scriptable backend for app tests: an authentication service with real account rules, callable
// functions answered by a test's handler, and the application object that hands them out. Every
// completion is delivered on a worker thread, as the real client does.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Synced.h"
#include "platform/Backend.h"

namespace testsupport {

enum class Outcome { Complete, Cancel, Fault };

// What a scripted or held call does instead of its own work.
class CallScript {
  public:
    void Script(const std::string& operation, Outcome outcome, std::string message);
    // The next call faults with this failure of the backend (its kind, status and message).
    void ScriptFailure(const std::string& operation, platform::BackendFailure failure);
    void Hold(const std::string& operation);
    void Release(const std::string& operation);
    int Calls(const std::string& operation) const;

    // Runs `work` for `operation` on a worker thread and completes `done` with it, unless a script
    // says otherwise. `work` returns the value or throws std::runtime_error (faulted with its text).
    template <class T>
    base::Task<T> Run(const std::string& operation, std::function<T()> work);

  private:
    struct Scripted {
        Outcome outcome;
        std::string message;
        std::optional<platform::BackendFailure> failure;
    };
    mutable std::mutex _mutex;
    std::map<std::string, std::vector<Scripted>> _scripts;
    std::map<std::string, int> _holds;  // number of next calls to hold
    std::map<std::string, std::vector<std::function<void()>>> _held;
    std::map<std::string, int> _calls;
};

class FakeAuth : public platform::Auth {
  public:
    // Returns the new account's user id.
    std::string AddAccount(const std::string& email, const std::string& password,
                           const std::string& displayName = "", bool verified = true);
    void SetVerified(const std::string& email, bool verified);
    void AcceptIdToken(const std::string& idToken, const std::string& email, const std::string& displayName);

    // The next call of `operation` ("CreateAccount", "UpdateProfile", "SendVerificationEmail",
    // "SignInWithPassword", "SignInWithIdToken", "SignOut", "SendPasswordResetEmail",
    // "ChangePassword") ends as given instead of doing its work.
    void ScriptFailure(const std::string& operation, platform::BackendFailure failure) {
        _calls.ScriptFailure(operation, std::move(failure));
    }
    void Script(const std::string& operation, Outcome outcome, std::string message = "scripted failure") {
        _calls.Script(operation, outcome, std::move(message));
    }
    // Keeps the next call of `operation` pending until Release(operation).
    void Hold(const std::string& operation) { _calls.Hold(operation); }
    void Release(const std::string& operation) { _calls.Release(operation); }
    int Calls(const std::string& operation) const { return _calls.Calls(operation); }
    int VerificationMailsSent(const std::string& email) const;
    int ResetMailsSent(const std::string& email) const;
    // Sign-outs of the account so far (those everywhere counted too).
    int SignOutsOf(const std::string& email) const;
    std::string DisplayNameOf(const std::string& email) const;

    base::Task<platform::User> CreateAccount(const std::string& email, const std::string& password,
                                             const std::string& displayName = {}) override;
    base::Task<void> UpdateProfile(const platform::User& user, const std::string& displayName) override;
    base::Task<void> SendVerificationEmail(const platform::User& user) override;
    base::Task<platform::User> SignInWithPassword(const std::string& email,
                                                  const std::string& password) override;
    base::Task<platform::User> SignInWithIdToken(const std::string& idToken) override;
    base::Task<void> SignOut(const platform::User& user, bool everywhere) override;
    base::Task<void> SendPasswordResetEmail(const std::string& email) override;
    base::Task<void> ChangePassword(const platform::User& user, const std::string& currentPassword,
                                    const std::string& newPassword) override;

  private:
    struct Account {
        std::string uid;
        std::string email;
        std::string password;
        std::string displayName;
        bool verified = false;
        int mails = 0;
        int resetMails = 0;
        int signOuts = 0;
    };
    platform::User userOf(const Account& a) const;
    Account* find(const std::string& email);  // address compared without letter case

    mutable std::mutex _mutex;
    std::vector<Account> _accounts;
    std::map<std::string, std::pair<std::string, std::string>> _idTokens;  // token -> (email, name)
    int _nextUid = 1;
    CallScript _calls;
};

class FakeFunctions : public platform::Functions {
  public:
    using Handler =
        std::function<base::Task<platform::FunctionData>(const std::string&, const platform::FunctionData&)>;
    void SetHandler(Handler handler);
    // The next call ends so instead of reaching the handler.
    void ScriptFailure(platform::BackendFailure failure) { _script.ScriptFailure("Call", std::move(failure)); }
    void Script(Outcome outcome, std::string message = "scripted failure") {
        _script.Script("Call", outcome, std::move(message));
    }
    void Hold() { _script.Hold("Call"); }
    void Release() { _script.Release("Call"); }
    std::vector<std::pair<std::string, platform::FunctionData>> Calls() const;

    base::Task<platform::FunctionData> Call(const std::string& name,
                                            const platform::FunctionData& data) override;

  private:
    mutable std::mutex _mutex;
    Handler _handler;
    std::vector<std::pair<std::string, platform::FunctionData>> _calls;
    CallScript _script;
};

class FakeBackendApp : public platform::BackendApp {
  public:
    explicit FakeBackendApp(platform::Database& database) : _database(database) {}

    FakeAuth auth;
    FakeFunctions functions;
    base::Synced<platform::DependencyStatus> status{platform::DependencyStatus::Available};

    // The next CheckDependencies ends so (Complete answers `status`).
    void ScriptCheck(Outcome outcome, std::string message = "scripted failure") {
        _check.Script("CheckDependencies", outcome, std::move(message));
    }
    int Checks() const { return _check.Calls("CheckDependencies"); }

    base::Task<platform::DependencyStatus> CheckDependencies() override;
    platform::Auth& DefaultAuth() override { return auth; }
    platform::Database& DefaultDatabase() override { return _database; }
    platform::Functions& DefaultFunctions() override { return functions; }

  private:
    platform::Database& _database;
    CallScript _check;
};

// --- template implementation ------------------------------------------------------------------

template <class T>
base::Task<T> CallScript::Run(const std::string& operation, std::function<T()> work) {
    base::Completion<T> done;
    auto job = [done, work](std::optional<Scripted> scripted) {
        if (scripted && scripted->outcome == Outcome::Cancel) {
            done.SetCanceled();
            return;
        }
        if (scripted && scripted->outcome == Outcome::Fault) {
            if (scripted->failure)
                done.SetFault(*scripted->failure);
            else
                done.SetError(scripted->message);
            return;
        }
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                done.SetResult();
            } else {
                done.SetResult(work());
            }
        } catch (const base::TaskCanceled&) {
            done.SetCanceled();
        } catch (const platform::BackendFailure& failure) {
            done.SetFault(failure);
        } catch (const std::exception& e) {
            done.SetError(e.what());
        }
    };
    std::function<void()> start;
    {
        // Deciding to hold and parking the call happen under one lock, so a Release in between
        // cannot miss the call and leave it parked for good.
        std::lock_guard lock(_mutex);
        ++_calls[operation];
        std::optional<Scripted> scripted;
        auto& scripts = _scripts[operation];
        if (!scripts.empty()) {
            scripted = scripts.front();
            scripts.erase(scripts.begin());
        }
        start = [job, scripted] { base::workerPool().Post([job, scripted] { job(scripted); }); };
        if (_holds[operation] > 0) {
            --_holds[operation];
            _held[operation].push_back(std::move(start));
            return done.GetTask();
        }
    }
    start();
    return done.GetTask();
}

}  // namespace testsupport
