// E-mail and password accounts, sessions and e-mail verification.
#pragma once

#include <string>

#include "backend/ServiceConfig.h"
#include "backend/Types.h"
#include "backend/accounts/PasswordHasher.h"
#include "backend/accounts/Throttle.h"
#include "backend/util/Clock.h"

namespace backend::storage {
class Storage;
class Transaction;
struct UserRow;
}  // namespace backend::storage
namespace backend::mail {
class Mailer;
}

namespace backend::accounts {

// What a verified ID token says about its holder.
struct ExternalIdentity {
    std::string issuer;
    std::string subject;
    std::string email;
    bool emailVerified = false;
    std::string name;
};

class Accounts {
  public:
    Accounts(storage::Storage& storage, mail::Mailer& mailer, const ServiceConfig& config, util::Clock clock);

    Session createAccount(const std::string& email, const std::string& password, const std::string& clientId);
    void updateProfile(const std::string& uid, const std::string& displayName);
    void sendVerificationEmail(const std::string& uid);
    UserInfo verifyEmail(const std::string& linkToken);
    Session signInWithPassword(const std::string& email, const std::string& password,
                               const std::string& clientId);
    // Signs in the account linked to the identity, linking or creating it on first use.
    Session signInExternal(const ExternalIdentity& identity);

    // The account behind a session token; ServiceError(Unauthenticated) for a missing, unknown or
    // expired token.
    UserInfo authenticate(const std::string& token);
    // The same inside a caller's transaction, so a request's check and its work are one transaction.
    UserInfo authenticateIn(storage::Transaction& tx, const std::string& token) const;

    // Operators: mark an address verified without the link.
    void markEmailVerified(const std::string& email);

  private:
    Session openSession(const storage::UserRow& user);

    storage::Storage& _storage;
    mail::Mailer& _mailer;
    const ServiceConfig& _config;
    util::Clock _clock;
    PasswordHasher _hasher;
    Throttle _throttle;
};

UserInfo toUserInfo(const storage::UserRow& row);
// A new account identifier: 28 letters and digits.
std::string newUid();

}  // namespace backend::accounts
