/*
 * Stores console operators, their login sessions and an audit log in SQLite, and reads summaries
 * of remote values, cash-out decisions and the ledger. Methods take a cached statement from the
 * shared connection, bind values, step it and copy the rows out before the statement is rewound at
 * scope exit. Nothing here begins or commits a transaction, so calls made inside one opened on the
 * same connection succeed or roll back together. SQLite failures leave as the ServiceError thrown
 * by the statement wrapper.
 */
#include "backend/storage/SqliteConsoleRecords.h"

#include <algorithm>

#include "backend/storage/SqliteDb.h"

namespace backend::storage {

namespace {

// SQLite reads a negative LIMIT as no limit, so a size above INT64_MAX is clamped instead of
// wrapping below zero.
std::int64_t capped(std::size_t n) {
    return static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX));
}

// Reads columns by position, so every SELECT passed here must list the same nine columns in this
// order. A NULL text column comes back as an empty string.
OperatorRow operatorFrom(SqliteStatement& s) {
    OperatorRow row;
    row.emailLower = s.text(0);
    row.email = s.text(1);
    row.role = s.text(2);
    row.passwordHash = s.text(3);
    row.totpSecret = s.text(4);
    row.setupTokenHash = s.text(5);
    row.setupExpiresMillis = s.integer(6);
    row.createdMillis = s.integer(7);
    row.disabled = s.integer(8) != 0;
    return row;
}

class SqliteConsoleRecords final : public ConsoleRecords {
  public:
    explicit SqliteConsoleRecords(SqliteConnection& db) : _db(db) {}

    // An address already present leaves the stored row as it was and gives false, because the
    // skipped insert changes no rows.
    bool insertOperator(const OperatorRow& row) override {
        auto stmt = _db.prepare(
            "INSERT INTO operators(email_lower, email, role, password_hash, totp_secret, setup_token_hash, "
            "setup_expires_ms, created_ms, disabled) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
            "ON CONFLICT(email_lower) DO NOTHING");
        stmt.bind(1, row.emailLower)
            .bind(2, row.email)
            .bind(3, row.role)
            .bind(4, row.passwordHash)
            .bind(5, row.totpSecret)
            .bind(6, row.setupTokenHash)
            .bind(7, row.setupExpiresMillis)
            .bind(8, row.createdMillis)
            .bind(9, std::int64_t{row.disabled ? 1 : 0})
            .run();
        // Counts the rows of the latest write on the connection, so no other write may come
        // between the insert and this call.
        return _db.changes() == 1;
    }

    std::optional<OperatorRow> operatorByEmail(const std::string& emailLower) override {
        auto stmt = _db.prepare(
            "SELECT email_lower, email, role, password_hash, totp_secret, setup_token_hash, setup_expires_ms, "
            "created_ms, disabled FROM operators WHERE email_lower = ?1");
        stmt.bind(1, emailLower);
        if (!stmt.step())
            return std::nullopt;
        return operatorFrom(stmt);
    }

    std::optional<OperatorRow> operatorBySetupToken(const std::string& tokenHash) override {
        // An empty hash finds nobody, so operators whose stored hash is empty cannot be reached
        // through it.
        if (tokenHash.empty())
            return std::nullopt;
        auto stmt = _db.prepare(
            "SELECT email_lower, email, role, password_hash, totp_secret, setup_token_hash, setup_expires_ms, "
            "created_ms, disabled FROM operators WHERE setup_token_hash = ?1 AND setup_token_hash <> ''");
        stmt.bind(1, tokenHash);
        if (!stmt.step())
            return std::nullopt;
        return operatorFrom(stmt);
    }

    // Leaves created_ms and totp_last_step alone, so row.createdMillis is ignored and saving an
    // operator does not make a used code step valid again. An unknown emailLower updates nothing
    // and raises no error.
    void putOperator(const OperatorRow& row) override {
        _db.prepare(
               "UPDATE operators SET email = ?2, role = ?3, password_hash = ?4, totp_secret = ?5, "
               "setup_token_hash = ?6, setup_expires_ms = ?7, disabled = ?8 WHERE email_lower = ?1")
            .bind(1, row.emailLower)
            .bind(2, row.email)
            .bind(3, row.role)
            .bind(4, row.passwordHash)
            .bind(5, row.totpSecret)
            .bind(6, row.setupTokenHash)
            .bind(7, row.setupExpiresMillis)
            .bind(8, std::int64_t{row.disabled ? 1 : 0})
            .run();
    }

    std::vector<OperatorRow> operators() override {
        std::vector<OperatorRow> out;
        auto stmt = _db.prepare(
            "SELECT email_lower, email, role, password_hash, totp_secret, setup_token_hash, setup_expires_ms, "
            "created_ms, disabled FROM operators ORDER BY email_lower");
        while (stmt.step())
            out.push_back(operatorFrom(stmt));
        return out;
    }

    // Checks and records the step in one UPDATE, so two callers with the same step cannot both
    // succeed. With 100 stored, step 100 or 99 matches no row and gives false, while 101 is stored
    // and gives true. An unknown address also gives false.
    bool useTotpStep(const std::string& emailLower, std::int64_t step) override {
        _db.prepare("UPDATE operators SET totp_last_step = ?2 WHERE email_lower = ?1 AND totp_last_step < ?2")
            .bind(1, emailLower)
            .bind(2, step)
            .run();
        return _db.changes() == 1;
    }

