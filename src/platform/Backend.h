// The hosted backend as the app sees it: authentication, the JSON database and callable functions.
// Every operation ends completed, canceled (transport time-out or abort) or faulted. A fault from the
// backend carries a BackendFailure: what kind of refusal it was (which tells the caller what to do
// next), the HTTP status and the server's message; FailureOf reads it back from any task that
// failed with one. Completions run on worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Task.h"

namespace platform {

// What a failed backend operation tells its caller, by what to do next.
enum class FailureKind {
    Invalid,          // the request itself is wrong: do not repeat it as it is (400)
    Unauthenticated,  // no valid session, or a wrong password: sign in again (401)
    Denied,           // not allowed for this account: do not retry (403)
    NotFound,         // no such account or record (404)
    Conflict,         // already exists, or taken by another call (409)
    Throttled,        // too many requests: retry after `retryAfter` (429)
    QuotaExceeded,    // the account holds all it may; waiting does not help (403 "quota-exceeded")
    Full,             // the server's storage is full for now (507)
    Unavailable,      // the server cannot serve now: retry after `retryAfter` (503)
    Internal,         // the server failed (500)
    Unreachable,      // no server answered at all
};
std::string_view FailureKindName(FailureKind kind);

struct BackendFailure : base::TaskFaulted {
    BackendFailure(FailureKind kind, int httpStatus, const std::string& message,
                   std::chrono::milliseconds retryAfter = std::chrono::milliseconds(0))
        : base::TaskFaulted(message), kind(kind), httpStatus(httpStatus), retryAfter(retryAfter) {}
    FailureKind kind;
    int httpStatus;                       // 0 when no server answered
    std::chrono::milliseconds retryAfter;  // for Throttled and Unavailable; 0 when not said
    // Whether the same call may succeed later unchanged (Throttled, Unavailable).
    bool Retryable() const { return kind == FailureKind::Throttled || kind == FailureKind::Unavailable; }
};

// The failure a faulted task carries; none for a task that did not fault or faulted otherwise.
std::optional<BackendFailure> FailureOf(const std::exception_ptr& fault);
template <class T>
std::optional<BackendFailure> FailureOf(const base::Task<T>& task) {
    return task.IsFaulted() ? FailureOf(task.Fault()) : std::nullopt;
}
// The kind of an error status name of the wire ("permission-denied", ...), else by the HTTP status.
FailureKind FailureKindFor(std::string_view statusName, int httpStatus);

// An account of the authentication service.
struct UserRecord {
    std::string UserId;
    std::string Email;
    std::string DisplayName;
    bool IsEmailVerified = false;
};
using User = std::shared_ptr<const UserRecord>;

enum class DependencyStatus {
    Available,
    UnavailableDisabled,
    UnavailableInvalid,
    UnavailableMissingPermission,
    UnavailableUpdateRequired,
    UnavailableUpdating,
    UnavailableOther,
};
std::string_view DependencyStatusName(DependencyStatus status);

class Auth {
  public:
    virtual ~Auth() = default;
    // A display name given here is checked with the creation: one the service refuses makes no account.
    virtual base::Task<User> CreateAccount(const std::string& email, const std::string& password,
                                           const std::string& displayName = {}) = 0;
    virtual base::Task<void> UpdateProfile(const User& user, const std::string& displayName) = 0;
    virtual base::Task<void> SendVerificationEmail(const User& user) = 0;
    virtual base::Task<User> SignInWithPassword(const std::string& email, const std::string& password) = 0;
    // A credential made from an ID token of the account sign-in plugin (no access token).
    virtual base::Task<User> SignInWithIdToken(const std::string& idToken) = 0;
    // Ends the account's session at the service: the one this client holds, or with `everywhere`
    // every session of the account (other devices, a stolen token).
    virtual base::Task<void> SignOut(const User& user, bool everywhere) = 0;
    // Mails a single-use link to set a new password. Completes alike for an address without an
    // account, so the answer tells nobody which addresses have one.
    virtual base::Task<void> SendPasswordResetEmail(const std::string& email) = 0;
    // Needs the current password; ends every other session of the account.
    virtual base::Task<void> ChangePassword(const User& user, const std::string& currentPassword,
                                            const std::string& newPassword) = 0;
};

// A scalar of the database or of a function's data.
using Scalar = std::variant<std::string, int64_t, double, bool>;
std::string ScalarText(const Scalar& value);  // the scalar's text form

// What a read-once saw at a path: absent, a scalar, or a map of children in key order.
struct Snapshot {
    std::string Key;
    std::string Path;
    std::optional<Scalar> Value;     // set for a scalar node
    std::vector<Snapshot> Children;  // set for a map node, in key order

    bool Exists() const { return Value.has_value() || !Children.empty(); }
    std::size_t ChildrenCount() const { return Children.size(); }
    // The scalar's text form; empty for an absent node or a map.
    std::string ValueText() const { return Value ? ScalarText(*Value) : std::string(); }
    const Snapshot* Child(std::string_view key) const;
};

// A value to write; monostate deletes the node.
using DbValue = std::variant<std::monostate, std::string, int64_t, double, bool>;

class Database {
  public:
    virtual ~Database() = default;
    virtual base::Task<Snapshot> ReadOnce(const std::string& path) = 0;
    virtual base::Task<void> Set(const std::string& path, DbValue value) = 0;
    // A fresh unique child key under parentPath (time-ordered).
    virtual base::Task<std::string> NewKey(const std::string& parentPath) = 0;
    virtual base::Task<void> SetRawJson(const std::string& path, const std::string& json) = 0;
};

// Named values passed to and returned by callable functions.
using FunctionValue = std::variant<std::monostate, std::string, int64_t, double, bool>;
using FunctionData = std::map<std::string, FunctionValue>;
std::string FunctionValueText(const FunctionValue& value);

class Functions {
  public:
    virtual ~Functions() = default;
    virtual base::Task<FunctionData> Call(const std::string& name, const FunctionData& data) = 0;
};

// The backend application: its start-up check and its default service instances, usable from any
// thread once the check has reported Available.
class BackendApp {
  public:
    virtual ~BackendApp() = default;
    virtual base::Task<DependencyStatus> CheckDependencies() = 0;
    virtual Auth& DefaultAuth() = 0;
    virtual Database& DefaultDatabase() = 0;
    virtual Functions& DefaultFunctions() = 0;
};

}  // namespace platform
