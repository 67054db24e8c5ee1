// The storage interface: every read and write of the service goes through one Transaction, run by
// Storage::run under one database transaction. Engine-neutral on purpose: no SQL leaves this folder,
// so another engine only needs its own Storage and Transaction.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "backend/Types.h"

namespace backend {
struct ServiceConfig;
}

namespace backend::storage {

class PlayerRecords;
class ConsoleRecords;

struct UserRow {
    std::string uid;
    std::string email;       // as typed
    std::string emailLower;  // the unique key
    std::string displayName;
    std::string passwordHash;  // argon2id encoded; empty for accounts made by ID-token sign-in
    bool emailVerified = false;
    std::int64_t createdAtMillis = 0;
};

struct SessionRow {
    std::string uid;
    std::int64_t expiresAtMillis = 0;
};

struct VerificationRow {
    std::string uid;
    std::string email;  // the address the link was sent to
    std::int64_t expiresAtMillis = 0;
    bool used = false;
};

struct ProviderAccountRow {
    std::string subject;
    std::string email;
    std::string emailLower;
    std::string displayName;
    std::string passwordHash;
    bool emailVerified = false;
    // 0 for accounts made before addresses were checked: those are kept, never swept.
    std::int64_t createdAtMillis = 0;
};

// A password reset link, keyed by the hash of its token.
struct PasswordResetRow {
    std::string uid;
    std::int64_t expiresAtMillis = 0;
    bool used = false;
};

// A fixed-window counter (sign-ups per client, mails per address, ...).
struct RateWindowRow {
    int count = 0;
    std::int64_t windowStartMillis = 0;
};

// What one account keeps in the tree: the bytes (paths and values) and the number of the scalars it
// wrote, and the keys it was issued.
struct TreeUsage {
    std::int64_t bytes = 0;
    std::int64_t leaves = 0;
    std::int64_t issuedKeys = 0;
};

// Failed sign-ins of one key (an address, a client), kept in the database so that every server
// instance counts the same failures.
struct SignInFailureRow {
    int failures = 0;
    std::int64_t lastFailureMillis = 0;
};

// One scalar of the JSON tree: its full path and its value as JSON text.
struct LeafRow {
    std::string path;
    std::string valueJson;
};

// A player's coins and counters as the server keeps them. `balance` moves only with a ledger entry
// (the databases refuse anything else); the rest moves with the entry's cause.
struct WalletRow {
    std::string uid;
    std::int64_t balance = 0;
    std::int64_t adsWatched = 0;  // ads completed since the last granted cashout (from tokens)
    std::int64_t adsTotal = 0;    // ads completed ever
    std::int64_t coinsFromPoll = 0;
    std::int64_t earnedFromRef = 0;
    std::int64_t highLowWinnings = 0;
    std::int64_t spentOnPowerups = 0;
    std::int64_t earnedForRef = 0;        // the base of the referrer's next share
    std::int64_t multiplierMilli = 1000;  // the bought multiplier x 1000
    std::int64_t multiplierEndsMillis = 0;
    bool flagged = false;      // "ch": kept until an operator clears it
    std::string referrerUid;   // set once, by an accepted referral code
    std::int64_t version = 0;  // moved on by every change of the row; read only
};

// One coin movement. Append-only; `balanceAfter` is the balance once it applied.
struct LedgerEntry {
    std::int64_t id = 0;
    std::string uid;
    std::int64_t atMillis = 0;
    std::string kind;
    std::int64_t amount = 0;
    std::int64_t multiplierMilli = 1000;
    std::string reference;  // what caused it: "ad:<id>", "draw:<id>", "decision:<id>", ...
    std::int64_t balanceAfter = 0;
};

// A one-time permission the server handed out: an ad or survey it served, a completion token.
struct GrantRow {
    std::string id;  // for secrets, the hash of the secret
    std::string uid;
    std::string kind;
    std::int64_t createdMillis = 0;
    std::int64_t readyMillis = 0;  // not usable before
    std::int64_t usedMillis = 0;   // 0 while unused
    std::int64_t value = 0;        // e.g. a survey's reward
    std::string reference;         // e.g. the served ad a token was made for
};

class Transaction {
  public:
    virtual ~Transaction() = default;

    // From here on, a failure of any write nested in this transaction's call fails the whole call
    // (its caller catches none to go on), so an engine may run them without savepoints of their
    // own; one that fails and is caught all the same has the call refused.
    virtual void failsWhole() {}

