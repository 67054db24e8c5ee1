// SQLite storage: a pool of connections to one database file in WAL mode for the readers, which
// run in parallel (a reader waits for a connection only when 64 read at once: below that the pool
// opens one more instead), and one more connection for the writer thread, which runs the writes one
// after another and commits those that queue up together (SqliteWriter.h). Across processes,
// writers are serialised by SQLite's lock.
#include <sqlite3.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <vector>

#include "backend/ServiceError.h"
#include "backend/storage/SqliteConsoleRecords.h"
#include "backend/storage/SqliteDb.h"
#include "backend/storage/SqlitePlayerRecords.h"
#include "backend/storage/SqliteSchema.h"
#include "backend/storage/SqliteSessionMemory.h"
#include "backend/storage/SqliteWriter.h"
#include "backend/storage/Storage.h"

namespace backend::storage {

namespace {

// Upper bound of a path prefix range: "a/" <= p < "a0" holds exactly the paths below "a".
std::string belowLow(const std::string& path) {
    return path + "/";
}
// The character "0" directly follows "/" in ASCII, so for "a" the range takes in "a/b" and "a/z/9"
// but leaves out "a", "a-b" and "ab".
std::string belowHigh(const std::string& path) {
    return path + "0";
}

// The kinds of grant looked up by their holder, each with a partial index of its open grants
// (grants_open_shares, _ads, _surveys, _offers). The kind is spelt out in the SQL: only then may
// SQLite use the index.
#define REWARDS_OPEN_GRANTS(kind)                                    \
    "SELECT id, created_ms, ready_ms, value, reference FROM grants " \
    "WHERE uid = ?1 AND kind = '" kind "' AND used_ms = 0 ORDER BY created_ms, id"
// Pairs a grant kind with its complete query, so openGrants can pick a statement by name without
// ever building SQL from its argument.
struct IndexedOpenGrants {
    std::string_view kind;
    const char* sql;
};
// A kind has to be listed here before openGrants accepts it, and it needs a partial index of its
// own to be fast. The macro joins string literals at compile time, so the kind must be a literal.
constexpr IndexedOpenGrants indexedOpenGrantKinds[] = {
    {"referral-share", REWARDS_OPEN_GRANTS("referral-share")},
    {"ad-served", REWARDS_OPEN_GRANTS("ad-served")},
    {"survey-served", REWARDS_OPEN_GRANTS("survey-served")},
    {"survey-offer", REWARDS_OPEN_GRANTS("survey-offer")},
};
#undef REWARDS_OPEN_GRANTS

class SqliteTransaction;

// The writer's transaction on the writer thread while one of its operations runs: a read or write
// that operation asks the storage for joins it (a write in a savepoint of its own) instead of queueing
// behind it, which would never end. So a whole call may be handed to the writer.
// A call handed to the writer that fails whole when any of its writes fails
// (Transaction::failsWhole): its writes then need no savepoint of their own, and one that fails
// spoils the call, which is refused even if it went on.
struct WriterScope {
    // Null when no writer operation is running on this thread; SqliteStorage::run tests this to
    // choose its route.
    SqliteTransaction* tx = nullptr;
    SqliteConnection* db = nullptr;
    // Set by failsWhole; from then on nested writes run without savepoints.
    bool whole = false;
    // Set when a nested write throws while `whole` is on. It stays set even if the operation
    // catches the exception, which is how writeInBackground learns of it afterwards.
    bool spoiled = false;
};
// One per thread, so reader threads see a null tx while the writer is busy and keep to their own
// connections.
thread_local WriterScope writerScope;

// Carries out the storage operations as SQL on one connection. It neither begins nor ends a
// transaction: whoever creates it has to have one open and to commit or roll back afterwards.
// Methods that return bool mostly take the answer from the connection's count of changed rows,
// which has to be read before another statement changes it.
class SqliteTransaction final : public Transaction {
  public:
    // `sessions`: the writer's memory of sessions, for its own transactions only.
    explicit SqliteTransaction(SqliteConnection& db, SqliteSessionMemory* sessions = nullptr)
        : _db(db), _sessions(sessions) {}
    using Transaction::putLeaf;
    using Transaction::reserveKey;

    // Has an effect only on the transaction the writer is running at the moment; on a reader's
    // transaction, which is not in writerScope, it does nothing.
    void failsWhole() override {
        if (writerScope.tx == this)
            writerScope.whole = true;
    }

    // Returns false when the lower-cased address is already taken: the insert then does nothing
    // and the change count is 0. The conflict clause names email_lower alone, so a clash on
    // another unique column is not passed over this way.
    bool insertUser(const UserRow& u) override {
        auto stmt = _db.prepare(
            "INSERT INTO users(uid, email, email_lower, display_name, password_hash, email_verified, "
            "created_at_ms) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(email_lower) DO NOTHING");
        stmt.bind(1, u.uid)
            .bind(2, u.email)
            .bind(3, u.emailLower)
            .bind(4, u.displayName)
            .bind(5, u.passwordHash)
            .bind(6, std::int64_t{u.emailVerified})
            .bind(7, u.createdAtMillis)
            .run();
        return _db.changes() == 1;
    }

    std::optional<UserRow> userByEmail(const std::string& emailLower) override {
        auto stmt = _db.prepare(
            "SELECT uid, email, email_lower, display_name, password_hash, email_verified, created_at_ms "
            "FROM users WHERE email_lower = ?1");
        stmt.bind(1, emailLower);
        return readUser(stmt);
    }

    std::optional<UserRow> userById(const std::string& uid) override {
        auto stmt = _db.prepare(
            "SELECT uid, email, email_lower, display_name, password_hash, email_verified, created_at_ms "
            "FROM users WHERE uid = ?1");
        stmt.bind(1, uid);
        return readUser(stmt);
    }

    void setDisplayName(const std::string& uid, const std::string& displayName) override {
        _db.prepare("UPDATE users SET display_name = ?2 WHERE uid = ?1")
            .bind(1, uid)
            .bind(2, displayName)
            .run();
    }

    void setEmailVerified(const std::string& uid, bool verified) override {
        _db.prepare("UPDATE users SET email_verified = ?2 WHERE uid = ?1")
            .bind(1, uid)
            .bind(2, std::int64_t{verified})
            .run();
    }

    void setPasswordHash(const std::string& uid, const std::string& hash) override {
        _db.prepare("UPDATE users SET password_hash = ?2 WHERE uid = ?1").bind(1, uid).bind(2, hash).run();
    }

    // Removes the rows that refer to the account before the account itself, so no step leaves them
    // pointing at a user already gone. The statements share the caller's transaction, so they take
    // effect together. Wallet, ledger, grants and cashout decisions are not touched by these
    // statements.
    void deleteUser(const std::string& uid) override {
        for (const char* sql :
             {"DELETE FROM sessions WHERE uid = ?1", "DELETE FROM verifications WHERE uid = ?1",
              "DELETE FROM password_resets WHERE uid = ?1", "DELETE FROM linked_identities WHERE uid = ?1",
              "DELETE FROM account_origins WHERE uid = ?1", "DELETE FROM users WHERE uid = ?1"})
            _db.prepare(sql).bind(1, uid).run();
    }

