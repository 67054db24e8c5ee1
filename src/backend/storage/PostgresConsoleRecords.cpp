/*
 * Keeps operator accounts, their sessions and the audit log in PostgreSQL, and answers a few
 * summaries from other tables. Each method runs one parameterised statement on a shared connection
 * and waits for its result, so failures surface as exceptions from that call. No method begins or
 * commits a transaction: the statement joins whichever one the caller has open on the connection,
 * and otherwise stands alone. While the connection is in one-player mode, every method throws
 * PostgresOutsidePlayer.
 */
#include "backend/storage/PostgresConsoleRecords.h"

#include <algorithm>

#include "backend/storage/PostgresDb.h"

namespace backend::storage {

namespace {

// Clamps before the cast, since a size above INT64_MAX would turn negative and PostgreSQL rejects
// a negative LIMIT.
std::int64_t capped(std::size_t n) {
    return static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX));
}

// Reads columns by position, so the three SELECTs on operators must list the same nine columns in
// this order. A NULL text column reads as an empty string, while a NULL in either integer column
// throws.
OperatorRow operatorFrom(const PostgresResult& r, int i) {
    OperatorRow row;
    row.emailLower = r.text(i, 0);
    row.email = r.text(i, 1);
    row.role = r.text(i, 2);
    row.passwordHash = r.text(i, 3);
    row.totpSecret = r.text(i, 4);
    row.setupTokenHash = r.text(i, 5);
    row.setupExpiresMillis = r.integer(i, 6);
    row.createdMillis = r.integer(i, 7);
    row.disabled = r.boolean(i, 8);
    return row;
}

class PostgresConsoleRecords final : public ConsoleRecords {
  public:
    explicit PostgresConsoleRecords(PostgresConnection& db) : _db(db) {}

    // Answers false when the email is already taken: the conflict clause then inserts nothing,
    // leaves the stored row as it was and reports zero affected rows.
    bool insertOperator(const OperatorRow& row) override {
        auto r = _db.query(
            "INSERT INTO operators(email_lower, email, role, password_hash, totp_secret, setup_token_hash, "
            "setup_expires_ms, created_ms, disabled) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9) "
            "ON CONFLICT(email_lower) DO NOTHING",
            row.emailLower, row.email, row.role, row.passwordHash, row.totpSecret, row.setupTokenHash,
            row.setupExpiresMillis, row.createdMillis, row.disabled);
        return r.affected() == 1;
    }

    std::optional<OperatorRow> operatorByEmail(const std::string& emailLower) override {
        auto r = _db.query(
            "SELECT email_lower, email, role, password_hash, totp_secret, setup_token_hash, setup_expires_ms, "
            "created_ms, disabled FROM operators WHERE email_lower = $1",
            emailLower);
        if (r.rows() == 0)
            return std::nullopt;
        return operatorFrom(r, 0);
    }

    std::optional<OperatorRow> operatorBySetupToken(const std::string& tokenHash) override {
        // An empty hash never finds an operator; the SQL repeats the rule, so rows holding an
        // empty hash stay out of reach.
        if (tokenHash.empty())
            return std::nullopt;
        auto r = _db.query(
            "SELECT email_lower, email, role, password_hash, totp_secret, setup_token_hash, setup_expires_ms, "
            "created_ms, disabled FROM operators WHERE setup_token_hash = $1 AND setup_token_hash <> ''",
            tokenHash);
        if (r.rows() == 0)
            return std::nullopt;
        return operatorFrom(r, 0);
    }

    // Finds the row by emailLower, which therefore can't be changed here. The creation time and
    // totp_last_step are left alone, so saving an operator doesn't reopen steps already used.
    void putOperator(const OperatorRow& row) override {
        _db.query(
            "UPDATE operators SET email = $2, role = $3, password_hash = $4, totp_secret = $5, "
            "setup_token_hash = $6, setup_expires_ms = $7, disabled = $8 WHERE email_lower = $1",
            row.emailLower, row.email, row.role, row.passwordHash, row.totpSecret, row.setupTokenHash,
            row.setupExpiresMillis, row.disabled);
    }

    std::vector<OperatorRow> operators() override {
        auto r = _db.query(
            "SELECT email_lower, email, role, password_hash, totp_secret, setup_token_hash, setup_expires_ms, "
            "created_ms, disabled FROM operators ORDER BY email_lower");
        std::vector<OperatorRow> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(operatorFrom(r, i));
        return out;
    }