    // Accounts. insertUser answers false when the lower-cased address is taken.
    virtual bool insertUser(const UserRow& user) = 0;
    virtual std::optional<UserRow> userByEmail(const std::string& emailLower) = 0;
    virtual std::optional<UserRow> userById(const std::string& uid) = 0;
    virtual void setDisplayName(const std::string& uid, const std::string& displayName) = 0;
    virtual void setEmailVerified(const std::string& uid, bool verified) = 0;
    virtual void setPasswordHash(const std::string& uid, const std::string& hash) = 0;
    // Deletes the account with its sessions, links and linked identities (not its tree data).
    virtual void deleteUser(const std::string& uid) = 0;
    // Accounts never verified and created before `millis`, at most `limit`.
    virtual std::vector<std::string> unverifiedUsersCreatedBefore(std::int64_t millis, std::size_t limit) = 0;

    // Accounts of other identity providers linked to ours.
    virtual std::optional<std::string> uidForIdentity(const std::string& issuer,
                                                      const std::string& subject) = 0;
    virtual void linkIdentity(const std::string& issuer, const std::string& subject,
                              const std::string& uid) = 0;

    // Sessions, keyed by the hash of their token.
    virtual void insertSession(const std::string& tokenHash, const std::string& uid,
                               std::int64_t expiresAtMillis) = 0;
    virtual std::optional<SessionRow> session(const std::string& tokenHash) = 0;
    // The session and its account in one look-up; nothing when either is missing. Every request
    // of a signed-in player asks, so an engine may answer it with one query.
    virtual std::optional<std::pair<SessionRow, UserRow>> sessionUser(const std::string& tokenHash) {
        auto s = session(tokenHash);
        if (!s)
            return std::nullopt;
        auto user = userById(s->uid);
        if (!user)
            return std::nullopt;
        return std::pair{std::move(*s), std::move(*user)};
    }
    virtual void deleteExpiredSessions(std::int64_t nowMillis) = 0;
    virtual void deleteSession(const std::string& tokenHash) = 0;
    // Every session of `uid` but the one of `keepTokenHash` (empty: every one).
    virtual void deleteSessionsOf(const std::string& uid, const std::string& keepTokenHash) = 0;
    // Keeps the `keep` sessions of `uid` that expire last.
    virtual void trimSessions(const std::string& uid, std::size_t keep) = 0;

    // Verification links, keyed by the hash of their token.
    virtual void insertVerification(const std::string& tokenHash, const VerificationRow& row) = 0;
    virtual std::optional<VerificationRow> verification(const std::string& tokenHash) = 0;
    virtual void markVerificationUsed(const std::string& tokenHash) = 0;
    virtual void deleteVerificationsExpiredBefore(std::int64_t millis) = 0;

    // Password reset links, keyed by the hash of their token.
    virtual void insertPasswordReset(const std::string& tokenHash, const PasswordResetRow& row) = 0;
    virtual std::optional<PasswordResetRow> passwordReset(const std::string& tokenHash) = 0;
    virtual void deletePasswordResetsOf(const std::string& uid) = 0;
    virtual void deletePasswordResetsExpiredBefore(std::int64_t millis) = 0;

    // The identity provider's own accounts. insertProviderAccount answers false for a taken address.
    virtual bool insertProviderAccount(const ProviderAccountRow& account) = 0;
    virtual std::optional<ProviderAccountRow> providerAccount(const std::string& emailLower) = 0;
    virtual void setProviderEmailVerified(const std::string& subject) = 0;
    virtual void deleteProviderAccount(const std::string& subject) = 0;  // with its verification links
    // Accounts never verified and created before `millis` (not those made before checks began).
    virtual std::vector<std::string> unverifiedProviderAccountsCreatedBefore(std::int64_t millis,
                                                                             std::size_t limit) = 0;
    // The provider's verification links: `row.uid` holds the provider account's subject.
    virtual void insertProviderVerification(const std::string& tokenHash, const VerificationRow& row) = 0;
    virtual std::optional<VerificationRow> providerVerification(const std::string& tokenHash) = 0;
    virtual void markProviderVerificationUsed(const std::string& tokenHash) = 0;

    // The JSON tree as one row per scalar. `path` is canonical ("a/b", "" for the root).
    virtual std::vector<LeafRow> leaves(const std::string& path) = 0;  // the leaf at path and all below
    virtual bool hasLeaves(const std::string& path) = 0;
    virtual void deleteLeaves(const std::string& path) = 0;  // the leaf at path and all below
    virtual void deleteLeaf(const std::string& path) = 0;    // exactly that path
    virtual void deleteBelow(const std::string& path) = 0;   // all below path, not path itself
    // `author` is the account that wrote the value ("" for operators); it is what the value counts
    // against in the account's tree quota.
    virtual void putLeaf(const std::string& path, const std::string& valueJson,
                         const std::string& author) = 0;
    void putLeaf(const std::string& path, const std::string& valueJson) { putLeaf(path, valueJson, {}); }
    // Gives the leaf at `path` a new value if it is there and `author`'s; false (and nothing
    // changed) otherwise.
    virtual bool rewriteLeaf(const std::string& path, const std::string& valueJson,
                             const std::string& author) = 0;
    virtual TreeUsage treeUsage(const std::string& uid) = 0;
    virtual std::optional<std::string> nodeOwner(const std::string& path) = 0;
    virtual void setNodeOwner(const std::string& path, const std::string& uid) = 0;
    virtual void clearNodeOwner(const std::string& path) = 0;
    // Records an issued child key; false when it was issued before (by any process).
    virtual bool reserveKey(const std::string& parentPath, const std::string& key,
                            const std::string& uid) = 0;
    bool reserveKey(const std::string& parentPath, const std::string& key) {
        return reserveKey(parentPath, key, {});
    }

