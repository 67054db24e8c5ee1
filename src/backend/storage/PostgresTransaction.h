// The storage interface's statements in PostgreSQL, run on one session inside a transaction that
// PostgresStorage opened.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "backend/storage/ConsoleRecords.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/storage/PostgresPlayerRecords.h"
#include "backend/storage/Storage.h"

namespace backend::storage {

// A name is enough here because the class below keeps just a reference; code that calls into the
// connection has to include its full definition.
class PostgresConnection;

class PostgresTransaction final : public Transaction {
  public:
    // `onePlayer`: the transaction of one player's call (PlayerCallScope), begun READ COMMITTED.
    // Its first statement must be the session check, which locks the session's wallet row; from
    // then on only that player's wallet, ledger, operations, grants, seeds and draws may be touched
    // (anything else throws PostgresOutsidePlayer, and the storage runs the call again
    // SERIALIZABLE). Under the lock the outcome of its writes is known beforehand, so they go out
    // with the COMMIT; a row that moved all the same (an expired row swept, a seed rotated) fails the
    // statement with SQLSTATE RW001 on the server, which rolls the transaction back.
    explicit PostgresTransaction(PostgresConnection& db, bool onePlayer = false)
        : _db(db), _onePlayer(onePlayer) {}
    // One-player mode: sends, ahead of the COMMIT, the check that the wallet row ends as this
    // transaction expects it (the versions in its replies are the ones committed), and that the
    // operation ids it took as unused without storing a reply for are.
    void finishOnePlayer();
    // One-player mode, after the body threw: whether an operation id it took as unused was used
    // after all (then the call must run again the usual way, to answer that id's first reply).
    bool assumedOperationWasUsed();

    bool insertUser(const UserRow& user) override;
    // An empty optional stands for an address without a user. The parameter is a plain string, so
    // the type does not enforce lower case; its name leaves that to the caller.
    std::optional<UserRow> userByEmail(const std::string& emailLower) override;
    std::optional<UserRow> userById(const std::string& uid) override;
    void setDisplayName(const std::string& uid, const std::string& displayName) override;
    void setEmailVerified(const std::string& uid, bool verified) override;
    void setPasswordHash(const std::string& uid, const std::string& hash) override;
    void deleteUser(const std::string& uid) override;
    // `limit` bounds the result of one call, so a caller with more rows to handle has to deal with
    // one batch and ask again.
    std::vector<std::string> unverifiedUsersCreatedBefore(std::int64_t millis, std::size_t limit) override;

    std::optional<std::string> uidForIdentity(const std::string& issuer, const std::string& subject) override;
    void linkIdentity(const std::string& issuer, const std::string& subject, const std::string& uid) override;

    void insertSession(const std::string& tokenHash, const std::string& uid,
                       std::int64_t expiresAtMillis) override;
    std::optional<SessionRow> session(const std::string& tokenHash) override;
    // One optional wraps both rows, so the caller gets the session and its user together or gets
    // nothing, and needs no second lookup through userById.
    std::optional<std::pair<SessionRow, UserRow>> sessionUser(const std::string& tokenHash) override;
    void deleteExpiredSessions(std::int64_t nowMillis) override;
    void deleteSession(const std::string& tokenHash) override;
    void deleteSessionsOf(const std::string& uid, const std::string& keepTokenHash) override;
    void trimSessions(const std::string& uid, std::size_t keep) override;

    void insertVerification(const std::string& tokenHash, const VerificationRow& row) override;
    std::optional<VerificationRow> verification(const std::string& tokenHash) override;
    void markVerificationUsed(const std::string& tokenHash) override;
    void deleteVerificationsExpiredBefore(std::int64_t millis) override;

    void insertPasswordReset(const std::string& tokenHash, const PasswordResetRow& row) override;
    std::optional<PasswordResetRow> passwordReset(const std::string& tokenHash) override;
    void deletePasswordResetsOf(const std::string& uid) override;
    void deletePasswordResetsExpiredBefore(std::int64_t millis) override;

    bool insertProviderAccount(const ProviderAccountRow& account) override;
    std::optional<ProviderAccountRow> providerAccount(const std::string& emailLower) override;
    void setProviderEmailVerified(const std::string& subject) override;
    void deleteProviderAccount(const std::string& subject) override;
    std::vector<std::string> unverifiedProviderAccountsCreatedBefore(std::int64_t millis,
                                                                     std::size_t limit) override;
    void insertProviderVerification(const std::string& tokenHash, const VerificationRow& row) override;
    std::optional<VerificationRow> providerVerification(const std::string& tokenHash) override;
    void markProviderVerificationUsed(const std::string& tokenHash) override;

