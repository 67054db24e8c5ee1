// What the operators' console keeps: the operators with their rights and second factor, their
// sessions, and the audit log of every operator action. Reached through Transaction::console(), in
// the transaction of the caller, so every instance on one database sees the same operators,
// sessions and log.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace backend::storage {

struct OperatorRow {
    std::string email;       // as typed
    std::string emailLower;  // the unique key
    std::string role;        // "reviewer", "support" or "admin"
    std::string passwordHash;  // argon2id encoded; empty until the set-up link was used
    std::string totpSecret;    // the shared secret's base32 text, sealed (Console::sealedSecret)
    std::string setupTokenHash;  // SHA-256 of the one-time set-up link's token; empty once used
    std::int64_t setupExpiresMillis = 0;
    std::int64_t createdMillis = 0;
    bool disabled = false;
};

struct OperatorSessionRow {
    std::string emailLower;
    std::int64_t expiresMillis = 0;
};

// One operator action. Append-only (both engines refuse updates and deletes).
struct AuditEntry {
    std::int64_t id = 0;
    std::int64_t atMillis = 0;
    std::string actor;   // "operator:<address>" or "shell:<user>"
    std::string action;  // "adjust", "mark-paid", ...
    std::string target;  // "player:<uid>", "payout:<id>", "remote:<environment>/<key>", ...
    std::string beforeJson;
    std::string afterJson;
};

class ConsoleRecords {
  public:
    virtual ~ConsoleRecords() = default;

    // False when the lower-cased address is taken.
    virtual bool insertOperator(const OperatorRow& row) = 0;
    virtual std::optional<OperatorRow> operatorByEmail(const std::string& emailLower) = 0;
    virtual std::optional<OperatorRow> operatorBySetupToken(const std::string& tokenHash) = 0;
    // Stores every field of the operator named by row.emailLower.
    virtual void putOperator(const OperatorRow& row) = 0;
    virtual std::vector<OperatorRow> operators() = 0;  // by address
    // Records that the code of time step `step` was used; false when that step or a later one was
    // used before (a code is good once, at any instance).
    virtual bool useTotpStep(const std::string& emailLower, std::int64_t step) = 0;

    // Sessions, keyed by the hash of their token.
    virtual void insertOperatorSession(const std::string& tokenHash, const OperatorSessionRow& row) = 0;
    virtual std::optional<OperatorSessionRow> operatorSession(const std::string& tokenHash) = 0;
    virtual void deleteOperatorSession(const std::string& tokenHash) = 0;
    virtual void deleteOperatorSessionsOf(const std::string& emailLower) = 0;
    virtual void deleteOperatorSessionsExpiredBefore(std::int64_t millis) = 0;

    // Answers the entry's id.
    virtual std::int64_t appendAudit(const AuditEntry& entry) = 0;
    // Entries with ids below `beforeId` (0: from the newest), newest first.
    virtual std::vector<AuditEntry> audit(std::int64_t beforeId, std::size_t limit) = 0;

    // What the console's pages show beside the service's own views.
    virtual std::vector<std::string> remoteEnvironments() = 0;
    // Cashout decisions made since `millis` by their decision ("granted", "refused", "flagged").
    virtual std::map<std::string, std::int64_t> decisionCountsSince(std::int64_t millis) = 0;
    // The player's ledger by kind of entry: kind -> (entries, coins moved), from the ledger's index.
    virtual std::map<std::string, std::pair<std::int64_t, std::int64_t>> ledgerByKind(const std::string& uid) = 0;
};

}  // namespace backend::storage