    // Remote configuration.
    virtual std::map<std::string, std::int64_t> remoteValues(const std::string& environmentId) = 0;
    virtual void setRemoteValue(const std::string& environmentId, const std::string& key,
                                std::int64_t value) = 0;

    // The coins: wallets, the ledger, operation replies and one-time grants.
    // The wallet of `uid`, created empty on first use (in a write transaction).
    virtual WalletRow wallet(const std::string& uid) = 0;
    // Stores every field but the balance, which only entries move.
    virtual void putWallet(const WalletRow& wallet) = 0;
    // Appends the entry, moving the wallet's balance by its amount; answers it with balanceAfter
    // filled in, and its id (0 inside a PlayerCallScope, where the engine may write it with the commit).
    virtual LedgerEntry appendEntry(const LedgerEntry& entry) = 0;
    // The same, for a wallet read as `from` in this transaction and not changed since: an engine
    // may start from its balance instead of reading it again (the entry is still refused when
    // that is not the stored balance).
    virtual LedgerEntry appendEntry(const LedgerEntry& entry, const WalletRow& from) {
        (void)from;
        return appendEntry(entry);
    }
    virtual std::vector<LedgerEntry> entries(const std::string& uid) = 0;  // oldest first
    // The first reply to the caller's operation id, and the name of the call that made it.
    virtual std::optional<std::pair<std::string, std::string>> operation(const std::string& uid,
                                                                         const std::string& opId) = 0;
    virtual void putOperation(const std::string& uid, const std::string& opId, const std::string& name,
                              const std::string& replyJson, std::int64_t atMillis) = 0;
    virtual void insertGrant(const GrantRow& grant) = 0;
    virtual std::optional<GrantRow> grant(const std::string& id) = 0;
    // The unused grants of a kind handed to `uid`, oldest first.
    virtual std::vector<GrantRow> openGrants(const std::string& uid, const std::string& kind) = 0;
    // Marks the grant used; false when it was used already.
    virtual bool useGrant(const std::string& id, std::int64_t usedMillis) = 0;

    // Cashout decisions. insertCashoutDecision answers the decision's id.
    virtual std::int64_t insertCashoutDecision(const CashoutDecision& decision) = 0;
    virtual std::vector<CashoutDecision> cashoutDecisions(std::size_t limit) = 0;
    virtual std::optional<std::int64_t> lastGrantedCashoutMillis(const std::string& uid) = 0;
    // The caller's decision of an operation id, if one was made.
    virtual std::optional<CashoutDecision> cashoutDecisionByOperation(const std::string& uid,
                                                                      const std::string& opId) = 0;
    // The app's own "Withdraw" write confirms the caller's oldest granted, unconfirmed decision of
    // `coins` coins; false when there is none (nothing to confirm, or confirmed before).
    virtual bool confirmWithdrawRecord(const std::string& uid, std::int64_t coins) = 0;

    // Sign-in throttling.
    virtual std::optional<SignInFailureRow> signInFailures(const std::string& key) = 0;
    virtual void putSignInFailures(const std::string& key, const SignInFailureRow& row) = 0;
    virtual void deleteSignInFailures(const std::string& key) = 0;
    virtual void deleteSignInFailuresBefore(std::int64_t millis) = 0;  // last failure before millis

    // Fixed-window counters.
    virtual std::optional<RateWindowRow> rateWindow(const std::string& key) = 0;
    virtual void putRateWindow(const std::string& key, const RateWindowRow& row) = 0;
    virtual void deleteRateWindowsBefore(std::int64_t millis) = 0;  // windows started before millis

    // Named service settings (the salt, ...).
    virtual std::optional<std::string> setting(const std::string& name) = 0;
    virtual void setSetting(const std::string& name, const std::string& value) = 0;

