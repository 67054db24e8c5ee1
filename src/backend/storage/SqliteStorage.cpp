// SQLite storage: a small pool of connections to one database file in WAL mode for the readers,
// which run in parallel, and one more connection for the writer thread, which runs the writes one
// after another and commits those that queue up together (SqliteWriter.h). Across processes,
// writers are serialised by SQLite's lock.
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "backend/ServiceError.h"
#include "backend/storage/SqliteDb.h"
#include "backend/storage/SqliteSchema.h"
#include "backend/storage/SqliteWriter.h"
#include "backend/storage/Storage.h"

namespace backend::storage {

namespace {

// Upper bound of a path prefix range: "a/" <= p < "a0" holds exactly the paths below "a".
std::string belowLow(const std::string& path) {
    return path + "/";
}
std::string belowHigh(const std::string& path) {
    return path + "0";
}

class SqliteTransaction final : public Transaction {
  public:
    explicit SqliteTransaction(SqliteConnection& db) : _db(db) {}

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

    std::optional<std::string> uidForIdentity(const std::string& issuer,
                                              const std::string& subject) override {
        auto stmt = _db.prepare("SELECT uid FROM linked_identities WHERE issuer = ?1 AND subject = ?2");
        stmt.bind(1, issuer).bind(2, subject);
        if (!stmt.step())
            return std::nullopt;
        return stmt.text(0);
    }

    void linkIdentity(const std::string& issuer, const std::string& subject,
                      const std::string& uid) override {
        _db.prepare("INSERT INTO linked_identities(issuer, subject, uid) VALUES(?1, ?2, ?3)")
            .bind(1, issuer)
            .bind(2, subject)
            .bind(3, uid)
            .run();
    }

    void insertSession(const std::string& tokenHash, const std::string& uid,
                       std::int64_t expiresAtMillis) override {
        _db.prepare("INSERT INTO sessions(token_hash, uid, expires_at_ms) VALUES(?1, ?2, ?3)")
            .bind(1, tokenHash)
            .bind(2, uid)
            .bind(3, expiresAtMillis)
            .run();
    }

    std::optional<SessionRow> session(const std::string& tokenHash) override {
        auto stmt = _db.prepare("SELECT uid, expires_at_ms FROM sessions WHERE token_hash = ?1");
        stmt.bind(1, tokenHash);
        if (!stmt.step())
            return std::nullopt;
        return SessionRow{stmt.text(0), stmt.integer(1)};
    }

    void deleteExpiredSessions(std::int64_t nowMillis) override {
        _db.prepare("DELETE FROM sessions WHERE expires_at_ms <= ?1").bind(1, nowMillis).run();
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

    void markVerificationUsed(const std::string& tokenHash) override {
        _db.prepare("UPDATE verifications SET used = 1 WHERE token_hash = ?1").bind(1, tokenHash).run();
    }

    bool insertProviderAccount(const ProviderAccountRow& a) override {
        auto stmt = _db.prepare(
            "INSERT INTO provider_accounts(subject, email, email_lower, display_name, password_hash) "
            "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(email_lower) DO NOTHING");
        stmt.bind(1, a.subject)
            .bind(2, a.email)
            .bind(3, a.emailLower)
            .bind(4, a.displayName)
            .bind(5, a.passwordHash);
        stmt.run();
        return _db.changes() == 1;
    }

    std::optional<ProviderAccountRow> providerAccount(const std::string& emailLower) override {
        auto stmt = _db.prepare(
            "SELECT subject, email, email_lower, display_name, password_hash FROM provider_accounts "
            "WHERE email_lower = ?1");
        stmt.bind(1, emailLower);
        if (!stmt.step())
            return std::nullopt;
        return ProviderAccountRow{stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4)};
    }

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
        auto stmt =
            _db.prepare("SELECT path, value FROM tree_leaves WHERE path >= ?1 AND path < ?2 ORDER BY path");
        stmt.bind(1, belowLow(path)).bind(2, belowHigh(path));
        while (stmt.step())
            rows.push_back({stmt.text(0), stmt.text(1)});
        return rows;
    }

    bool hasLeaves(const std::string& path) override {
        if (path.empty()) {
            auto stmt = _db.prepare("SELECT 1 FROM tree_leaves LIMIT 1");
            return stmt.step();
        }
        auto stmt =
            _db.prepare("SELECT 1 FROM tree_leaves WHERE path = ?1 OR (path >= ?2 AND path < ?3) LIMIT 1");
        stmt.bind(1, path).bind(2, belowLow(path)).bind(3, belowHigh(path));
        return stmt.step();
    }

    void deleteLeaves(const std::string& path) override {
        if (path.empty()) {
            _db.prepare("DELETE FROM tree_leaves").run();
            return;
        }
        deleteLeaf(path);
        _db.prepare("DELETE FROM tree_leaves WHERE path >= ?1 AND path < ?2")
            .bind(1, belowLow(path))
            .bind(2, belowHigh(path))
            .run();
    }

