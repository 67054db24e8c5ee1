// E-mail and password accounts, sessions, e-mail verification and password resets.
#pragma once

#include <functional>
#include <string>

#include "backend/ServiceConfig.h"
#include "backend/Types.h"
#include "backend/accounts/Limits.h"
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
    Accounts(storage::Storage& storage, mail::Mailer& mailer, const ServiceConfig& config, util::Clock clock,
             const PasswordHasher& hasher, RateWindows& windows);

    // `displayName` is checked before anything is made, so a refused name leaves no account behind.
    Session createAccount(const std::string& email, const std::string& password,
                          const std::string& displayName, const std::string& clientId);
    void updateProfile(const std::string& uid, const std::string& displayName);
    void sendVerificationEmail(const std::string& uid, const std::string& clientId);
    UserInfo verifyEmail(const std::string& linkToken);
    Session signInWithPassword(const std::string& email, const std::string& password,
                               const std::string& clientId);
    // Signs in the account linked to the identity, linking or creating it on first use.
    Session signInExternal(const ExternalIdentity& identity);

    // Ends the session of `token`; ends every session of its account with `everywhere`.
    void signOut(const std::string& token, bool everywhere);
    // Needs the current password (guesses are throttled like sign-ins); ends every other session.
    void changePassword(const std::string& token, const std::string& currentPassword,
                        const std::string& newPassword, const std::string& clientId);
    // Mails a single-use link to set a new password. An address without an account gets no mail and
    // the same answer, so the request tells nobody which addresses have accounts.
    void requestPasswordReset(const std::string& email, const std::string& clientId);
    // The address a reset link is for, without using the link; InvalidArgument for a bad link.
    std::string passwordResetAddress(const std::string& linkToken);
    // Sets the password, ends every session of the account and uses up its reset links. Opening the
    // mail proves the address, so an unverified one becomes verified.
    UserInfo resetPassword(const std::string& linkToken, const std::string& newPassword);

    // The account behind a session token; ServiceError(Unauthenticated) for a missing, unknown or
    // expired token.
    UserInfo authenticate(const std::string& token);
    // The same inside a caller's transaction, so a request's check and its work are one transaction.
    UserInfo authenticateIn(storage::Transaction& tx, const std::string& token) const;
    // A session token as sessions are stored: hashed once, where the request is read, so that the
    // storage writer, running many requests' transactions in turn, does not spend its time hashing.
    class SessionToken {
      public:
        explicit SessionToken(const std::string& token);
        bool given() const { return _given; }
        const std::string& hash() const { return _hash; }  // empty: the token cannot name a session

      private:
        bool _given = false;
        std::string _hash;
    };
    UserInfo authenticateIn(storage::Transaction& tx, const SessionToken& token) const;

    // Operators: mark an address verified without the link.
    void markEmailVerified(const std::string& email);

    // Deletes accounts never verified within the lifetime, expired links and sessions, old counters.
    void sweep();

  private:
    // `alsoDo` joins the session's write (so a sign-in commits once after its password check).
    Session openSession(const storage::UserRow& user,
                        const std::function<void(storage::Transaction&)>& alsoDo = {});
    void mailLink(const storage::UserRow& user, const std::string& subject, const std::string& path,
                  const std::string& token, const std::string& purpose, std::chrono::seconds lifetime);

    storage::Storage& _storage;
    mail::Mailer& _mailer;
    const ServiceConfig& _config;
    util::Clock _clock;
    const PasswordHasher& _hasher;
    RateWindows& _windows;
    Throttle _throttle;
};

UserInfo toUserInfo(const storage::UserRow& row);
// A new account identifier: 28 letters and digits.
std::string newUid();

// The checks every password and display name pass, shared with the identity provider.
void checkPassword(const std::string& password);
void checkDisplayName(const std::string& name);
// The limits of one mail to `emailLower` asked for by `clientId`.
std::vector<WindowLimit> mailLimits(const AbuseLimits& limits, const std::string& emailLower,
                                    const std::string& clientId);
std::vector<WindowLimit> signUpLimits(const AbuseLimits& limits, const std::string& scope,
                                      const std::string& clientId);

}  // namespace backend::accounts
