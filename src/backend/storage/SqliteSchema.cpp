#include "backend/storage/SqliteSchema.h"

#include <array>

#include "backend/ServiceError.h"
#include "backend/storage/SqliteDb.h"

namespace backend::storage {

namespace {

// Append only: a released migration never changes, a new one goes at the end.
constexpr std::array<const char*, 17> migrations = {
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
    // The coins: a wallet per player whose balance only ledger entries move, the append-only ledger,
    // the first reply of every operation id, the one-time grants (served ads, completion tokens), and
    // the link of a granted cashout to its operation and its "Withdraw" record.
    R"sql(
CREATE TABLE wallets (
    uid TEXT PRIMARY KEY,
    balance INTEGER NOT NULL DEFAULT 0,
    ads_watched INTEGER NOT NULL DEFAULT 0,
    ads_total INTEGER NOT NULL DEFAULT 0,
    coins_from_poll INTEGER NOT NULL DEFAULT 0,
    earned_from_ref INTEGER NOT NULL DEFAULT 0,
    high_low_winnings INTEGER NOT NULL DEFAULT 0,
    spent_on_powerups INTEGER NOT NULL DEFAULT 0,
    earned_for_ref INTEGER NOT NULL DEFAULT 0,
    multiplier_milli INTEGER NOT NULL DEFAULT 1000,
    multiplier_ends_ms INTEGER NOT NULL DEFAULT 0,
    flagged INTEGER NOT NULL DEFAULT 0,
    referrer_uid TEXT NOT NULL DEFAULT ''
) WITHOUT ROWID;
CREATE TABLE ledger (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uid TEXT NOT NULL,
    at_ms INTEGER NOT NULL,
    kind TEXT NOT NULL,
    amount INTEGER NOT NULL,
    multiplier_milli INTEGER NOT NULL,
    reference TEXT NOT NULL,
    balance_after INTEGER NOT NULL
);
CREATE INDEX ledger_by_uid ON ledger(uid, id);
CREATE TRIGGER wallet_starts_empty BEFORE INSERT ON wallets WHEN NEW.balance <> 0
BEGIN SELECT RAISE(ABORT, 'a wallet starts with no coins'); END;
CREATE TRIGGER wallet_kept BEFORE DELETE ON wallets
BEGIN SELECT RAISE(ABORT, 'wallets are never deleted'); END;
CREATE TRIGGER ledger_follows_balance BEFORE INSERT ON ledger
WHEN NEW.balance_after IS NOT (SELECT balance FROM wallets WHERE uid = NEW.uid) + NEW.amount
  OR NEW.balance_after < 0
BEGIN SELECT RAISE(ABORT, 'a ledger entry starts from the balance and leaves it at 0 or more'); END;
CREATE TRIGGER ledger_moves_balance AFTER INSERT ON ledger
BEGIN UPDATE wallets SET balance = NEW.balance_after WHERE uid = NEW.uid; END;
CREATE TRIGGER balance_only_by_ledger BEFORE UPDATE OF balance ON wallets
WHEN NEW.balance IS NOT (SELECT balance_after FROM ledger WHERE uid = NEW.uid ORDER BY id DESC LIMIT 1)
BEGIN SELECT RAISE(ABORT, 'the balance moves only with a ledger entry'); END;
CREATE TRIGGER ledger_no_update BEFORE UPDATE ON ledger
BEGIN SELECT RAISE(ABORT, 'ledger entries are append-only'); END;
CREATE TRIGGER ledger_no_delete BEFORE DELETE ON ledger
BEGIN SELECT RAISE(ABORT, 'ledger entries are append-only'); END;
CREATE TABLE operations (
    uid TEXT NOT NULL,
    op_id TEXT NOT NULL,
    name TEXT NOT NULL,
    reply TEXT NOT NULL,
    at_ms INTEGER NOT NULL,
    PRIMARY KEY (uid, op_id)
) WITHOUT ROWID;
CREATE TABLE grants (
    id TEXT PRIMARY KEY,
    uid TEXT NOT NULL,
    kind TEXT NOT NULL,
    created_ms INTEGER NOT NULL,
    ready_ms INTEGER NOT NULL,
    used_ms INTEGER NOT NULL DEFAULT 0,
    value INTEGER NOT NULL DEFAULT 0,
    reference TEXT NOT NULL DEFAULT ''
) WITHOUT ROWID;
ALTER TABLE cashout_decisions ADD COLUMN op_id TEXT NOT NULL DEFAULT '';
ALTER TABLE cashout_decisions ADD COLUMN withdraw_key TEXT NOT NULL DEFAULT '';
ALTER TABLE cashout_decisions ADD COLUMN confirmed INTEGER NOT NULL DEFAULT 0;
CREATE INDEX cashout_by_operation ON cashout_decisions(uid, op_id);
)sql",
    // Accounts that must prove their address, sessions players end, password resets, flood counters
    // and per-account tree quotas. Provider accounts made before keep created_at_ms 0: never swept.
    R"sql(
ALTER TABLE provider_accounts ADD COLUMN email_verified INTEGER NOT NULL DEFAULT 0;
ALTER TABLE provider_accounts ADD COLUMN created_at_ms INTEGER NOT NULL DEFAULT 0;
CREATE INDEX provider_accounts_unverified ON provider_accounts(email_verified, created_at_ms);
CREATE TABLE provider_verifications (
    token_hash TEXT PRIMARY KEY,
    subject TEXT NOT NULL,
    email TEXT NOT NULL,
    expires_at_ms INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX provider_verifications_by_subject ON provider_verifications(subject);
CREATE TABLE password_resets (
    token_hash TEXT PRIMARY KEY,
    uid TEXT NOT NULL REFERENCES users(uid),
    expires_at_ms INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX password_resets_by_uid ON password_resets(uid);
CREATE INDEX sessions_by_uid ON sessions(uid, expires_at_ms);
CREATE INDEX verifications_by_uid ON verifications(uid);
CREATE INDEX verifications_by_expiry ON verifications(expires_at_ms);
CREATE INDEX users_unverified ON users(email_verified, created_at_ms);
CREATE TABLE rate_windows (
    key TEXT PRIMARY KEY,
    count INTEGER NOT NULL,
    window_start_ms INTEGER NOT NULL
);
CREATE INDEX rate_windows_by_start ON rate_windows(window_start_ms);
ALTER TABLE tree_leaves ADD COLUMN author TEXT NOT NULL DEFAULT '';
CREATE INDEX tree_leaves_by_author ON tree_leaves(author);
ALTER TABLE issued_keys ADD COLUMN uid TEXT NOT NULL DEFAULT '';
CREATE INDEX issued_keys_by_uid ON issued_keys(uid);
)sql",
    // Referral shares wait as grants of their referrer until collected.
    R"sql(
CREATE INDEX grants_by_holder ON grants(uid, kind, used_ms);
)sql",
    // Players' own books: the states of their payouts (append-only), the destination of their last
    // payout, the seeds and draws behind their games, and what is kept of deleted accounts. The
    // ledger and wallets stay append-only except for an account being erased in the same transaction.
    R"sql(
CREATE TABLE payout_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    decision_id INTEGER NOT NULL,
    state TEXT NOT NULL,
    detail TEXT NOT NULL DEFAULT '',
    at_ms INTEGER NOT NULL,
    UNIQUE (decision_id, state)
);
CREATE TRIGGER payout_events_no_update BEFORE UPDATE ON payout_events
BEGIN SELECT RAISE(ABORT, 'payout events are append-only'); END;
CREATE TABLE cashout_destinations (
    uid TEXT PRIMARY KEY,
    address TEXT NOT NULL,
    since_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE draw_seeds (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uid TEXT NOT NULL,
    server_seed TEXT NOT NULL,
    seed_hash TEXT NOT NULL,
    client_seed TEXT NOT NULL,
    draws INTEGER NOT NULL DEFAULT 0,
    created_ms INTEGER NOT NULL,
    revealed_ms INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX draw_seeds_by_uid ON draw_seeds(uid, id);
CREATE UNIQUE INDEX draw_seeds_one_active ON draw_seeds(uid) WHERE revealed_ms = 0;
CREATE TABLE draws (
    seed_id INTEGER NOT NULL,
    number INTEGER NOT NULL,
    game TEXT NOT NULL,
    result INTEGER NOT NULL,
    at_ms INTEGER NOT NULL,
    PRIMARY KEY (seed_id, number)
) WITHOUT ROWID;
CREATE TABLE erasures (uid TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE retained_records (
    anonymous_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    payload TEXT NOT NULL,
    kept_until_ms INTEGER NOT NULL
);
CREATE INDEX retained_by_expiry ON retained_records(kept_until_ms);
DROP TRIGGER ledger_no_delete;
CREATE TRIGGER ledger_no_delete BEFORE DELETE ON ledger
WHEN NOT EXISTS (SELECT 1 FROM erasures WHERE uid = OLD.uid)
BEGIN SELECT RAISE(ABORT, 'ledger entries are append-only'); END;
DROP TRIGGER wallet_kept;
CREATE TRIGGER wallet_kept BEFORE DELETE ON wallets
WHEN NOT EXISTS (SELECT 1 FROM erasures WHERE uid = OLD.uid)
BEGIN SELECT RAISE(ABORT, 'wallets are never deleted'); END;
)sql",
    // Only open referral shares are looked up by their holder. An index of every grant by holder
    // and use moved an entry on the player's own index page at every spin (its token used); now a
    // grant's uid is indexed once, for erasure, and using an ad grant touches no index.
    R"sql(
DROP INDEX grants_by_holder;
CREATE INDEX grants_by_uid ON grants(uid);
CREATE INDEX grants_open_shares ON grants(uid, created_ms) WHERE kind = 'referral-share' AND used_ms = 0;
)sql",
    // A history page is one range of the (uid, id) index: the index carries every column a page
    // shows, so no entry is looked up in the table.
    R"sql(
DROP INDEX ledger_by_uid;
CREATE INDEX ledger_by_uid ON ledger(uid, id, at_ms, kind, amount, multiplier_milli, balance_after);
)sql",
    // Every change of a wallet row, by the ledger's trigger or a write of the row, moves its version
    // on: a client that sees replies out of order keeps the newest. A new row starts at 1, above
    // the 0 of a wallet not yet written.
    R"sql(
ALTER TABLE wallets ADD COLUMN version INTEGER NOT NULL DEFAULT 1;
CREATE TRIGGER wallet_version AFTER UPDATE ON wallets WHEN NEW.version = OLD.version
BEGIN UPDATE wallets SET version = OLD.version + 1 WHERE uid = NEW.uid; END;
)sql",
    // What each account keeps in the tree, counted as it changes: a write checks the account's
    // quota with one lookup, instead of adding up every leaf and key the account has (twice, at
    // every write, on the one writer). Leaves and keys of nobody ('') are not counted.
    R"sql(
