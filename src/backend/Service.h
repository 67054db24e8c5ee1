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
    Session createAccount(const std::string& email, const std::string& password, const std::string& clientId);
    void updateProfile(const std::string& token, const std::string& displayName);
    void sendVerificationEmail(const std::string& token);
    // The target of the link in the verification mail; returns the now verified account.
    UserInfo verifyEmail(const std::string& linkToken);
    Session signInWithPassword(const std::string& email, const std::string& password,
                               const std::string& clientId);
    Session signInWithIdToken(const std::string& idToken);
    UserInfo currentUser(const std::string& token);

    // --- The JSON tree. Paths are keys joined by "/". A read answers the value (scalar or object,
    // children in key order) or nothing for an absent node. `set` takes a string, integer, floating
    // number or Boolean; null deletes the node and any parents it leaves empty.
    std::optional<nlohmann::json> read(const std::string& token, const std::string& path);
    void set(const std::string& token, const std::string& path, const nlohmann::json& scalarOrNull);
    std::string newKey(const std::string& token, const std::string& parentPath);
    void setRawJson(const std::string& token, const std::string& path, const std::string& jsonText);

    // --- Callable functions ("getsmth": the cashout decision).
    nlohmann::json callFunction(const std::string& token, const std::string& name,
                                const nlohmann::json& data);

    // --- Remote configuration: the environment's integer values by key.
    std::map<std::string, std::int64_t> fetchRemoteConfig(const std::string& environmentId,
                                                          const std::string& userId);

    // Nothing when the service can serve; otherwise why not (storage unreachable or failing), in
    // words for the operator. Cheap: one trivial query.
    std::optional<std::string> readiness();

    IdentityProvider& identity();
    Admin& admin();

    // The path of verification links below publicBaseUrl; the link carries "?token=<linkToken>".
    static constexpr const char* verificationPath = "/auth/verify";

  private:
    std::function<UserInfo(storage::Transaction&)> caller(const std::string& token);

    std::unique_ptr<ServiceParts> _parts;
};

}  // namespace backend
