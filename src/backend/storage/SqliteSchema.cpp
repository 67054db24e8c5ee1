#include "backend/storage/SqliteSchema.h"

#include <array>

#include "backend/ServiceError.h"
#include "backend/storage/SqliteDb.h"

namespace backend::storage {

namespace {

// Append only: a released migration never changes, a new one goes at the end.
constexpr std::array<const char*, 2> migrations = {
    R"sql(
CREATE TABLE users (
    uid TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    email_lower TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL DEFAULT '',
    password_hash TEXT NOT NULL DEFAULT '',
    email_verified INTEGER NOT NULL DEFAULT 0,
    created_at_ms INTEGER NOT NULL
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
    expires_at_ms INTEGER NOT NULL
);
CREATE INDEX sessions_by_expiry ON sessions(expires_at_ms);
CREATE TABLE verifications (
    token_hash TEXT PRIMARY KEY,
    uid TEXT NOT NULL REFERENCES users(uid),
    email TEXT NOT NULL,
    expires_at_ms INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE provider_accounts (
    subject TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    email_lower TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL DEFAULT '',
    password_hash TEXT NOT NULL
);
CREATE TABLE tree_leaves (
    path TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE tree_owners (
    path TEXT PRIMARY KEY,
    uid TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE issued_keys (
    parent TEXT NOT NULL,
    child_key TEXT NOT NULL,
    PRIMARY KEY (parent, child_key)
) WITHOUT ROWID;
CREATE TABLE remote_values (
    environment TEXT NOT NULL,
    key TEXT NOT NULL,
    value INTEGER NOT NULL,
    PRIMARY KEY (environment, key)
);
CREATE TABLE cashout_decisions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uid TEXT NOT NULL,
    account_email TEXT NOT NULL,
    cashout_email TEXT NOT NULL,
    coins INTEGER NOT NULL,
    ads_watched INTEGER NOT NULL,
    extra_coins INTEGER NOT NULL,
    decision TEXT NOT NULL,
    reply TEXT NOT NULL,
    at_ms INTEGER NOT NULL
);
CREATE INDEX cashout_by_uid ON cashout_decisions(uid, decision, at_ms);
CREATE TABLE settings (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql",
    // Sign-in throttling moved from memory to the database, so that server instances share it.
    R"sql(
CREATE TABLE sign_in_failures (
    key TEXT PRIMARY KEY,
    failures INTEGER NOT NULL,
    last_failure_ms INTEGER NOT NULL
);
CREATE INDEX sign_in_failures_by_time ON sign_in_failures(last_failure_ms);
)sql",
};

}  // namespace

void migrateSqlite(SqliteConnection& db) {
    db.exec("BEGIN IMMEDIATE");
    try {
        std::int64_t version = 0;
        {
            auto stmt = db.prepare("PRAGMA user_version");
            if (stmt.step())
                version = stmt.integer(0);
        }
        if (version < 0 || static_cast<std::size_t>(version) > migrations.size())
            throw ServiceError(ErrorKind::Internal,
                               "storage: the database was made by a newer version of the service");
        for (auto i = static_cast<std::size_t>(version); i < migrations.size(); ++i)
            db.exec(migrations[i]);
        if (static_cast<std::size_t>(version) < migrations.size()) {
            // PRAGMA takes no parameters; the value is our own constant.
            std::string pragma = "PRAGMA user_version=" + std::to_string(migrations.size());
            db.exec(pragma.c_str());
        }
        db.exec("COMMIT");
    } catch (...) {
        db.exec("ROLLBACK");
        throw;
    }
}

}  // namespace backend::storage