CREATE TABLE tree_usage (
    uid TEXT PRIMARY KEY,
    bytes INTEGER NOT NULL DEFAULT 0,
    leaves INTEGER NOT NULL DEFAULT 0,
    issued_keys INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
INSERT INTO tree_usage(uid, bytes, leaves, issued_keys)
SELECT uid, SUM(bytes), SUM(leaves), SUM(issued_keys) FROM (
    SELECT author AS uid, length(CAST(path AS BLOB)) + length(CAST(value AS BLOB)) AS bytes, 1 AS leaves,
           0 AS issued_keys
    FROM tree_leaves WHERE author <> ''
    UNION ALL
    SELECT uid, 0, 0, 1 FROM issued_keys WHERE uid <> ''
) GROUP BY uid;
CREATE TRIGGER tree_usage_leaf_added AFTER INSERT ON tree_leaves WHEN NEW.author <> ''
BEGIN
    INSERT INTO tree_usage(uid, bytes, leaves)
    VALUES(NEW.author, length(CAST(NEW.path AS BLOB)) + length(CAST(NEW.value AS BLOB)), 1)
    ON CONFLICT(uid) DO UPDATE SET bytes = bytes + excluded.bytes, leaves = leaves + 1;
END;
CREATE TRIGGER tree_usage_leaf_removed AFTER DELETE ON tree_leaves WHEN OLD.author <> ''
BEGIN
    UPDATE tree_usage SET bytes = bytes - (length(CAST(OLD.path AS BLOB)) + length(CAST(OLD.value AS BLOB))),
                          leaves = leaves - 1
    WHERE uid = OLD.author;
END;
CREATE TRIGGER tree_usage_leaf_rewritten AFTER UPDATE ON tree_leaves
WHEN NEW.author = OLD.author AND NEW.author <> ''
BEGIN
    UPDATE tree_usage SET bytes = bytes + length(CAST(NEW.value AS BLOB)) - length(CAST(OLD.value AS BLOB))
    WHERE uid = NEW.author;
END;
CREATE TRIGGER tree_usage_leaf_changed_hands AFTER UPDATE ON tree_leaves WHEN NEW.author IS NOT OLD.author
BEGIN
    UPDATE tree_usage SET bytes = bytes - (length(CAST(OLD.path AS BLOB)) + length(CAST(OLD.value AS BLOB))),
                          leaves = leaves - 1
    WHERE uid = OLD.author AND OLD.author <> '';
    INSERT INTO tree_usage(uid, bytes, leaves)
    SELECT NEW.author, length(CAST(NEW.path AS BLOB)) + length(CAST(NEW.value AS BLOB)), 1 WHERE NEW.author <> ''
    ON CONFLICT(uid) DO UPDATE SET bytes = bytes + excluded.bytes, leaves = leaves + 1;
END;
CREATE TRIGGER tree_usage_key_added AFTER INSERT ON issued_keys WHEN NEW.uid <> ''
BEGIN
    INSERT INTO tree_usage(uid, issued_keys) VALUES(NEW.uid, 1)
    ON CONFLICT(uid) DO UPDATE SET issued_keys = issued_keys + 1;
END;
CREATE TRIGGER tree_usage_key_removed AFTER DELETE ON issued_keys WHEN OLD.uid <> ''
BEGIN
    UPDATE tree_usage SET issued_keys = issued_keys - 1 WHERE uid = OLD.uid;
END;
CREATE TRIGGER tree_usage_key_changed AFTER UPDATE OF uid ON issued_keys WHEN OLD.uid IS NOT NEW.uid
BEGIN
    UPDATE tree_usage SET issued_keys = issued_keys - 1 WHERE uid = OLD.uid AND OLD.uid <> '';
    INSERT INTO tree_usage(uid, issued_keys) SELECT NEW.uid, 1 WHERE NEW.uid <> ''
    ON CONFLICT(uid) DO UPDATE SET issued_keys = issued_keys + 1;
END;
)sql",
    // The same counts, each trigger bound to the column whose change it follows: a trigger with a
    // WHEN still runs at every update of the table to test it, and most updates rewrite a value only.
    R"sql(