    // Accepts a step only if it is above the last one stored. With 100 stored, 101 answers true,
    // then 101 again or 99 answers false. Test and write share one statement, so two callers can't
    // both succeed with the same step.
    bool useTotpStep(const std::string& emailLower, std::int64_t step) override {
        auto r = _db.query(
            "UPDATE operators SET totp_last_step = $2 WHERE email_lower = $1 AND totp_last_step < $2", emailLower,
            step);
        return r.affected() == 1;
    }

    void insertOperatorSession(const std::string& tokenHash, const OperatorSessionRow& row) override {
        _db.query("INSERT INTO operator_sessions(token_hash, email_lower, expires_ms) VALUES($1, $2, $3)",
                  tokenHash, row.emailLower, row.expiresMillis);
    }

    // Expiry isn't tested here: a row past its time is still returned, with expiresMillis for the
    // caller to compare.
    std::optional<OperatorSessionRow> operatorSession(const std::string& tokenHash) override {
        auto r = _db.query("SELECT email_lower, expires_ms FROM operator_sessions WHERE token_hash = $1", tokenHash);
        if (r.rows() == 0)
            return std::nullopt;
        return OperatorSessionRow{r.text(0, 0), r.integer(0, 1)};
    }

    void deleteOperatorSession(const std::string& tokenHash) override {
        _db.query("DELETE FROM operator_sessions WHERE token_hash = $1", tokenHash);
    }

    void deleteOperatorSessionsOf(const std::string& emailLower) override {
        _db.query("DELETE FROM operator_sessions WHERE email_lower = $1", emailLower);
    }

    // The bound is exclusive: with 1000, a session expiring at 999 goes and one expiring at 1000
    // stays.
    void deleteOperatorSessionsExpiredBefore(std::int64_t millis) override {
        _db.query("DELETE FROM operator_sessions WHERE expires_ms < $1", millis);
    }

    // The database assigns the id, and RETURNING brings it back without a second query.
    std::int64_t appendAudit(const AuditEntry& e) override {
        auto r = _db.query(
            "INSERT INTO audit_log(at_ms, actor, action, target, before_json, after_json) "
            "VALUES($1, $2, $3, $4, $5, $6) RETURNING id",
            e.atMillis, e.actor, e.action, e.target, e.beforeJson, e.afterJson);
        return r.integer(0, 0);
    }

    // Pages from newest to oldest; the last id of one page is the next beforeId. With ids 1 to 5
    // and limit 2, passing 0 gives 5 and 4, then passing 4 gives 3 and 2. Zero or a negative
    // beforeId starts at the newest.
    std::vector<AuditEntry> audit(std::int64_t beforeId, std::size_t limit) override {
        auto r = _db.query(
            "SELECT id, at_ms, actor, action, target, before_json, after_json FROM audit_log WHERE id < $1 "
            "ORDER BY id DESC LIMIT $2",
            beforeId > 0 ? beforeId : INT64_MAX, capped(limit));
        std::vector<AuditEntry> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.integer(i, 0), r.integer(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4),
                           r.text(i, 5), r.text(i, 6)});
        return out;
    }

    std::vector<std::string> remoteEnvironments() override {
        auto r = _db.query("SELECT DISTINCT environment FROM remote_values ORDER BY environment");
        std::vector<std::string> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(r.text(i, 0));
        return out;
    }

    // Counts from millis inclusive. A decision with no rows in that span is missing from the map,
    // not zero.
    std::map<std::string, std::int64_t> decisionCountsSince(std::int64_t millis) override {
        auto r = _db.query(
            "SELECT decision, COUNT(*) FROM cashout_decisions WHERE at_ms >= $1 GROUP BY decision", millis);
        std::map<std::string, std::int64_t> out;
        for (int i = 0; i < r.rows(); ++i)
            out[r.text(i, 0)] = r.integer(i, 1);
        return out;
    }

    // Maps each kind to its row count and sum: amounts 5 and -2 give {2, 3}. COALESCE matters when
    // all amounts of a kind are NULL, as the NULL sum would make integer() throw.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> ledgerByKind(const std::string& uid) override {
        auto r = _db.query("SELECT kind, COUNT(*), COALESCE(SUM(amount), 0) FROM ledger WHERE uid = $1 GROUP BY kind",
                           uid);
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
        for (int i = 0; i < r.rows(); ++i)
            out[r.text(i, 0)] = {r.integer(i, 1), r.integer(i, 2)};
        return out;
    }

  private:
    // Borrowed, not owned: the connection must outlive this object.
    PostgresConnection& _db;
};

}  // namespace

std::unique_ptr<ConsoleRecords> postgresConsoleRecords(PostgresConnection& db) {
    return std::make_unique<PostgresConsoleRecords>(db);
}

}  // namespace backend::storage