    void insertOperatorSession(const std::string& tokenHash, const OperatorSessionRow& row) override {
        _db.prepare("INSERT INTO operator_sessions(token_hash, email_lower, expires_ms) VALUES(?1, ?2, ?3)")
            .bind(1, tokenHash)
            .bind(2, row.emailLower)
            .bind(3, row.expiresMillis)
            .run();
    }

    // Expiry is returned but not checked here: an expired session is still found until it is
    // deleted, so the caller must compare expiresMillis.
    std::optional<OperatorSessionRow> operatorSession(const std::string& tokenHash) override {
        auto stmt = _db.prepare("SELECT email_lower, expires_ms FROM operator_sessions WHERE token_hash = ?1");
        stmt.bind(1, tokenHash);
        if (!stmt.step())
            return std::nullopt;
        return OperatorSessionRow{stmt.text(0), stmt.integer(1)};
    }

    void deleteOperatorSession(const std::string& tokenHash) override {
        _db.prepare("DELETE FROM operator_sessions WHERE token_hash = ?1").bind(1, tokenHash).run();
    }

    void deleteOperatorSessionsOf(const std::string& emailLower) override {
        _db.prepare("DELETE FROM operator_sessions WHERE email_lower = ?1").bind(1, emailLower).run();
    }

    // The bound is strict: a session that expires exactly at `millis` stays.
    void deleteOperatorSessionsExpiredBefore(std::int64_t millis) override {
        _db.prepare("DELETE FROM operator_sessions WHERE expires_ms < ?1").bind(1, millis).run();
    }

    std::int64_t appendAudit(const AuditEntry& e) override {
        auto stmt = _db.prepare(
            "INSERT INTO audit_log(at_ms, actor, action, target, before_json, after_json) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6) RETURNING id");
        stmt.bind(1, e.atMillis)
            .bind(2, e.actor)
            .bind(3, e.action)
            .bind(4, e.target)
            .bind(5, e.beforeJson)
            .bind(6, e.afterJson);
        stmt.step();
        // The id must be read before stepping on, since the next step ends the row. Running to
        // completion lets an error at the end of the insert throw; the statement's destructor
        // ignores the result of its reset.
        const std::int64_t id = stmt.integer(0);
        while (stmt.step()) {
        }
        return id;
    }

    // Pages from newest to oldest; pass the last id received to get the next page. With ids 1 to 5
    // and a limit of 2, beforeId 0 gives 5 and 4, then beforeId 4 gives 3 and 2. Zero or less
    // starts at the newest entry.
    std::vector<AuditEntry> audit(std::int64_t beforeId, std::size_t limit) override {
        std::vector<AuditEntry> out;
        auto stmt = _db.prepare(
            "SELECT id, at_ms, actor, action, target, before_json, after_json FROM audit_log WHERE id < ?1 "
            "ORDER BY id DESC LIMIT ?2");
        stmt.bind(1, beforeId > 0 ? beforeId : INT64_MAX).bind(2, capped(limit));
        while (stmt.step())
            out.push_back({stmt.integer(0), stmt.integer(1), stmt.text(2), stmt.text(3), stmt.text(4),
                           stmt.text(5), stmt.text(6)});
        return out;
    }

    std::vector<std::string> remoteEnvironments() override {
        std::vector<std::string> out;
        auto stmt = _db.prepare("SELECT DISTINCT environment FROM remote_values ORDER BY environment");
        while (stmt.step())
            out.push_back(stmt.text(0));
        return out;
    }

    // Counts from `millis` inclusive. A decision with no rows in that span is missing from the
    // map, not present as zero.
    std::map<std::string, std::int64_t> decisionCountsSince(std::int64_t millis) override {
        std::map<std::string, std::int64_t> out;
        auto stmt = _db.prepare(
            "SELECT decision, COUNT(*) FROM cashout_decisions WHERE at_ms >= ?1 GROUP BY decision");
        stmt.bind(1, millis);
        while (stmt.step())
            out[stmt.text(0)] = stmt.integer(1);
        return out;
    }

    // Maps each kind to its number of entries, then the sum of their amounts: entries of 50 and
    // -20 give {2, 30}. Kinds without entries are absent, and an integer sum past 64 bits makes
    // SQLite fail the step, which throws.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> ledgerByKind(const std::string& uid) override {
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
        auto stmt = _db.prepare("SELECT kind, COUNT(*), SUM(amount) FROM ledger WHERE uid = ?1 GROUP BY kind");
        stmt.bind(1, uid);
        while (stmt.step())
            out[stmt.text(0)] = {stmt.integer(1), stmt.integer(2)};
        return out;
    }

  private:
    // Borrowed, not owned: the connection must outlive this object.
    SqliteConnection& _db;
};

}  // namespace

std::unique_ptr<ConsoleRecords> sqliteConsoleRecords(SqliteConnection& db) {
    return std::make_unique<SqliteConsoleRecords>(db);
}

}  // namespace backend::storage