DROP TRIGGER tree_usage_leaf_rewritten;
CREATE TRIGGER tree_usage_leaf_rewritten AFTER UPDATE OF value ON tree_leaves
WHEN NEW.author = OLD.author AND NEW.author <> ''
BEGIN
    UPDATE tree_usage SET bytes = bytes + length(CAST(NEW.value AS BLOB)) - length(CAST(OLD.value AS BLOB))
    WHERE uid = NEW.author;
END;
DROP TRIGGER tree_usage_leaf_changed_hands;
CREATE TRIGGER tree_usage_leaf_changed_hands AFTER UPDATE OF author ON tree_leaves
WHEN NEW.author IS NOT OLD.author
BEGIN
    UPDATE tree_usage SET bytes = bytes - (length(CAST(OLD.path AS BLOB)) + length(CAST(OLD.value AS BLOB))),
                          leaves = leaves - 1
    WHERE uid = OLD.author AND OLD.author <> '';
    INSERT INTO tree_usage(uid, bytes, leaves)
    SELECT NEW.author, length(CAST(NEW.path AS BLOB)) + length(CAST(NEW.value AS BLOB)), 1 WHERE NEW.author <> ''
    ON CONFLICT(uid) DO UPDATE SET bytes = bytes + excluded.bytes, leaves = leaves + 1;
