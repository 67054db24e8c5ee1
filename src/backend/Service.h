// The backend service facade: accounts, ID-token sign-in, the JSON tree with its access rules,
// callable functions, remote configuration, the identity provider and the operators' commands.
// Synchronous and thread-safe: any number of threads may call it at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/ServiceConfig.h"
#include "backend/ServiceError.h"
#include "backend/Types.h"

namespace backend {

class Admin;
class IdentityProvider;
struct ServiceParts;
namespace storage {
class Transaction;
}
namespace console {
class Console;
}

class Service {
  public:
    // Opens (creating if needed) the data directory and storage, migrates the schema, seeds the
    // remote configuration and the salt, loads or makes the identity provider's key pair.
    explicit Service(ServiceConfig config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const ServiceConfig& config() const;

    // --- Accounts. `clientId` identifies the caller for throttling (e.g. the client's address).
    // An account whose address is not verified yet may only read itself, set its display name, ask
    // for the verification mail and sign out: everything else answers PermissionDenied.
    // `displayName` is checked before the account is made, so a refused one makes no account.
    Session createAccount(const std::string& email, const std::string& password, const std::string& clientId,
                          const std::string& displayName = {});
    void updateProfile(const std::string& token, const std::string& displayName);
    void sendVerificationEmail(const std::string& token, const std::string& clientId = {});
    // The target of the link in the verification mail; returns the now verified account.
    UserInfo verifyEmail(const std::string& linkToken);
    Session signInWithPassword(const std::string& email, const std::string& password,
                               const std::string& clientId);
    Session signInWithIdToken(const std::string& idToken);
    UserInfo currentUser(const std::string& token);

    // --- Sessions and passwords.
    void signOut(const std::string& token);            // this session
    void signOutEverywhere(const std::string& token);  // every session of the account
    // Needs the current password; ends every other session of the account.
    void changePassword(const std::string& token, const std::string& currentPassword,
                        const std::string& newPassword, const std::string& clientId);
    // Mails a single-use link to <publicBaseUrl>/auth/reset; the same answer for an unknown address.
    void requestPasswordReset(const std::string& email, const std::string& clientId);
    // The address a reset link belongs to (for its page), without using the link.
    std::string passwordResetAddress(const std::string& linkToken);
    // Sets the new password and ends every session of the account.
    UserInfo resetPassword(const std::string& linkToken, const std::string& newPassword);

    // Deletes accounts never verified within their lifetime, expired links, sessions and counters,
    // and the rows calls left behind that have expired (retention/Sweep.h). Runs by itself every
    // config().maintenanceInterval (the expired rows every retention.sweepInterval).
    void runMaintenance();

    // --- The JSON tree. Paths are keys joined by "/". A read answers the value (scalar or object,
    // children in key order) or nothing for an absent node. `set` takes a string, integer, floating
    // number or Boolean; null deletes the node and any parents it leaves empty.
    std::optional<nlohmann::json> read(const std::string& token, const std::string& path);
    void set(const std::string& token, const std::string& path, const nlohmann::json& scalarOrNull);
    // As set, without waiting for the commit, where writesInBackground(): throws what is wrong
    // with the request itself, then returns; `done` gets the write's outcome on the storage's thread
    // and must only hand it on.
    void setInBackground(const std::string& token, const std::string& path, nlohmann::json scalarOrNull,
                         std::function<void(std::exception_ptr)> done);
    std::string newKey(const std::string& token, const std::string& parentPath);
    void setRawJson(const std::string& token, const std::string& path, const std::string& jsonText);

    // --- Callable functions ("getsmth": the cashout decision).
    nlohmann::json callFunction(const std::string& token, const std::string& name,
                                const nlohmann::json& data);
    // The functions that only read, a bounded amount (each is registered so; a write in one
    // throws): a call of one may run where waiting for a commit would hold up other clients.
    std::vector<std::string> briefReadFunctions() const;
    bool isBriefRead(std::string_view function) const;
    // Whether callFunctionInBackground takes the function: it writes briefly (and nothing else) and
    // the storage writes in the background.
    bool callsInBackground(std::string_view function) const;
    // As callFunction, without holding a thread: the session is checked and the function run on the
    // storage's writer; `done` is called once it is committed, with nothing and `*result` set, or
    // with the exception. `done` runs on the storage's thread and must only hand the outcome on.
    void callFunctionInBackground(const std::string& token, const std::string& name, nlohmann::json data,
                                  std::shared_ptr<nlohmann::json> result,
                                  std::function<void(std::exception_ptr)> done);

    // --- Remote configuration: the environment's integer values by key.
    std::map<std::string, std::int64_t> fetchRemoteConfig(const std::string& environmentId,
                                                          const std::string& userId);

    // Nothing when the service can serve; otherwise why not (storage unreachable or failing), in
    // words for the operator. Cheap: one trivial query.
    std::optional<std::string> readiness();
    // The storage's reads complete locally without waiting (Storage::readsStayLocal).
    bool readsStayLocal() const;
    // The storage takes writes to run in the background (Storage::writesInBackground).
    bool writesInBackground() const;

    IdentityProvider& identity();
    Admin& admin();
    // The operators' console: operators, their sessions, the audit log, and the operators'
    // commands recorded as done by someone (console().adminAs(actor)).
    console::Console& console();

    // The path of verification links below publicBaseUrl; the link carries "?token=<linkToken>".
    static constexpr const char* verificationPath = "/auth/verify";
    static constexpr const char* passwordResetPath = "/auth/reset";

  private:
    // The verified caller inside an operation's transaction; the request is counted against the
    // account's rate once, however often the storage runs the transaction. It keeps its own copy of
    // the token, so it may outlive the request.
    std::function<UserInfo(storage::Transaction&)> caller(const std::string& token);
    // The caller outside a transaction, counted against its rate.
    UserInfo admitted(const std::string& token, bool mustBeVerified);

    std::unique_ptr<ServiceParts> _parts;
};

}  // namespace backend