    // Players' own books, payouts, draws and erasure (PlayerRecords.h).
    virtual PlayerRecords& records() = 0;
    // The operators' console: operators, their sessions, the audit log (ConsoleRecords.h).
    virtual ConsoleRecords& console() = 0;
};

enum class TxMode { Read, Write };

// The message of ServiceError(StorageFull), which every engine throws when a write finds its disk
// (or quota) full. Such a write changed nothing; reads go on, and writes are accepted again once
// there is room, without a restart.
extern const char* const storageFullMessage;

// While one lives on a thread, Storage::write on that thread throws std::logic_error: the code
// that runs under it has promised to only read (it may run where a commit's wait would hold up
// other clients). Nests.
class ReadOnlyScope {
  public:
    ReadOnlyScope() { ++depth(); }
    ~ReadOnlyScope() { --depth(); }
    ReadOnlyScope(const ReadOnlyScope&) = delete;
    ReadOnlyScope& operator=(const ReadOnlyScope&) = delete;
    static bool active() { return depth() > 0; }

  private:
    static int& depth() {
        thread_local int d = 0;
        return d;
    }
};

// While one lives on a thread, a write transaction begun there (not one joined) is one signed-in
// player's call: its first read is the session check, and what it touches afterwards should be
// that player's own rows (wallet, ledger, operation replies, grants, seeds and draws). An engine
// may then hold that player's lock from the session check on instead of a stricter isolation, and
// must run the transaction again in its usual way as soon as the body does anything else. Nests.
class PlayerCallScope {
  public:
    PlayerCallScope() { ++depth(); }
    ~PlayerCallScope() { --depth(); }
    PlayerCallScope(const PlayerCallScope&) = delete;
    PlayerCallScope& operator=(const PlayerCallScope&) = delete;
    static bool active() { return depth() > 0; }

  private:
    static int& depth() {
        thread_local int d = 0;
        return d;
    }
};

class Storage {
  public:
    virtual ~Storage() = default;

    // Runs `body` inside one transaction: committed (durably, for writes) when it returns, rolled
    // back when it throws, and the exception passed on. Write transactions are serialisable; an
    // engine may roll one back on a conflict with another writer and run `body` again, so a body
    // keeps no state of its own from one run to the next.
    virtual void run(TxMode mode, const std::function<void(Transaction&)>& body) = 0;

    // Nothing when storage answers a trivial query; otherwise what failed. Never throws.
    virtual std::optional<std::string> readiness();

    // The database server's own clock (milliseconds since the epoch) where several servers share
    // the database, so that they agree on time (StorageClock.h); nothing where the database is a
    // local file. Throws what run() throws when the database cannot be reached.
    virtual std::optional<std::int64_t> databaseClockMillis() { return std::nullopt; }

    // A read transaction only touches local files and never waits for another process or the
    // network (nor for a connection of its own pool), so a caller may run reads where blocking
    // would hold up others, such as the server's I/O threads.
    virtual bool readsStayLocal() const { return false; }

    // Whether writeInBackground is offered: a caller may then hand a write over and go on, instead
    // of holding a thread until the commit.
    virtual bool writesInBackground() const { return false; }
    // Runs `body` in a write transaction as write() does, without waiting for it: `done` is called
    // once it is committed (with nothing) or has failed (with the exception), on the storage's
    // own thread, so it must only hand the outcome on. Only where writesInBackground().
    virtual void writeInBackground(std::function<void(Transaction&)> body,
                                   std::function<void(std::exception_ptr)> done);

    template <class F>
    auto read(F&& body) {
        return runReturning(TxMode::Read, std::forward<F>(body));
    }
    template <class F>
    auto write(F&& body) {
        refuseWriteWhileReadOnly();
        return runReturning(TxMode::Write, std::forward<F>(body));
    }

  private:
    static void refuseWriteWhileReadOnly();

    template <class F>
    auto runReturning(TxMode mode, F&& body) {
        using R = std::invoke_result_t<F&, Transaction&>;
        if constexpr (std::is_void_v<R>) {
            run(mode, [&](Transaction& tx) { body(tx); });
        } else {
            std::optional<R> result;
            run(mode, [&](Transaction& tx) { result.emplace(body(tx)); });
            return std::move(*result);
        }
    }
};

// SQLite in WAL mode with synchronous=FULL at `file`; the schema is created or migrated on open.
std::unique_ptr<Storage> openSqliteStorage(const std::string& file, int connections);

// PostgreSQL at a postgresql:// connection URI, with a pool of `connections` sessions; the schema is
// created or migrated on open.
std::unique_ptr<Storage> openPostgresStorage(const std::string& url, int connections);

// The SQLite file the configuration names, or nothing when it names PostgreSQL. Throws
// ServiceError(InvalidArgument) for a databaseUrl of neither kind.
std::optional<std::filesystem::path> sqliteFileOf(const ServiceConfig& config);

// The storage the configuration names: databaseUrl "" or "sqlite:<file>" opens SQLite,
// "postgresql://..." (or "postgres://...") opens PostgreSQL.
std::unique_ptr<Storage> openStorage(const ServiceConfig& config);

}  // namespace backend::storage