END;
)sql",
    // What a payout's review looks at, and what finds a player's own rows without a look at
    // everyone's: where each account was made (its client's network), which accounts each payout
    // destination went to, who referred whom (kept by a trigger, as the wallet row holds it), the
    // tree nodes an account owns, its linked identities, and the payouts waiting in a state.
    // Referral values older apps wrote before leaves had an author go to the owner of the code
    // they are keyed by, so that they are found, counted and erased with that account.
    R"sql(
CREATE TABLE account_origins (
    uid TEXT PRIMARY KEY,
    network TEXT NOT NULL,
    created_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX account_origins_by_network ON account_origins(network, created_ms);
CREATE TABLE destination_uses (
    address TEXT NOT NULL,
    uid TEXT NOT NULL,
    PRIMARY KEY (address, uid)
) WITHOUT ROWID;
CREATE INDEX destination_uses_by_uid ON destination_uses(uid);
INSERT OR IGNORE INTO destination_uses(address, uid)
SELECT lower(cashout_email), uid FROM cashout_decisions WHERE decision = 'granted';
CREATE TABLE referrals (
    referrer_uid TEXT NOT NULL,
    referred_uid TEXT NOT NULL,
    PRIMARY KEY (referrer_uid, referred_uid)
) WITHOUT ROWID;
CREATE INDEX referrals_by_referred ON referrals(referred_uid);
INSERT OR IGNORE INTO referrals(referrer_uid, referred_uid)
SELECT referrer_uid, uid FROM wallets WHERE referrer_uid <> '';
CREATE TRIGGER referral_made AFTER UPDATE OF referrer_uid ON wallets
WHEN NEW.referrer_uid IS NOT OLD.referrer_uid
BEGIN
    DELETE FROM referrals WHERE referred_uid = NEW.uid;
    INSERT OR IGNORE INTO referrals(referrer_uid, referred_uid) SELECT NEW.referrer_uid, NEW.uid
    WHERE NEW.referrer_uid <> '';
END;
CREATE TRIGGER referral_made_with_wallet AFTER INSERT ON wallets WHEN NEW.referrer_uid <> ''
BEGIN
    INSERT OR IGNORE INTO referrals(referrer_uid, referred_uid) VALUES(NEW.referrer_uid, NEW.uid);
END;
CREATE TRIGGER referral_gone_with_wallet AFTER DELETE ON wallets
BEGIN
    DELETE FROM referrals WHERE referred_uid = OLD.uid;
END;
CREATE INDEX tree_owners_by_uid ON tree_owners(uid);
CREATE INDEX linked_identities_by_uid ON linked_identities(uid);
CREATE INDEX payout_events_by_state ON payout_events(state, decision_id);
UPDATE tree_leaves SET author = (SELECT o.uid FROM tree_owners o WHERE o.path = 'Codes/' || substr(tree_leaves.path, 14, 6))
WHERE author = '' AND length(path) = 19
  AND path GLOB 'Codes/[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]/[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]'
  AND EXISTS (SELECT 1 FROM tree_owners o WHERE o.path = 'Codes/' || substr(tree_leaves.path, 14, 6));
)sql",
    // A player's open served ad and survey and its open survey offers are looked up by their holder
    // (one thing at a time): each kind has a partial index of its own, which a grant leaves once used.
    R"sql(