    // Oldest first, so repeated calls with a small limit work through a backlog in order, provided
    // the caller deals with the returned accounts in between. An account created exactly at
    // `millis` is not included.
    std::vector<std::string> unverifiedUsersCreatedBefore(std::int64_t millis, std::size_t limit) override {
        auto stmt = _db.prepare(
            "SELECT uid FROM users WHERE email_verified = 0 AND created_at_ms < ?1 ORDER BY created_at_ms "
            "LIMIT ?2");
        stmt.bind(1, millis).bind(2, static_cast<std::int64_t>(limit));
        std::vector<std::string> out;
        while (stmt.step())
            out.push_back(stmt.text(0));
        return out;
    }

    std::optional<std::string> uidForIdentity(const std::string& issuer,
                                              const std::string& subject) override {
        auto stmt = _db.prepare("SELECT uid FROM linked_identities WHERE issuer = ?1 AND subject = ?2");
        stmt.bind(1, issuer).bind(2, subject);
        if (!stmt.step())
            return std::nullopt;
        return stmt.text(0);
    }

    // A plain insert without a conflict clause: an existing link is not silently moved to another
    // account.
    void linkIdentity(const std::string& issuer, const std::string& subject,
                      const std::string& uid) override {
        _db.prepare("INSERT INTO linked_identities(issuer, subject, uid) VALUES(?1, ?2, ?3)")
            .bind(1, issuer)
            .bind(2, subject)
            .bind(3, uid)
            .run();
    }

    // Kept a plain insert on purpose of the session memory: SQLite's update hook is not told of
    // rows that a REPLACE conflict clause deletes, so an INSERT OR REPLACE here could leave a
    // replaced session remembered.
    void insertSession(const std::string& tokenHash, const std::string& uid,
                       std::int64_t expiresAtMillis) override {
        _db.prepare("INSERT INTO sessions(token_hash, uid, expires_at_ms) VALUES(?1, ?2, ?3)")
            .bind(1, tokenHash)
            .bind(2, uid)
            .bind(3, expiresAtMillis)
            .run();
    }

    // Returns the row whether or not it has expired; the caller has to compare expiresAtMillis
    // with the time.
    std::optional<SessionRow> session(const std::string& tokenHash) override {
        auto stmt = _db.prepare("SELECT uid, expires_at_ms FROM sessions WHERE token_hash = ?1");
        stmt.bind(1, tokenHash);
        if (!stmt.step())
            return std::nullopt;
        return SessionRow{stmt.text(0), stmt.integer(1)};
    }

    // Finds a session and its account in one step. On the writer the memory is asked first and
    // filled after a miss; readers have no memory and run the join each time. Expiry is not
    // checked on either path, so a remembered session can be returned after its time.
    std::optional<std::pair<SessionRow, UserRow>> sessionUser(const std::string& tokenHash) override {
        if (_sessions) {
            if (auto known = _sessions->find(tokenHash))
                return known;
        }
        // The first seven columns are in the order readUser expects; the expiry and the two rowids
        // come after them as columns 7 to 9. Inserting a column among the first seven would shift
        // all the reads below.
        auto stmt = _db.prepare(
            "SELECT u.uid, u.email, u.email_lower, u.display_name, u.password_hash, u.email_verified, "
            "u.created_at_ms, s.expires_at_ms, s.rowid, u.rowid FROM sessions s JOIN users u ON u.uid = "
            "s.uid "
            "WHERE s.token_hash = ?1");
        stmt.bind(1, tokenHash);
        auto user = readUser(stmt);
        // Also the outcome for a session whose account row is missing, since the join is an inner
        // one. A miss is not remembered, so an unknown hash is looked up again each time.
        if (!user)
            return std::nullopt;
        // The uid is copied before the account is moved: braces evaluate from left to right, and
        // std::move by itself moves nothing until the pair is constructed. The statement still
        // stands on its row, so column 7 can be read here.
        std::pair found{SessionRow{user->uid, stmt.integer(7)}, std::move(*user)};
        if (_sessions)
            _sessions->remember(tokenHash, found, stmt.integer(8), stmt.integer(9));
        return found;
    }

    // A session that expires exactly at nowMillis goes too, whereas the sweeps of verifications
    // and password resets below spare a row that expires exactly at their cutoff.
    void deleteExpiredSessions(std::int64_t nowMillis) override {
        _db.prepare("DELETE FROM sessions WHERE expires_at_ms <= ?1").bind(1, nowMillis).run();
    }

    // No call to the session memory is needed: on the writer's connection the update hook reports
    // the deleted row, and the memory forgets it from there.
    void deleteSession(const std::string& tokenHash) override {
        _db.prepare("DELETE FROM sessions WHERE token_hash = ?1").bind(1, tokenHash).run();
    }

    // If keepTokenHash is not one of the account's sessions, all of its sessions are deleted.
    void deleteSessionsOf(const std::string& uid, const std::string& keepTokenHash) override {
        _db.prepare("DELETE FROM sessions WHERE uid = ?1 AND token_hash <> ?2")
            .bind(1, uid)
            .bind(2, keepTokenHash)
            .run();
    }

    // Keeps the `keep` sessions that expire last. With keep 2 and expiries 100, 200 and 300, the
    // one at 100 is deleted; with keep 0 the inner list is empty and all of them go.
    void trimSessions(const std::string& uid, std::size_t keep) override {
        _db.prepare(
               "DELETE FROM sessions WHERE uid = ?1 AND token_hash NOT IN (SELECT token_hash FROM sessions "
               "WHERE uid = ?1 ORDER BY expires_at_ms DESC LIMIT ?2)")
            .bind(1, uid)
            .bind(2, static_cast<std::int64_t>(keep))
            .run();
    }

    void insertVerification(const std::string& tokenHash, const VerificationRow& row) override {
        _db.prepare(
               "INSERT INTO verifications(token_hash, uid, email, expires_at_ms, used) VALUES(?1, ?2, ?3, "
               "?4, ?5)")
            .bind(1, tokenHash)
            .bind(2, row.uid)
            .bind(3, row.email)
            .bind(4, row.expiresAtMillis)
            .bind(5, std::int64_t{row.used})
            .run();
    }

    std::optional<VerificationRow> verification(const std::string& tokenHash) override {
        auto stmt =
            _db.prepare("SELECT uid, email, expires_at_ms, used FROM verifications WHERE token_hash = ?1");
        stmt.bind(1, tokenHash);
        if (!stmt.step())
            return std::nullopt;
        return VerificationRow{stmt.text(0), stmt.text(1), stmt.integer(2), stmt.integer(3) != 0};
    }

