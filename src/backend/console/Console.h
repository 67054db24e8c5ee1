// The operators' console behind its pages: operators and their rights, sign-in with a password and a
// second factor (TOTP), sessions, and the audit log. Every operator action, from a page or from the
// command line, runs through adminAs(), which does what Admin does and records who did what, with
// the state before and after. All state lives in storage, so any instance serves any operator.
// Thread-safe, like the service.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backend/accounts/Throttle.h"
#include "backend/storage/ConsoleRecords.h"

namespace backend {
class Admin;
struct ServiceParts;
}  // namespace backend

namespace backend::storage {
class Transaction;
}  // namespace backend::storage

namespace backend::console {

// What a role may do. Every role reads payouts, players' books, settings, health and the audit log.
enum class Right {
    DecidePayouts,    // approve, mark paid, reject: reviewers and admins
    AdjustBooks,      // adjust a balance, clear a flag: support and admins
    ChangeSettings,   // remote values: admins
    ManageOperators,  // create and disable operators: admins
};
bool isRole(const std::string& role);  // "reviewer", "support", "admin"
bool roleMay(const std::string& role, Right right);

struct Operator {
    std::string email;
    std::string role;
    std::string actor() const { return "operator:" + email; }
};

struct OperatorSession {
    std::string token;  // the cookie's value; stored only as its hash
    Operator who;
    std::int64_t expiresMillis = 0;
};

// What the set-up page shows: the secret for the authenticator app.
struct SetupView {
    std::string email;
    std::string role;
    std::string secretBase32;
    std::string otpauthUri;
};

class Console {
  public:
    explicit Console(ServiceParts& parts);
    ~Console();

    // A new operator who signs in once the one-time link's token was used (setupLifetime). Answers
    // that token. AlreadyExists when the address is an operator's; InvalidArgument for a bad
    // address or role. Recorded as done by `actor`.
    std::string createOperator(const std::string& email, const std::string& role, const std::string& actor);
    // A new set-up link for an operator (a lost authenticator or password): the password and the
    // secret are replaced when it is used, and every session ends now.
    std::string resetOperator(const std::string& email, const std::string& actor);
    void setOperatorDisabled(const std::string& email, bool disabled, const std::string& actor);
    std::vector<storage::OperatorRow> operators();

    // NotFound for an unknown, used or expired token.
    SetupView setupOf(const std::string& token);
    // Sets the password (12 characters or more) once `code` proves the authenticator holds the
    // secret; the link is then used up. Throttled like a sign-in.
    void completeSetup(const std::string& token, const std::string& password, const std::string& code,
                       const std::string& clientId);

    // Throttled as players' password guesses are (per operator and client address, with the same
    // settings); a wrong password or code is one failed guess. Unauthenticated on failure, with
    // one message whatever was wrong.
    OperatorSession signIn(const std::string& email, const std::string& password, const std::string& code,
                           const std::string& clientId);
    // The signed-in operator of a session token; nothing when unknown, expired or disabled.
    std::optional<Operator> session(const std::string& token);
    void signOut(const std::string& token);
    // The token every change in this session must carry (derived from the session's own token).
    static std::string csrfTokenOf(const std::string& sessionToken);

    // Operators' commands done as `actor` ("operator:<address>", "shell:<user>"), each change
    // recorded in the audit log with its state before and after.
    std::unique_ptr<Admin> adminAs(std::string actor);

    // An entry in a transaction of its own; recordIn adds it to the caller's, which then commits
    // the change and its entry as one.
    void record(const std::string& actor, const std::string& action, const std::string& target,
                const nlohmann::json& before, const nlohmann::json& after);
    void recordIn(storage::Transaction& tx, const std::string& actor, const std::string& action,
                  const std::string& target, const nlohmann::json& before, const nlohmann::json& after);
    // The log line of an entry once committed.
    static void logged(const std::string& actor, const std::string& action, const std::string& target);
    // Newest first, ids below `beforeId` (0: from the newest).
    std::vector<storage::AuditEntry> audit(std::int64_t beforeId, std::size_t limit);

    // Views of the pages that no admin command gives.
    // A player by address, uid or referral code: uid and address; nothing when none matches.
    std::optional<std::pair<std::string, std::string>> findPlayer(const std::string& query);
    // {"uid", "email", "displayName", "verified", "createdAt", "wallet", "code"}.
    nlohmann::json playerSummary(const std::string& uid);
    // A page of the ledger, newest first: {"entries": [...], "next"}.
    nlohmann::json ledgerPage(const std::string& uid, std::int64_t before, std::size_t limit);
    // Every payout waiting for an operator, oldest first, at most `limit` per state.
    nlohmann::json openPayouts(std::size_t limit);
    // The player's payouts as operators see them, newest first.
    nlohmann::json payoutsOf(const std::string& uid);
    // {"<kind>": {"entries", "coins"}} over the whole ledger.
    nlohmann::json ledgerSummary(const std::string& uid);
    // The player's newest draws recomputed under their revealed seeds, at most `limit` (as
    // Admin::verifyDraws, with "complete" false when older ones were left unchecked).
    nlohmann::json newestDraws(const std::string& uid, std::size_t limit);
    // Other accounts whose cashouts went to the address.
    std::vector<std::pair<std::string, std::string>> sharingDestination(const std::string& address,
                                                                        const std::string& exceptUid);
    // The account's address; empty when the account is gone.
    std::string emailOf(const std::string& uid);
    // Every environment that has stored values, plus the economy's: {"economyEnvironment",
    // "applied": {KEY: value}, "environments": {ENV: {KEY: value}}}.
    nlohmann::json remoteOverview();
    // Decisions of the last hour by kind.
    std::map<std::string, std::int64_t> lastHourDecisions();

    std::int64_t now() const;

  private:
    std::string newSetup(storage::OperatorRow& row);
    std::string sealedSecret(const std::string& emailLower, const std::string& base32);
    std::optional<std::string> secretOf(const storage::OperatorRow& row);

    ServiceParts& _p;
    accounts::Throttle _throttle;
};

}  // namespace backend::console