CREATE INDEX IF NOT EXISTS grants_open_ads ON grants(uid, created_ms) WHERE kind = 'ad-served' AND used_ms = 0;
CREATE INDEX IF NOT EXISTS grants_open_surveys ON grants(uid, created_ms) WHERE kind = 'survey-served' AND used_ms = 0;
CREATE INDEX IF NOT EXISTS grants_open_offers ON grants(uid, created_ms) WHERE kind = 'survey-offer' AND used_ms = 0;
)sql",
    // The operators' console: operators with their second factor, their sessions and the audit log
    // of their actions, which is append-only. Cashout decisions are found by time (the last hour's
    // on the health page).
    R"sql(
CREATE TABLE operators (
    email_lower TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    role TEXT NOT NULL,
    password_hash TEXT NOT NULL DEFAULT '',
    totp_secret TEXT NOT NULL,
    totp_last_step INTEGER NOT NULL DEFAULT 0,
    setup_token_hash TEXT NOT NULL DEFAULT '',
    setup_expires_ms INTEGER NOT NULL DEFAULT 0,
    created_ms INTEGER NOT NULL,
    disabled INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE INDEX operators_by_setup ON operators(setup_token_hash) WHERE setup_token_hash <> '';
CREATE TABLE operator_sessions (
    token_hash TEXT PRIMARY KEY,
    email_lower TEXT NOT NULL,
    expires_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX operator_sessions_by_operator ON operator_sessions(email_lower);
CREATE INDEX operator_sessions_by_expiry ON operator_sessions(expires_ms);
CREATE TABLE audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    at_ms INTEGER NOT NULL,
    actor TEXT NOT NULL,
    action TEXT NOT NULL,
    target TEXT NOT NULL,
    before_json TEXT NOT NULL,
    after_json TEXT NOT NULL
);
CREATE TRIGGER audit_no_update BEFORE UPDATE ON audit_log
BEGIN SELECT RAISE(ABORT, 'audit entries are append-only'); END;
CREATE TRIGGER audit_no_delete BEFORE DELETE ON audit_log
BEGIN SELECT RAISE(ABORT, 'audit entries are append-only'); END;
CREATE INDEX cashout_by_time ON cashout_decisions(at_ms);
)sql",
    // What the sweep of expiring rows walks: operation replies by age, and the revealed seeds
    // nothing was drawn under.
    R"sql(