    // The row stays in place, marked, until the expiry sweep takes it, so verification still
    // returns it with `used` set. Nothing here tests whether it was used before; the caller has to
    // read it first in the same transaction.
    void markVerificationUsed(const std::string& tokenHash) override {
        _db.prepare("UPDATE verifications SET used = 1 WHERE token_hash = ?1").bind(1, tokenHash).run();
    }

    // One cutoff serves both tables, so the provider's verifications need no sweep of their own.
    void deleteVerificationsExpiredBefore(std::int64_t millis) override {
        _db.prepare("DELETE FROM verifications WHERE expires_at_ms < ?1").bind(1, millis).run();
        _db.prepare("DELETE FROM provider_verifications WHERE expires_at_ms < ?1").bind(1, millis).run();
    }

    void insertPasswordReset(const std::string& tokenHash, const PasswordResetRow& row) override {
        _db.prepare(
               "INSERT INTO password_resets(token_hash, uid, expires_at_ms, used) VALUES(?1, ?2, ?3, ?4)")
            .bind(1, tokenHash)
            .bind(2, row.uid)
            .bind(3, row.expiresAtMillis)
            .bind(4, std::int64_t{row.used})
            .run();
    }

    std::optional<PasswordResetRow> passwordReset(const std::string& tokenHash) override {
        auto stmt = _db.prepare("SELECT uid, expires_at_ms, used FROM password_resets WHERE token_hash = ?1");
        stmt.bind(1, tokenHash);
        if (!stmt.step())
            return std::nullopt;
        return PasswordResetRow{stmt.text(0), stmt.integer(1), stmt.integer(2) != 0};
    }

    void deletePasswordResetsOf(const std::string& uid) override {
        _db.prepare("DELETE FROM password_resets WHERE uid = ?1").bind(1, uid).run();
    }

    void deletePasswordResetsExpiredBefore(std::int64_t millis) override {
        _db.prepare("DELETE FROM password_resets WHERE expires_at_ms < ?1").bind(1, millis).run();
    }

    // Works as insertUser does: false means the lower-cased address already has a provider
    // account, and that account is left as it was.
    bool insertProviderAccount(const ProviderAccountRow& a) override {
        auto stmt = _db.prepare(
            "INSERT INTO provider_accounts(subject, email, email_lower, display_name, password_hash, "
            "email_verified, created_at_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(email_lower) DO "
            "NOTHING");
        stmt.bind(1, a.subject)
            .bind(2, a.email)
            .bind(3, a.emailLower)
            .bind(4, a.displayName)
            .bind(5, a.passwordHash)
            .bind(6, std::int64_t{a.emailVerified})
            .bind(7, a.createdAtMillis);
        stmt.run();
        return _db.changes() == 1;
    }

    std::optional<ProviderAccountRow> providerAccount(const std::string& emailLower) override {
        auto stmt = _db.prepare(
            "SELECT subject, email, email_lower, display_name, password_hash, email_verified, created_at_ms "
            "FROM provider_accounts WHERE email_lower = ?1");
        stmt.bind(1, emailLower);
        if (!stmt.step())
            return std::nullopt;
        return ProviderAccountRow{stmt.text(0), stmt.text(1),         stmt.text(2),   stmt.text(3),
                                  stmt.text(4), stmt.integer(5) != 0, stmt.integer(6)};
    }

    void setProviderEmailVerified(const std::string& subject) override {
        _db.prepare("UPDATE provider_accounts SET email_verified = 1 WHERE subject = ?1")
            .bind(1, subject)
            .run();
    }

    // The verifications go first, so none is left naming a subject that no longer exists.
    void deleteProviderAccount(const std::string& subject) override {
        _db.prepare("DELETE FROM provider_verifications WHERE subject = ?1").bind(1, subject).run();
        _db.prepare("DELETE FROM provider_accounts WHERE subject = ?1").bind(1, subject).run();
    }

    // Like unverifiedUsersCreatedBefore, except that accounts with a creation time of 0 or less
    // are passed over, however early the cutoff makes them look.
    std::vector<std::string> unverifiedProviderAccountsCreatedBefore(std::int64_t millis,
                                                                     std::size_t limit) override {
        auto stmt = _db.prepare(
            "SELECT subject FROM provider_accounts WHERE email_verified = 0 AND created_at_ms > 0 AND "
            "created_at_ms < ?1 ORDER BY created_at_ms LIMIT ?2");
        stmt.bind(1, millis).bind(2, static_cast<std::int64_t>(limit));
        std::vector<std::string> out;
        while (stmt.step())
            out.push_back(stmt.text(0));
        return out;
    }

