#include "backend/storage/PostgresSchema.h"

#include <array>

#include "backend/ServiceError.h"
#include "backend/storage/PostgresDb.h"

namespace backend::storage {

namespace {

// Any constant of our own; every instance of the service uses the same one.
constexpr const char* lockMigrations = "SELECT pg_advisory_xact_lock(7391204817)";

// Append only: a released migration never changes, a new one goes at the end. Tree paths compare
// byte by byte (COLLATE "C"), so the "a/" <= p < "a0" range holds exactly the paths below "a".
constexpr std::array<const char*, 1> migrations = {
    R"sql(
CREATE TABLE users (
    uid TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    email_lower TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL DEFAULT '',
    password_hash TEXT NOT NULL DEFAULT '',
    email_verified BOOLEAN NOT NULL DEFAULT FALSE,
    created_at_ms BIGINT NOT NULL
);
CREATE TABLE linked_identities (
    issuer TEXT NOT NULL,
    subject TEXT NOT NULL,
    uid TEXT NOT NULL REFERENCES users(uid),
    PRIMARY KEY (issuer, subject)
);
CREATE TABLE sessions (
    token_hash TEXT PRIMARY KEY,
    uid TEXT NOT NULL REFERENCES users(uid),
    expires_at_ms BIGINT NOT NULL
);
CREATE INDEX sessions_by_expiry ON sessions(expires_at_ms);
CREATE TABLE verifications (
    token_hash TEXT PRIMARY KEY,
    uid TEXT NOT NULL REFERENCES users(uid),
    email TEXT NOT NULL,
    expires_at_ms BIGINT NOT NULL,
    used BOOLEAN NOT NULL DEFAULT FALSE
);
CREATE TABLE provider_accounts (
    subject TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    email_lower TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL DEFAULT '',
    password_hash TEXT NOT NULL
);
CREATE TABLE tree_leaves (
    path TEXT COLLATE "C" PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE tree_owners (
    path TEXT COLLATE "C" PRIMARY KEY,
    uid TEXT NOT NULL
);
CREATE TABLE issued_keys (
    parent TEXT COLLATE "C" NOT NULL,
    child_key TEXT COLLATE "C" NOT NULL,
    PRIMARY KEY (parent, child_key)
);
CREATE TABLE remote_values (
    environment TEXT NOT NULL,
    key TEXT NOT NULL,
    value BIGINT NOT NULL,
    PRIMARY KEY (environment, key)
);
CREATE TABLE cashout_decisions (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    uid TEXT NOT NULL,
    account_email TEXT NOT NULL,
    cashout_email TEXT NOT NULL,
    coins BIGINT NOT NULL,
    ads_watched BIGINT NOT NULL,
    extra_coins BIGINT NOT NULL,
    decision TEXT NOT NULL,
    reply TEXT NOT NULL,
    at_ms BIGINT NOT NULL
);
CREATE INDEX cashout_by_uid ON cashout_decisions(uid, decision, at_ms);
CREATE TABLE settings (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE sign_in_failures (
    key TEXT PRIMARY KEY,
    failures INTEGER NOT NULL,
    last_failure_ms BIGINT NOT NULL
);
CREATE INDEX sign_in_failures_by_time ON sign_in_failures(last_failure_ms);
)sql",
};

}  // namespace

void migratePostgres(PostgresConnection& db) {
    db.exec("BEGIN");
    try {
        db.exec(lockMigrations);
        db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        auto current = db.query("SELECT version FROM schema_version");
        std::int64_t version = current.rows() == 0 ? 0 : current.integer(0, 0);
        if (version < 0 || static_cast<std::size_t>(version) > migrations.size())
            throw ServiceError(ErrorKind::Internal,
                               "storage: the database was made by a newer version of the service");
        for (auto i = static_cast<std::size_t>(version); i < migrations.size(); ++i)
            db.exec(migrations[i]);
        auto target = static_cast<std::int64_t>(migrations.size());
        if (current.rows() == 0)
            db.query("INSERT INTO schema_version(version) VALUES($1)", target);
        else if (version != target)
            db.query("UPDATE schema_version SET version = $1", target);
        db.exec("COMMIT");
    } catch (...) {
        if (db.healthy())
            db.exec("ROLLBACK");
        throw;
    }
}

}  // namespace backend::storage