CREATE INDEX operations_by_time ON operations(at_ms);
CREATE INDEX draw_seeds_unused ON draw_seeds(revealed_ms) WHERE draws = 0 AND revealed_ms > 0;
)sql",
    // What a referrer sees of its friends: when each entered the code and the coins it handed
    // over, newest first. Referrals made before are dated by the friend's bonus entry and counted
    // from its hand-over entries ("share:<id>:<coins>").
    R"sql(
ALTER TABLE referrals ADD COLUMN joined_ms INTEGER NOT NULL DEFAULT 0;
ALTER TABLE referrals ADD COLUMN coins INTEGER NOT NULL DEFAULT 0;
UPDATE referrals SET
    joined_ms = COALESCE((SELECT max(l.at_ms) FROM ledger l
                          WHERE l.uid = referrals.referred_uid AND l.kind = 'referral-bonus'), 0),
    coins = COALESCE((SELECT sum(CAST(substr(l.reference, 7 + instr(substr(l.reference, 7), ':')) AS INTEGER))
                      FROM ledger l WHERE l.uid = referrals.referred_uid AND l.kind = 'referral-share-paid'
                        AND l.reference LIKE 'share:%:%'), 0);
CREATE INDEX referrals_newest ON referrals(referrer_uid, joined_ms);
)sql",
    // A ledger entry moves the wallet's version with its balance, in one update of the row
    // instead of two (the version's own trigger then finds it moved and does nothing).
    R"sql(
DROP TRIGGER ledger_moves_balance;
CREATE TRIGGER ledger_moves_balance AFTER INSERT ON ledger
BEGIN UPDATE wallets SET balance = NEW.balance_after, version = version + 1 WHERE uid = NEW.uid; END;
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