    void deleteLeaf(const std::string& path) override {
        _db.prepare("DELETE FROM tree_leaves WHERE path = ?1").bind(1, path).run();
    }

    void putLeaf(const std::string& path, const std::string& valueJson) override {
        _db.prepare(
               "INSERT INTO tree_leaves(path, value) VALUES(?1, ?2) ON CONFLICT(path) DO UPDATE SET value = "
               "?2")
            .bind(1, path)
            .bind(2, valueJson)
            .run();
    }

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

    bool reserveKey(const std::string& parentPath, const std::string& key) override {
        _db.prepare("INSERT INTO issued_keys(parent, child_key) VALUES(?1, ?2) ON CONFLICT DO NOTHING")
            .bind(1, parentPath)
            .bind(2, key)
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

    void insertCashoutDecision(const CashoutDecision& d) override {
        _db.prepare(
               "INSERT INTO cashout_decisions(uid, account_email, cashout_email, coins, ads_watched, "
               "extra_coins, "
               "decision, reply, at_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
            .bind(1, d.uid)
            .bind(2, d.accountEmail)
            .bind(3, d.cashoutEmail)
            .bind(4, d.coins)
            .bind(5, d.adsWatched)
            .bind(6, d.extraCoins)
            .bind(7, d.decision)
            .bind(8, d.replyJson)
            .bind(9, d.atUnixMillis)
            .run();
    }

    std::vector<CashoutDecision> cashoutDecisions(std::size_t limit) override {
        std::vector<CashoutDecision> out;
        auto stmt = _db.prepare(
            "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, "
            "at_ms "
            "FROM cashout_decisions ORDER BY id DESC LIMIT ?1");
        stmt.bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
        while (stmt.step()) {
            out.push_back({stmt.integer(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.integer(4),
                           stmt.integer(5), stmt.integer(6), stmt.text(7), stmt.text(8), stmt.integer(9)});
        }
        return out;
    }

    std::optional<std::int64_t> lastGrantedCashoutMillis(const std::string& uid) override {
        auto stmt =
            _db.prepare("SELECT MAX(at_ms) FROM cashout_decisions WHERE uid = ?1 AND decision = 'granted'");
        stmt.bind(1, uid);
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

  private:
    static std::optional<UserRow> readUser(SqliteStatement& stmt) {
        if (!stmt.step())
            return std::nullopt;
        return UserRow{stmt.text(0), stmt.text(1),         stmt.text(2),   stmt.text(3),
                       stmt.text(4), stmt.integer(5) != 0, stmt.integer(6)};
    }

    SqliteConnection& _db;
};

// How many writes at most share one transaction, so none waits long for its commit.
constexpr std::size_t maxWritesPerCommit = 256;

class SqliteStorage final : public Storage {
  public:
    SqliteStorage(const std::string& file, int connections) {
        auto first = std::make_unique<SqliteConnection>(file);
        migrateSqlite(*first);
        _idle.push_back(std::move(first));
        for (int i = 1; i < std::max(connections, 1); ++i)
            _idle.push_back(std::make_unique<SqliteConnection>(file));
        _writer =
            std::make_unique<SqliteWriter>(std::make_unique<SqliteConnection>(file), maxWritesPerCommit);
    }

    void run(TxMode mode, const std::function<void(Transaction&)>& body) override {
        if (mode == TxMode::Write) {
            _writer->run([&](SqliteConnection& connection) {
                SqliteTransaction tx(connection);
                body(tx);
            });
            return;
        }
        auto connection = acquire();
        struct Release {
            SqliteStorage& self;
            std::unique_ptr<SqliteConnection>& c;
            ~Release() { self.release(std::move(c)); }
        } release{*this, connection};

        connection->prepare("BEGIN").run();
        try {
            SqliteTransaction tx(*connection);
            body(tx);
            connection->prepare("COMMIT").run();
        } catch (...) {
            if (!sqlite3_get_autocommit(connection->handle()))
                connection->prepare("ROLLBACK").run();
            throw;
        }
    }

  private:
    std::unique_ptr<SqliteConnection> acquire() {
        std::unique_lock lock(_poolMutex);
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
        _poolFree.notify_one();
    }

    std::mutex _poolMutex;
    std::condition_variable _poolFree;
    std::vector<std::unique_ptr<SqliteConnection>> _idle;
    std::unique_ptr<SqliteWriter> _writer;  // last: stopped before the pool goes
};

}  // namespace

std::unique_ptr<Storage> openSqliteStorage(const std::string& file, int connections) {
    return std::make_unique<SqliteStorage>(file, connections);
}

}  // namespace backend::storage