    std::vector<LeafRow> leaves(const std::string& path) override;
    bool hasLeaves(const std::string& path) override;
    void deleteLeaves(const std::string& path) override;
    void deleteLeaf(const std::string& path) override;
    void deleteBelow(const std::string& path) override;
    // An override hides the base's other overloads of the same name for calls made through this
    // type. The using-declaration after rewriteLeaf makes them visible again, so it must stay
    // while the base has such overloads.
    void putLeaf(const std::string& path, const std::string& valueJson, const std::string& author) override;
    bool rewriteLeaf(const std::string& path, const std::string& valueJson,
                     const std::string& author) override;
    using Transaction::putLeaf;
    TreeUsage treeUsage(const std::string& uid) override;
    std::optional<std::string> nodeOwner(const std::string& path) override;
    void setNodeOwner(const std::string& path, const std::string& uid) override;
    void clearNodeOwner(const std::string& path) override;
    // Hides the base's overloads just as putLeaf does, hence the using-declaration that follows.
    bool reserveKey(const std::string& parentPath, const std::string& key, const std::string& uid) override;
    using Transaction::reserveKey;

    // The map holds one value per key and iterates in key order, whatever order the rows arrive
    // in.
    std::map<std::string, std::int64_t> remoteValues(const std::string& environmentId) override;
    void setRemoteValue(const std::string& environmentId, const std::string& key,
                        std::int64_t value) override;

    // The row comes back by value and not as an optional, so the result type has no separate
    // answer for a uid without a stored wallet.
    WalletRow wallet(const std::string& uid) override;
    void putWallet(const WalletRow& wallet) override;
    // The argument is const, so whatever is settled while storing the entry can reach the caller
    // only through the returned one.
    LedgerEntry appendEntry(const LedgerEntry& entry) override;
    std::vector<LedgerEntry> entries(const std::string& uid) override;
    std::optional<std::pair<std::string, std::string>> operation(const std::string& uid,
                                                                 const std::string& opId) override;
    void putOperation(const std::string& uid, const std::string& opId, const std::string& name,
                      const std::string& replyJson, std::int64_t atMillis) override;
    void insertGrant(const GrantRow& grant) override;
    std::optional<GrantRow> grant(const std::string& id) override;
    std::vector<GrantRow> openGrants(const std::string& uid, const std::string& kind) override;
    // Unlike the void setters this reports an outcome, which the caller has to look at before
    // acting on the grant.
    bool useGrant(const std::string& id, std::int64_t usedMillis) override;

    std::int64_t insertCashoutDecision(const CashoutDecision& decision) override;
    std::optional<CashoutDecision> cashoutDecisionByOperation(const std::string& uid,
                                                              const std::string& opId) override;
    bool confirmWithdrawRecord(const std::string& uid, std::int64_t coins) override;
    std::vector<CashoutDecision> cashoutDecisions(std::size_t limit) override;
    // The optional keeps "none" apart from a time of 0, which is an ordinary value of the integer.
    std::optional<std::int64_t> lastGrantedCashoutMillis(const std::string& uid) override;

    std::optional<SignInFailureRow> signInFailures(const std::string& key) override;
    void putSignInFailures(const std::string& key, const SignInFailureRow& row) override;
    void deleteSignInFailures(const std::string& key) override;
    void deleteSignInFailuresBefore(std::int64_t millis) override;

    std::optional<RateWindowRow> rateWindow(const std::string& key) override;
    void putRateWindow(const std::string& key, const RateWindowRow& row) override;
    void deleteRateWindowsBefore(std::int64_t millis) override;

    // A missing setting and one stored as empty text are different answers, which a bare string
    // could not express.
    std::optional<std::string> setting(const std::string& name) override;
    void setSetting(const std::string& name, const std::string& value) override;

    PlayerRecords& records() override;
    ConsoleRecords& console() override;

  private:
    // One-player mode: throws PostgresOutsidePlayer unless `uid` is the locked player's.
    void ownRow(const std::string& uid);

    PostgresConnection& _db;
    const bool _onePlayer;
    PostgresPlayer _player;     // one-player mode: the locked player, once the session is checked
    WalletRow _wallet;          // one-player mode: the player's wallet as this transaction leaves it
    bool _walletMoved = false;  // one-player mode: written here
    std::map<std::string, GrantRow> _grants;  // one-player mode: grants read or written here
    // One-player mode: operation ids answered as unused without a look: the reply's INSERT fails
    // (and the call runs again the usual way) if one was used, and one never stored is checked.
    std::set<std::string> _assumedNew;
    std::unique_ptr<PlayerRecords> _records;
    std::unique_ptr<ConsoleRecords> _console;
};

}  // namespace backend::storage