    // VerificationRow is shared with the users' verifications; here its uid field carries the
    // provider's subject, and providerVerification puts it back there.
    void insertProviderVerification(const std::string& tokenHash, const VerificationRow& row) override {
        _db.prepare(
               "INSERT INTO provider_verifications(token_hash, subject, email, expires_at_ms, used) "
               "VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, tokenHash)
            .bind(2, row.uid)
            .bind(3, row.email)
            .bind(4, row.expiresAtMillis)
            .bind(5, std::int64_t{row.used})
            .run();
    }

    std::optional<VerificationRow> providerVerification(const std::string& tokenHash) override {
        auto stmt = _db.prepare(
            "SELECT subject, email, expires_at_ms, used FROM provider_verifications WHERE token_hash = ?1");
        stmt.bind(1, tokenHash);
        if (!stmt.step())
            return std::nullopt;
        return VerificationRow{stmt.text(0), stmt.text(1), stmt.integer(2), stmt.integer(3) != 0};
    }

    void markProviderVerificationUsed(const std::string& tokenHash) override {
        _db.prepare("UPDATE provider_verifications SET used = 1 WHERE token_hash = ?1")
            .bind(1, tokenHash)
            .run();
    }

    // Returns the leaf at the path, or else the leaves below it, in path order. An empty path
    // stands for the whole tree. The result is empty when nothing is stored there, which is not an
    // error.
    std::vector<LeafRow> leaves(const std::string& path) override {
        std::vector<LeafRow> rows;
        if (path.empty()) {
            auto stmt = _db.prepare("SELECT path, value FROM tree_leaves ORDER BY path");
            while (stmt.step())
                rows.push_back({stmt.text(0), stmt.text(1)});
            return rows;
        }
        {
            auto stmt = _db.prepare("SELECT value FROM tree_leaves WHERE path = ?1");
            stmt.bind(1, path);
            if (stmt.step()) {
                rows.push_back({path, stmt.text(0)});
                return rows;  // a leaf has nothing below it
            }
        }
        // For "a" this finds "a/b" and "a/c/d" but not "ab". The range lets SQLite seek by path
        // and needs no escaping, as a LIKE pattern would for "%" and "_" in a path.
        auto stmt =
            _db.prepare("SELECT path, value FROM tree_leaves WHERE path >= ?1 AND path < ?2 ORDER BY path");
        stmt.bind(1, belowLow(path)).bind(2, belowHigh(path));
        while (stmt.step())
            rows.push_back({stmt.text(0), stmt.text(1)});
        return rows;
    }

    // True when the path is itself a leaf or has one below it; for an empty path, when the tree
    // holds anything at all. Each query stops at the first row.
    bool hasLeaves(const std::string& path) override {
        if (path.empty()) {
            auto stmt = _db.prepare("SELECT 1 FROM tree_leaves LIMIT 1");
            return stmt.step();
        }
        // Two lookups, not one with OR: SQLite answers an OR over a table without rowids through a
        // temporary table of the keys it found, at a cost far above both lookups.
        {
            auto stmt = _db.prepare("SELECT 1 FROM tree_leaves WHERE path = ?1");
            stmt.bind(1, path);
            if (stmt.step())
                return true;
        }
        auto stmt = _db.prepare("SELECT 1 FROM tree_leaves WHERE path >= ?1 AND path < ?2 LIMIT 1");
        stmt.bind(1, belowLow(path)).bind(2, belowHigh(path));
        return stmt.step();
    }

    // Removes a whole subtree with its root. An empty path has no leaf of its own, so it goes
    // straight to deleteBelow, which then empties the table.
    void deleteLeaves(const std::string& path) override {
        if (!path.empty())
            deleteLeaf(path);
        deleteBelow(path);
    }

    // Leaves a leaf stored at the path itself in place; deleteLeaves is the one that takes both.
    void deleteBelow(const std::string& path) override {
        if (path.empty()) {
            _db.prepare("DELETE FROM tree_leaves").run();
            return;
        }
        // Looked for first: a delete of a range costs several times a lookup even when it finds
        // nothing, and a scalar's path rarely has anything below it.
        auto below = _db.prepare("SELECT 1 FROM tree_leaves WHERE path >= ?1 AND path < ?2 LIMIT 1");
        below.bind(1, belowLow(path)).bind(2, belowHigh(path));
        if (!below.step())
            return;
        // The lookup stopped on a row and is still an open read of the table; it is ended before
        // the delete changes that table.
        below.reset();
        _db.prepare("DELETE FROM tree_leaves WHERE path >= ?1 AND path < ?2")
            .bind(1, belowLow(path))
            .bind(2, belowHigh(path))
            .run();
    }

    void deleteLeaf(const std::string& path) override {
        // Looked for first, as below: the leaf is rarely there (an ancestor of a new leaf).
        auto leaf = _db.prepare("SELECT 1 FROM tree_leaves WHERE path = ?1");
        leaf.bind(1, path);
        if (!leaf.step())
            return;
        leaf.reset();
        _db.prepare("DELETE FROM tree_leaves WHERE path = ?1").bind(1, path).run();
    }

    // Succeeds only if the leaf exists and already belongs to this author. On false nothing was
    // changed, and putLeaf is the way to create the leaf or to change its author.
    bool rewriteLeaf(const std::string& path, const std::string& valueJson,
                     const std::string& author) override {
        // Only the value changes: the index of leaves by author is left as it is (an update naming
        // the author would rewrite its entry).
        _db.prepare("UPDATE tree_leaves SET value = ?2 WHERE path = ?1 AND author = ?3")
            .bind(1, path)
            .bind(2, valueJson)
            .bind(3, author)
            .run();
        // SQLite counts a matched row as changed even when the new value equals the old one, so
        // writing the same value again still returns true.
        return _db.changes() > 0;
    }

    // Creates the leaf or overwrites both its value and its author. It does not look at ancestors
    // or descendants: the rule that a leaf has nothing below it, which leaves relies on, has to be
    // kept by the caller with deleteLeaf and deleteBelow.
    void putLeaf(const std::string& path, const std::string& valueJson, const std::string& author) override {
        _db.prepare(
               "INSERT INTO tree_leaves(path, value, author) VALUES(?1, ?2, ?3) ON CONFLICT(path) DO UPDATE "
               "SET value = ?2, author = ?3")
            .bind(1, path)
            .bind(2, valueJson)
            .bind(3, author)
            .run();
    }

    // An account without a row gets a default TreeUsage, not an error. No statement in this class
    // writes the table; it is only read here.
    TreeUsage treeUsage(const std::string& uid) override {
        TreeUsage usage;
        auto stmt = _db.prepare("SELECT bytes, leaves, issued_keys FROM tree_usage WHERE uid = ?1");
        stmt.bind(1, uid);
        if (stmt.step()) {
            usage.bytes = stmt.integer(0);
            usage.leaves = stmt.integer(1);
            usage.issuedKeys = stmt.integer(2);
        }
        return usage;
    }

    // Looks at exactly this path; an owner recorded for an ancestor is not found.
    std::optional<std::string> nodeOwner(const std::string& path) override {
        auto stmt = _db.prepare("SELECT uid FROM tree_owners WHERE path = ?1");
        stmt.bind(1, path);
        if (!stmt.step())
            return std::nullopt;
        return stmt.text(0);
    }

    void setNodeOwner(const std::string& path, const std::string& uid) override {
        _db.prepare(
               "INSERT INTO tree_owners(path, uid) VALUES(?1, ?2) ON CONFLICT(path) DO UPDATE SET uid = ?2")
            .bind(1, path)
            .bind(2, uid)
            .run();
    }

    void clearNodeOwner(const std::string& path) override {
        _db.prepare("DELETE FROM tree_owners WHERE path = ?1").bind(1, path).run();
    }

    // True for the first caller to claim the key under this parent, false once it is taken, even
    // by the same uid. The insert decides and records in one step, so no lookup beforehand is
    // needed.
    bool reserveKey(const std::string& parentPath, const std::string& key, const std::string& uid) override {
        _db.prepare(
               "INSERT INTO issued_keys(parent, child_key, uid) VALUES(?1, ?2, ?3) ON CONFLICT DO NOTHING")
            .bind(1, parentPath)
            .bind(2, key)
            .bind(3, uid)
            .run();
        return _db.changes() == 1;
    }

    std::map<std::string, std::int64_t> remoteValues(const std::string& environmentId) override {
        std::map<std::string, std::int64_t> values;
        auto stmt = _db.prepare("SELECT key, value FROM remote_values WHERE environment = ?1");
        stmt.bind(1, environmentId);
        while (stmt.step())
            values.emplace(stmt.text(0), stmt.integer(1));
        return values;
    }

    void setRemoteValue(const std::string& environmentId, const std::string& key,
                        std::int64_t value) override {
        _db.prepare(
               "INSERT INTO remote_values(environment, key, value) VALUES(?1, ?2, ?3) "
               "ON CONFLICT(environment, key) DO UPDATE SET value = ?3")
            .bind(1, environmentId)
            .bind(2, key)
            .bind(3, value)
            .run();
    }

    // A player without a wallet gets a row with the uid filled in and the other fields at their
    // defaults. Nothing is stored by asking; the version tells such a row from a stored one.
    WalletRow wallet(const std::string& uid) override {
        auto stmt = _db.prepare(
            "SELECT balance, ads_watched, ads_total, coins_from_poll, earned_from_ref, high_low_winnings, "
            "spent_on_powerups, earned_for_ref, multiplier_milli, multiplier_ends_ms, flagged, referrer_uid, "
            "version FROM wallets WHERE uid = ?1");
        stmt.bind(1, uid);
        WalletRow w;
        w.uid = uid;
        if (!stmt.step())
            return w;
        w.balance = stmt.integer(0);
        w.adsWatched = stmt.integer(1);
        w.adsTotal = stmt.integer(2);
        w.coinsFromPoll = stmt.integer(3);
        w.earnedFromRef = stmt.integer(4);
        w.highLowWinnings = stmt.integer(5);
        w.spentOnPowerups = stmt.integer(6);
        w.earnedForRef = stmt.integer(7);
        w.multiplierMilli = stmt.integer(8);
        w.multiplierEndsMillis = stmt.integer(9);
        w.flagged = stmt.integer(10) != 0;
        w.referrerUid = stmt.text(11);
        w.version = stmt.integer(12);
        return w;
    }

    // Stores the counters and settings of a wallet but neither its balance nor its version, so
    // changing w.balance before this call has no effect; a change of balance goes through
    // appendEntry. The numbered parameters are bound once and used by both the insert and the
    // update half.
    void putWallet(const WalletRow& w) override {
        _db.prepare(
               "INSERT INTO wallets(uid, ads_watched, ads_total, coins_from_poll, earned_from_ref, "
               "high_low_winnings, spent_on_powerups, earned_for_ref, multiplier_milli, multiplier_ends_ms, "
               "flagged, referrer_uid) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
               "ON CONFLICT(uid) DO UPDATE SET ads_watched = ?2, ads_total = ?3, coins_from_poll = ?4, "
               "earned_from_ref = ?5, high_low_winnings = ?6, spent_on_powerups = ?7, earned_for_ref = ?8, "
               "multiplier_milli = ?9, multiplier_ends_ms = ?10, flagged = ?11, referrer_uid = ?12")
            .bind(1, w.uid)
            .bind(2, w.adsWatched)
            .bind(3, w.adsTotal)
            .bind(4, w.coinsFromPoll)
            .bind(5, w.earnedFromRef)
            .bind(6, w.highLowWinnings)
            .bind(7, w.spentOnPowerups)
            .bind(8, w.earnedForRef)
            .bind(9, w.multiplierMilli)
            .bind(10, w.multiplierEndsMillis)
            .bind(11, std::int64_t{w.flagged})
            .bind(12, w.referrerUid)
            .run();
    }

    // Appends an entry on top of the balance currently stored and returns it with its id and
    // resulting balance. The wallet is created on demand: the first attempt finds none, a wallet
    // with default columns is inserted, and the second attempt succeeds. Later entries of the
    // player need just the first attempt.
    LedgerEntry appendEntry(const LedgerEntry& e) override {
        if (auto appended = tryAppend(e))
            return *appended;
        // The player's first entry: the wallet comes first.
        _db.prepare("INSERT INTO wallets(uid) VALUES(?1) ON CONFLICT(uid) DO NOTHING").bind(1, e.uid).run();
        if (auto appended = tryAppend(e))
            return *appended;
        throw ServiceError(ErrorKind::Internal, "storage: the ledger entry found no wallet");
    }

    // A stored wallet (version 1 or more) just read: its balance is not read again.
    LedgerEntry appendEntry(const LedgerEntry& e, const WalletRow& from) override {
        // A row that wallet made up for a missing player, or one of another player, cannot supply
        // the balance, so the entry takes the longer way, which also creates the wallet. After one
        // entry `from` is out of date and has to be read again before it is used for the next.
        if (from.version <= 0 || from.uid != e.uid)
            return appendEntry(e);
        return insertEntry(e, from.balance);
    }

    // The balance is read first and the entry inserted with plain values: a RETURNING clause
    // would make SQLite gather the row in a temporary table first. The triggers still check that
    // the entry starts from the wallet's balance.
    std::optional<LedgerEntry> tryAppend(const LedgerEntry& e) {
        // Nothing is returned when there is no wallet, which is the one case appendEntry repairs
        // and retries; an overflow is thrown instead and is not retried.
        std::int64_t balance = 0;
        {
            auto stmt = _db.prepare("SELECT balance FROM wallets WHERE uid = ?1");
            stmt.bind(1, e.uid);
            if (!stmt.step())
                return std::nullopt;
            balance = stmt.integer(0);
        }
        return insertEntry(e, balance);
    }

    // Expects `balance` to be the wallet's balance in this same transaction. The id and
    // balanceAfter of the entry passed in are ignored and replaced in the copy that is returned.
    LedgerEntry insertEntry(const LedgerEntry& e, std::int64_t balance) {
        LedgerEntry out = e;
        // Computes the new balance and detects a result outside 64 bits: 100 with an amount of -30
        // gives 70, while adding 1 to the largest value throws before anything is written. The
        // test is about range, not about sign.
        if (__builtin_add_overflow(balance, e.amount, &out.balanceAfter))
            throw ServiceError(ErrorKind::InvalidArgument, "storage: the entry would overflow the balance");
        _db.prepare(
               "INSERT INTO ledger(uid, at_ms, kind, amount, multiplier_milli, reference, balance_after) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)")
            .bind(1, e.uid)
            .bind(2, e.atMillis)
            .bind(3, e.kind)
            .bind(4, e.amount)
            .bind(5, e.multiplierMilli)
            .bind(6, e.reference)
            .bind(7, out.balanceAfter)
            .run();
        // Has to be read before another insert on this connection. Inserts made by triggers do not
        // disturb it, since SQLite restores the value when a trigger ends.
        out.id = sqlite3_last_insert_rowid(_db.handle());
        return out;
    }

    // The player's whole history, oldest first and without a limit. The uid is filled in from the
    // argument, so the columns of the query skip it.
    std::vector<LedgerEntry> entries(const std::string& uid) override {
        std::vector<LedgerEntry> out;
        auto stmt = _db.prepare(
            "SELECT id, at_ms, kind, amount, multiplier_milli, reference, balance_after FROM ledger "
            "WHERE uid = ?1 ORDER BY id");
        stmt.bind(1, uid);
        while (stmt.step()) {
            out.push_back({stmt.integer(0), uid, stmt.integer(1), stmt.text(2), stmt.integer(3),
                           stmt.integer(4), stmt.text(5), stmt.integer(6)});
        }
        return out;
    }

    // The name is returned with the reply, so the caller can tell a repeat of the same call from
    // an id that was used for a different one.
    std::optional<std::pair<std::string, std::string>> operation(const std::string& uid,
                                                                 const std::string& opId) override {
        auto stmt = _db.prepare("SELECT name, reply FROM operations WHERE uid = ?1 AND op_id = ?2");
        stmt.bind(1, uid).bind(2, opId);
        if (!stmt.step())
            return std::nullopt;
        return std::make_pair(stmt.text(0), stmt.text(1));
    }

    // There is no conflict clause, so a reply already stored is not overwritten. Look it up with
    // operation in the same transaction before storing.
    void putOperation(const std::string& uid, const std::string& opId, const std::string& name,
                      const std::string& replyJson, std::int64_t atMillis) override {
        _db.prepare("INSERT INTO operations(uid, op_id, name, reply, at_ms) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, uid)
            .bind(2, opId)
            .bind(3, name)
            .bind(4, replyJson)
            .bind(5, atMillis)
            .run();
    }

    void insertGrant(const GrantRow& g) override {
        _db.prepare(
               "INSERT INTO grants(id, uid, kind, created_ms, ready_ms, used_ms, value, reference) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
            .bind(1, g.id)
            .bind(2, g.uid)
            .bind(3, g.kind)
            .bind(4, g.createdMillis)
            .bind(5, g.readyMillis)
            .bind(6, g.usedMillis)
            .bind(7, g.value)
            .bind(8, g.reference)
            .run();
    }

    // Returns used grants as well; usedMillis is 0 while the grant is still open.
    std::optional<GrantRow> grant(const std::string& id) override {
        auto stmt = _db.prepare(
            "SELECT uid, kind, created_ms, ready_ms, used_ms, value, reference FROM grants WHERE id = ?1");
        stmt.bind(1, id);
        if (!stmt.step())
            return std::nullopt;
        return GrantRow{id,
                        stmt.text(0),
                        stmt.text(1),
                        stmt.integer(2),
                        stmt.integer(3),
                        stmt.integer(4),
                        stmt.integer(5),
                        stmt.text(6)};
    }

    // The player's unused grants of one kind, oldest first, with the id settling ties. readyMillis
    // is returned but not tested, so grants that are not ready yet are included.
    std::vector<GrantRow> openGrants(const std::string& uid, const std::string& kind) override {
        const char* sql = nullptr;
        for (const auto& indexed : indexedOpenGrantKinds)
            if (indexed.kind == kind)
                sql = indexed.sql;
        // A kind outside the table above is an error even if grants of that kind are stored; an
        // empty list would look as though the player had none.
        if (sql == nullptr)
            throw ServiceError(ErrorKind::Internal,
                               fmt::format("storage: open grants of kind {} are not indexed", kind));
        std::vector<GrantRow> out;
        auto stmt = _db.prepare(sql);
        stmt.bind(1, uid);
        // The query selects neither uid, kind nor used_ms: the first two are the arguments, and
        // the last is 0 by its condition.
        while (stmt.step())
            out.push_back({stmt.text(0), uid, kind, stmt.integer(1), stmt.integer(2), 0, stmt.integer(3),
                           stmt.text(4)});
        return out;
    }

    // Uses a grant at most once: the first call changes used_ms from 0 to, say, 5000 and returns
    // true, and a second call finds no row with 0 and returns false. An unknown id gives false as
    // well. usedMillis must not be 0, or the grant would stay open.
    bool useGrant(const std::string& id, std::int64_t usedMillis) override {
        _db.prepare("UPDATE grants SET used_ms = ?2 WHERE id = ?1 AND used_ms = 0")
            .bind(1, id)
            .bind(2, usedMillis)
            .run();
        return _db.changes() == 1;
    }

    std::int64_t insertCashoutDecision(const CashoutDecision& d) override {
        auto stmt = _db.prepare(
            "INSERT INTO cashout_decisions(uid, account_email, cashout_email, coins, ads_watched, "
            "extra_coins, decision, reply, at_ms, op_id, withdraw_key) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) RETURNING id");
        stmt.bind(1, d.uid)
            .bind(2, d.accountEmail)
            .bind(3, d.cashoutEmail)
            .bind(4, d.coins)
            .bind(5, d.adsWatched)
            .bind(6, d.extraCoins)
            .bind(7, d.decision)
            .bind(8, d.replyJson)
            .bind(9, d.atUnixMillis)
            .bind(10, d.operationId)
            .bind(11, d.withdrawKey);
        // SQLite carries out the insert during this first step and then hands over the returned
        // id, so a statement that yields no row stored nothing.
        if (!stmt.step())
            throw ServiceError(ErrorKind::Internal, "storage: the cashout decision was not stored");
        return stmt.integer(0);
    }

    // Newest first, across all players.
    std::vector<CashoutDecision> cashoutDecisions(std::size_t limit) override {
        std::vector<CashoutDecision> out;
        auto stmt = _db.prepare(
            "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, "
            "at_ms, op_id, withdraw_key FROM cashout_decisions ORDER BY id DESC LIMIT ?1");
        // Capped because SQLite takes a negative LIMIT as no limit, which a size above the signed
        // range would turn into when converted.
        stmt.bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
        while (stmt.step())
            out.push_back(decisionFrom(stmt));
        return out;
    }

    // Should several decisions carry the same operation id, the earliest is returned.
    std::optional<CashoutDecision> cashoutDecisionByOperation(const std::string& uid,
                                                              const std::string& opId) override {
        auto stmt = _db.prepare(
            "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, "
            "at_ms, op_id, withdraw_key FROM cashout_decisions WHERE uid = ?1 AND op_id = ?2 "
            "ORDER BY id LIMIT 1");
        stmt.bind(1, uid).bind(2, opId);
        if (!stmt.step())
            return std::nullopt;
        return decisionFrom(stmt);
    }

    // Confirms the oldest open granted decision of exactly this amount. With two grants of 500
    // under ids 3 and 7, the first call confirms 3, the second 7, and a third returns false: the
    // subquery then yields NULL, which no id equals.
    bool confirmWithdrawRecord(const std::string& uid, std::int64_t coins) override {
        _db.prepare(
               "UPDATE cashout_decisions SET confirmed = 1 WHERE id = (SELECT id FROM cashout_decisions "
               "WHERE uid = ?1 AND decision = 'granted' AND confirmed = 0 AND coins = ?2 ORDER BY id LIMIT "
               "1)")
            .bind(1, uid)
            .bind(2, coins)
            .run();
        return _db.changes() == 1;
    }

    // A cashout whose payout was rejected does not count, so the time falls back to the granted
    // one before it, if there is one.
    std::optional<std::int64_t> lastGrantedCashoutMillis(const std::string& uid) override {
        auto stmt = _db.prepare(
            "SELECT MAX(at_ms) FROM cashout_decisions WHERE uid = ?1 AND decision = 'granted' "
            "AND id NOT IN (SELECT decision_id FROM payout_events WHERE state = 'rejected')");
        stmt.bind(1, uid);
        // MAX over no rows still yields one row, holding NULL, so the step alone does not show
        // that there was no cashout.
        if (!stmt.step() || stmt.isNull(0))
            return std::nullopt;
        return stmt.integer(0);
    }

    std::optional<SignInFailureRow> signInFailures(const std::string& key) override {
        auto stmt = _db.prepare("SELECT failures, last_failure_ms FROM sign_in_failures WHERE key = ?1");
        stmt.bind(1, key);
        if (!stmt.step())
            return std::nullopt;
        return SignInFailureRow{static_cast<int>(stmt.integer(0)), stmt.integer(1)};
    }

    // Stores the count it is given and adds nothing itself. Reading the old count and writing the
    // new one must happen in one write transaction, or two failures at once could be counted as
    // one.
    void putSignInFailures(const std::string& key, const SignInFailureRow& row) override {
        _db.prepare(
               "INSERT INTO sign_in_failures(key, failures, last_failure_ms) VALUES(?1, ?2, ?3) "
               "ON CONFLICT(key) DO UPDATE SET failures = ?2, last_failure_ms = ?3")
            .bind(1, key)
            .bind(2, std::int64_t{row.failures})
            .bind(3, row.lastFailureMillis)
            .run();
    }

    void deleteSignInFailures(const std::string& key) override {
        _db.prepare("DELETE FROM sign_in_failures WHERE key = ?1").bind(1, key).run();
    }

    void deleteSignInFailuresBefore(std::int64_t millis) override {
        _db.prepare("DELETE FROM sign_in_failures WHERE last_failure_ms < ?1").bind(1, millis).run();
    }

    std::optional<RateWindowRow> rateWindow(const std::string& key) override {
        auto stmt = _db.prepare("SELECT count, window_start_ms FROM rate_windows WHERE key = ?1");
        stmt.bind(1, key);
        if (!stmt.step())
            return std::nullopt;
        return RateWindowRow{static_cast<int>(stmt.integer(0)), stmt.integer(1)};
    }

    // As with putSignInFailures, the caller works out the new count and window start; both are
    // overwritten.
    void putRateWindow(const std::string& key, const RateWindowRow& row) override {
        _db.prepare(
               "INSERT INTO rate_windows(key, count, window_start_ms) VALUES(?1, ?2, ?3) "
               "ON CONFLICT(key) DO UPDATE SET count = ?2, window_start_ms = ?3")
            .bind(1, key)
            .bind(2, std::int64_t{row.count})
            .bind(3, row.windowStartMillis)
            .run();
    }

    void deleteRateWindowsBefore(std::int64_t millis) override {
        _db.prepare("DELETE FROM rate_windows WHERE window_start_ms < ?1").bind(1, millis).run();
    }

    std::optional<std::string> setting(const std::string& name) override {
        auto stmt = _db.prepare("SELECT value FROM settings WHERE name = ?1");
        stmt.bind(1, name);
        if (!stmt.step())
            return std::nullopt;
        return stmt.text(0);
    }

    void setSetting(const std::string& name, const std::string& value) override {
        _db.prepare(
               "INSERT INTO settings(name, value) VALUES(?1, ?2) ON CONFLICT(name) DO UPDATE SET value = ?2")
            .bind(1, name)
            .bind(2, value)
            .run();
    }

    // Made at first use and then kept, so transactions that do not need it pay nothing. The
    // reference is good for as long as this transaction object.
    PlayerRecords& records() override {
        if (!_records)
            _records = sqlitePlayerRecords(_db);
        return *_records;
    }

    ConsoleRecords& console() override {
        if (!_console)
            _console = sqliteConsoleRecords(_db);
        return *_console;
    }

  private:
    // Reads the twelve columns by position, so both queries that use it have to list them in this
    // order, and a new column means changing all three places. The statement must already stand on
    // a row.
    static CashoutDecision decisionFrom(SqliteStatement& stmt) {
        return {stmt.integer(0), stmt.text(1),    stmt.text(2),    stmt.text(3),
                stmt.integer(4), stmt.integer(5), stmt.integer(6), stmt.text(7),
                stmt.text(8),    stmt.integer(9), stmt.text(10),   stmt.text(11)};
    }

    // Takes the single step itself, so callers bind the statement but do not step it. It leaves
    // the statement on the row, which lets sessionUser read the further columns of its join.
    static std::optional<UserRow> readUser(SqliteStatement& stmt) {
        if (!stmt.step())
            return std::nullopt;
        return UserRow{stmt.text(0), stmt.text(1),         stmt.text(2),   stmt.text(3),
                       stmt.text(4), stmt.integer(5) != 0, stmt.integer(6)};
    }

    SqliteConnection& _db;
    // Null for transactions of readers: the memory belongs to the writer's thread and has no lock.
    SqliteSessionMemory* _sessions;
    std::unique_ptr<PlayerRecords> _records;
    std::unique_ptr<ConsoleRecords> _console;
};

// Sets the writer's scope (above) while one of its operations runs.
class InWriter {
  public:
    // A new scope starts with `whole` and `spoiled` off, so one operation's choice to fail whole
    // does not carry over to the next in the batch.
    InWriter(SqliteTransaction& tx, SqliteConnection& db) : _before(writerScope) {
        writerScope = {&tx, &db, false, false};
    }
    // Runs when the operation throws too; otherwise later calls on this thread would join a
    // transaction object that no longer exists.
    ~InWriter() { writerScope = _before; }
    InWriter(const InWriter&) = delete;
    InWriter& operator=(const InWriter&) = delete;

  private:
    WriterScope _before;
};

// How many writes at most share one transaction, so none waits long for its commit. A batch is only
// as large as what queued meanwhile, so the cap matters when the disk's flush is slow: then every
// flush should carry as many writes as it can (thousands of players each writing every few seconds,
// on a disk that takes tens of milliseconds per flush), while a batch still runs in tens of ms.
constexpr std::size_t maxWritesPerCommit = 1024;

// Sends each call to the right connection. Reads take a connection from the pool and run in a
// transaction of their own; writes go to the writer; calls made from inside a writer operation are
// recognised by writerScope and join it. The pool is shared between threads under _poolMutex,
// whereas the session memory is left to the writer's thread.
class SqliteStorage final : public Storage {
  public:
    SqliteStorage(const std::string& file, int connections) : _file(file) {
        auto first = std::make_unique<SqliteConnection>(file);
        // Done on the first connection before any other is opened, so those that follow find the
        // finished schema.
        migrateSqlite(*first);
        _idle.push_back(std::move(first));
        // At least one connection is opened whatever the argument: 4 opens three more here, while
        // 0 or a negative number leaves just the first.
        for (int i = 1; i < std::max(connections, 1); ++i)
            _idle.push_back(std::make_unique<SqliteConnection>(file));
        _opened = _idle.size();
        auto writerConnection = std::make_unique<SqliteConnection>(file);
        // The writer touches every player's pages in turn; with SQLite's 2 MiB default it would read
        // most of them back from the file system at each batch.
        // No memory map: with one SQLite looks every page up in the write-ahead log before its own
        // cache, which took a tenth of the writer's time.
        writerConnection->exec("PRAGMA cache_size=-65536");  // KiB
        // Each write's savepoint keeps the pages it changes in a statement journal; in memory, not
        // in a temporary file that every savepoint's release would touch.
        writerConnection->exec("PRAGMA temp_store=MEMORY");
        // Created while the connection is still held here. Moving the unique_ptr into the writer
        // below does not move the connection itself, so the memory's reference to it and the hooks
        // set on it stay good.
        _sessions = std::make_unique<SqliteSessionMemory>(*writerConnection);
        _writer = std::make_unique<SqliteWriter>(std::move(writerConnection),
                                                 std::make_unique<SqliteConnection>(file), maxWritesPerCommit,
                                                 file + "-reserve");
    }

    std::optional<std::string> readiness() override {
        if (_writer->diskFull())
            return "storage is full: writes are refused until there is room again";
        return Storage::readiness();
    }

    bool readsStayLocal() const override { return true; }
    bool writesInBackground() const override { return true; }

    // Returns without running the body, so whatever the body refers to must live until `done` has
    // been called. The outcome goes to `done`, not to the caller.
    void writeInBackground(std::function<void(Transaction&)> body,
                           std::function<void(std::exception_ptr)> done) override {
        _writer->submit(
            [this, body = std::move(body)](SqliteConnection& connection) {
                SqliteTransaction tx(connection, _sessions.get());
                // Declared after tx and so destroyed before it: writerScope does not point at a
                // transaction that is already gone.
                InWriter scope(tx, connection);
                body(tx);
                // The body returned normally but had swallowed the failure of a nested write. That
                // write had no savepoint, so part of it may still be in place; throwing makes the
                // whole operation fail as if the body had thrown.
                if (writerScope.spoiled)
                    throw ServiceError(ErrorKind::Internal, "storage: a call went on after one of its writes failed");
            },
            std::move(done));
    }

    // Takes one of three routes: inside a writer operation it joins that operation, a write is
    // handed to the writer, and a read runs here on a pooled connection.
    void run(TxMode mode, const std::function<void(Transaction&)>& body) override {
        // Tested before the mode, since reads join as well: on a pooled connection they would not
        // see what the running operation has written but not yet committed.
        if (writerScope.tx) {
            runInWriter(mode, body);
            return;
        }
        if (mode == TxMode::Write) {
            _writer->run([&](SqliteConnection& connection) {
                SqliteTransaction tx(connection, _sessions.get());
                InWriter scope(tx, connection);
                body(tx);
            });
            return;
        }
        auto connection = acquire();
        // Returns the connection to the pool on every way out, including an exception. It is
        // declared after `connection`, so it runs while that still holds the pointer.
        struct Release {
            SqliteStorage& self;
            std::unique_ptr<SqliteConnection>& c;
            ~Release() { self.release(std::move(c)); }
        } release{*this, connection};

        // A plain BEGIN takes no lock yet; the first read fixes the snapshot. In WAL mode all
        // further reads of the body then see that same state, whatever the writer commits
        // meanwhile.
        connection->prepare("BEGIN").run();
        try {
            SqliteTransaction tx(*connection);
            body(tx);
            connection->prepare("COMMIT").run();
        } catch (...) {
            // After some errors SQLite has already rolled back by itself, and a ROLLBACK without a
            // transaction would be an error that hides the first one. If the transaction is still
            // open it must end here, or the connection would go back to the pool with it.
            if (!sqlite3_get_autocommit(connection->handle()))
                connection->prepare("ROLLBACK").run();
            throw;
        }
    }

  private:
    // Inside an operation of the writer: a read sees the batch so far, as the operation does; a
    // write is committed with the operation's batch, and when it throws only its own changes go.
    static void runInWriter(TxMode mode, const std::function<void(Transaction&)>& body) {
        SqliteTransaction& tx = *writerScope.tx;
        if (mode == TxMode::Read) {
            // Needs no savepoint, as there are no changes to undo.
            body(tx);
            return;
        }
        if (writerScope.whole) {
            try {
                body(tx);
            } catch (...) {
                // Noted before the exception travels on, because the enclosing operation may catch
                // it and return normally.
                writerScope.spoiled = true;
                throw;
            }
            return;
        }
        SqliteConnection& db = *writerScope.db;
        // The same name serves at any depth: SQLite resolves it to the innermost savepoint of that
        // name, so a write nested in a nested write undoes just its own part.
        db.prepare("SAVEPOINT nested").run();
        try {
            body(tx);
        } catch (...) {
            // An error that made SQLite roll back the whole transaction took the savepoint along,
            // and naming it then would fail.
            if (!sqlite3_get_autocommit(db.handle())) {
                db.prepare("ROLLBACK TO nested").run();
                // ROLLBACK TO undoes the changes but leaves the savepoint standing, so it is
                // released as well; otherwise the outer level's statements would resolve the name
                // to this one.
                db.prepare("RELEASE nested").run();
            }
            throw;
        }
        // Merges the changes into the enclosing transaction; they become durable when that commits
        // and are lost if it is rolled back.
        db.prepare("RELEASE nested").run();
    }

    // The most recently released connection, whose pages are the likeliest to be cached.
    std::unique_ptr<SqliteConnection> acquire() {
        std::unique_lock lock(_poolMutex);
        // Opens another connection only when none is idle. It is counted before the lock is
        // dropped, so several threads arriving together cannot pass the limit, and the slow
        // opening then holds up nobody else.
        if (_idle.empty() && _opened < maxReaders) {
            ++_opened;
            lock.unlock();
            try {
                return std::make_unique<SqliteConnection>(_file);
            } catch (...) {
                // The place counted above is given back, under the lock again because _opened is
                // shared.
                lock.lock();
                --_opened;
                throw;
            }
        }
        // Reached with an idle connection at hand, in which case it does not wait, or with the
        // limit used up. The condition is tested again after each wake-up, as another thread may
        // have taken the connection first.
        _poolFree.wait(lock, [&] { return !_idle.empty(); });
        auto c = std::move(_idle.back());
        _idle.pop_back();
        return c;
    }

    void release(std::unique_ptr<SqliteConnection> c) {
        {
            std::lock_guard lock(_poolMutex);
            _idle.push_back(std::move(c));
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // mutex still held. One connection came back, so one waiter is enough.
        _poolFree.notify_one();
    }

    // Readers beyond this wait for a connection; each holds two descriptors and its page cache.
    static constexpr std::size_t maxReaders = 64;

    const std::string _file;
    // Guards _opened and _idle.
    std::mutex _poolMutex;
    std::condition_variable _poolFree;
    // Counts the pool's connections whether idle or lent out, plus those being opened; the
    // writer's are not included.
    std::size_t _opened = 0;
    std::vector<std::unique_ptr<SqliteConnection>> _idle;
    // Declared before _writer and so destroyed after it, because the hooks on the writer's
    // connection point into this object.
    std::unique_ptr<SqliteSessionMemory> _sessions;  // the writer's; used on its thread only
    std::unique_ptr<SqliteWriter> _writer;           // last: stopped before the pool goes
};

}  // namespace

// Returns once the schema is migrated and the writer set up, since the constructor does both;
// `connections` is the number of readers opened at the start, not a limit.
std::unique_ptr<Storage> openSqliteStorage(const std::string& file, int connections) {
    return std::make_unique<SqliteStorage>(file, connections);
}

}  // namespace backend::storage
