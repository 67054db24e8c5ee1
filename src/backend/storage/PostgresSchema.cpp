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
constexpr std::array<const char*, 12> migrations = {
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
    // The coins: a wallet per player whose balance only ledger entries move, the append-only ledger,
    // the first reply of every operation id, the one-time grants (served ads, completion tokens), and
    // the link of a granted cashout to its operation and its "Withdraw" record.
    R"sql(
CREATE TABLE wallets (
    uid TEXT PRIMARY KEY,
    balance BIGINT NOT NULL DEFAULT 0,
    ads_watched BIGINT NOT NULL DEFAULT 0,
    ads_total BIGINT NOT NULL DEFAULT 0,
    coins_from_poll BIGINT NOT NULL DEFAULT 0,
    earned_from_ref BIGINT NOT NULL DEFAULT 0,
    high_low_winnings BIGINT NOT NULL DEFAULT 0,
    spent_on_powerups BIGINT NOT NULL DEFAULT 0,
    earned_for_ref BIGINT NOT NULL DEFAULT 0,
    multiplier_milli BIGINT NOT NULL DEFAULT 1000,
    multiplier_ends_ms BIGINT NOT NULL DEFAULT 0,
    flagged BOOLEAN NOT NULL DEFAULT FALSE,
    referrer_uid TEXT NOT NULL DEFAULT '',
    CONSTRAINT wallet_never_negative CHECK (balance >= 0)
);
CREATE TABLE ledger (
    id BIGSERIAL PRIMARY KEY,
    uid TEXT NOT NULL,
    at_ms BIGINT NOT NULL,
    kind TEXT NOT NULL,
    amount BIGINT NOT NULL,
    multiplier_milli BIGINT NOT NULL,
    reference TEXT NOT NULL,
    balance_after BIGINT NOT NULL
);
CREATE INDEX ledger_by_uid ON ledger(uid, id);
CREATE FUNCTION ledger_follows_balance() RETURNS trigger LANGUAGE plpgsql AS $fn$
BEGIN
    IF NEW.balance_after IS DISTINCT FROM (SELECT balance FROM wallets WHERE uid = NEW.uid) + NEW.amount
       OR NEW.balance_after < 0 THEN
        RAISE EXCEPTION 'a ledger entry starts from the balance and leaves it at 0 or more';
    END IF;
    RETURN NEW;
END $fn$;
CREATE TRIGGER ledger_follows_balance BEFORE INSERT ON ledger
    FOR EACH ROW EXECUTE FUNCTION ledger_follows_balance();
CREATE FUNCTION ledger_moves_balance() RETURNS trigger LANGUAGE plpgsql AS $fn$
BEGIN
    UPDATE wallets SET balance = NEW.balance_after WHERE uid = NEW.uid;
    RETURN NULL;
END $fn$;
CREATE TRIGGER ledger_moves_balance AFTER INSERT ON ledger
    FOR EACH ROW EXECUTE FUNCTION ledger_moves_balance();
CREATE FUNCTION balance_only_by_ledger() RETURNS trigger LANGUAGE plpgsql AS $fn$
BEGIN
    IF TG_OP = 'INSERT' AND NEW.balance <> 0 THEN
        RAISE EXCEPTION 'a wallet starts with no coins';
    END IF;
    IF TG_OP = 'UPDATE' AND NEW.balance IS DISTINCT FROM
       (SELECT balance_after FROM ledger WHERE uid = NEW.uid ORDER BY id DESC LIMIT 1) THEN
        RAISE EXCEPTION 'the balance moves only with a ledger entry';
    END IF;
    RETURN NEW;
END $fn$;
CREATE TRIGGER balance_only_by_ledger BEFORE INSERT OR UPDATE OF balance ON wallets
    FOR EACH ROW EXECUTE FUNCTION balance_only_by_ledger();
CREATE FUNCTION append_only() RETURNS trigger LANGUAGE plpgsql AS $fn$
BEGIN
    RAISE EXCEPTION '% rows are never changed or deleted', TG_TABLE_NAME;
END $fn$;
CREATE TRIGGER ledger_append_only BEFORE UPDATE OR DELETE ON ledger
    FOR EACH ROW EXECUTE FUNCTION append_only();
CREATE TRIGGER wallet_kept BEFORE DELETE ON wallets
    FOR EACH ROW EXECUTE FUNCTION append_only();
CREATE TABLE operations (
    uid TEXT NOT NULL,
    op_id TEXT NOT NULL,
    name TEXT NOT NULL,
    reply TEXT NOT NULL,
    at_ms BIGINT NOT NULL,
    PRIMARY KEY (uid, op_id)
);
CREATE TABLE grants (
    id TEXT PRIMARY KEY,
    uid TEXT NOT NULL,
    kind TEXT NOT NULL,
    created_ms BIGINT NOT NULL,
    ready_ms BIGINT NOT NULL,
    used_ms BIGINT NOT NULL DEFAULT 0,
    value BIGINT NOT NULL DEFAULT 0,
    reference TEXT NOT NULL DEFAULT ''
);
ALTER TABLE cashout_decisions ADD COLUMN op_id TEXT NOT NULL DEFAULT '';
ALTER TABLE cashout_decisions ADD COLUMN withdraw_key TEXT NOT NULL DEFAULT '';
ALTER TABLE cashout_decisions ADD COLUMN confirmed BOOLEAN NOT NULL DEFAULT FALSE;
CREATE INDEX cashout_by_operation ON cashout_decisions(uid, op_id);
)sql",
    // Accounts that must prove their address, sessions players end, password resets, flood counters
    // and per-account tree quotas. Provider accounts made before keep created_at_ms 0: never swept.
    R"sql(
ALTER TABLE provider_accounts ADD COLUMN email_verified BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE provider_accounts ADD COLUMN created_at_ms BIGINT NOT NULL DEFAULT 0;
CREATE INDEX provider_accounts_unverified ON provider_accounts(email_verified, created_at_ms);
CREATE TABLE provider_verifications (
    token_hash TEXT PRIMARY KEY,
    subject TEXT NOT NULL,
    email TEXT NOT NULL,
    expires_at_ms BIGINT NOT NULL,
    used BOOLEAN NOT NULL DEFAULT FALSE
);
CREATE INDEX provider_verifications_by_subject ON provider_verifications(subject);
CREATE TABLE password_resets (
    token_hash TEXT PRIMARY KEY,
    uid TEXT NOT NULL REFERENCES users(uid),
    expires_at_ms BIGINT NOT NULL,
    used BOOLEAN NOT NULL DEFAULT FALSE
);
CREATE INDEX password_resets_by_uid ON password_resets(uid);
CREATE INDEX sessions_by_uid ON sessions(uid, expires_at_ms);
CREATE INDEX verifications_by_uid ON verifications(uid);
CREATE INDEX verifications_by_expiry ON verifications(expires_at_ms);
CREATE INDEX users_unverified ON users(email_verified, created_at_ms);
CREATE TABLE rate_windows (
    key TEXT PRIMARY KEY,
    count INTEGER NOT NULL,
    window_start_ms BIGINT NOT NULL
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
    id BIGSERIAL PRIMARY KEY,
    decision_id BIGINT NOT NULL,
    state TEXT NOT NULL,
    detail TEXT NOT NULL DEFAULT '',
    at_ms BIGINT NOT NULL,
    UNIQUE (decision_id, state)
);
CREATE TRIGGER payout_events_append_only BEFORE UPDATE ON payout_events
    FOR EACH ROW EXECUTE FUNCTION append_only();
CREATE TABLE cashout_destinations (
    uid TEXT PRIMARY KEY,
    address TEXT NOT NULL,
    since_ms BIGINT NOT NULL
);
CREATE TABLE draw_seeds (
    id BIGSERIAL PRIMARY KEY,
    uid TEXT NOT NULL,
    server_seed TEXT NOT NULL,
    seed_hash TEXT NOT NULL,
    client_seed TEXT NOT NULL,
    draws BIGINT NOT NULL DEFAULT 0,
    created_ms BIGINT NOT NULL,
    revealed_ms BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX draw_seeds_by_uid ON draw_seeds(uid, id);
CREATE UNIQUE INDEX draw_seeds_one_active ON draw_seeds(uid) WHERE revealed_ms = 0;
CREATE TABLE draws (
    seed_id BIGINT NOT NULL,
    number BIGINT NOT NULL,
    game TEXT NOT NULL,
    result BIGINT NOT NULL,
    at_ms BIGINT NOT NULL,
    PRIMARY KEY (seed_id, number)
);
CREATE TABLE erasures (uid TEXT PRIMARY KEY);
CREATE TABLE retained_records (
    id BIGSERIAL PRIMARY KEY,
    anonymous_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    payload TEXT NOT NULL,
    kept_until_ms BIGINT NOT NULL
);
CREATE INDEX retained_by_expiry ON retained_records(kept_until_ms);
CREATE FUNCTION kept_unless_erased() RETURNS trigger LANGUAGE plpgsql AS $fn$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM erasures WHERE uid = OLD.uid) THEN
        RAISE EXCEPTION '% rows are never changed or deleted', TG_TABLE_NAME;
    END IF;
    RETURN OLD;
END $fn$;
DROP TRIGGER ledger_append_only ON ledger;
CREATE TRIGGER ledger_append_only BEFORE UPDATE ON ledger
    FOR EACH ROW EXECUTE FUNCTION append_only();
CREATE TRIGGER ledger_erased_only BEFORE DELETE ON ledger
    FOR EACH ROW EXECUTE FUNCTION kept_unless_erased();
DROP TRIGGER wallet_kept ON wallets;
CREATE TRIGGER wallet_kept BEFORE DELETE ON wallets
    FOR EACH ROW EXECUTE FUNCTION kept_unless_erased();
)sql",
    // A history page is one range of the (uid, id) index read by an index-only scan: the index
    // carries every column a page shows (the ledger is append-only, so its pages stay all-visible).
    R"sql(
DROP INDEX ledger_by_uid;
CREATE INDEX ledger_by_uid ON ledger(uid, id) INCLUDE (at_ms, kind, amount, multiplier_milli, balance_after);
)sql",
    // Every change of a wallet row, by the ledger's trigger or a write of the row, moves its version
    // on: a client that sees replies out of order keeps the newest. A new row starts at 1, above
    // the 0 of a wallet not yet written.
    R"sql(
ALTER TABLE wallets ADD COLUMN version BIGINT NOT NULL DEFAULT 1;
CREATE FUNCTION wallet_version() RETURNS trigger LANGUAGE plpgsql AS $fn$
BEGIN
    NEW.version := OLD.version + 1;
    RETURN NEW;
END $fn$;
CREATE TRIGGER wallet_version BEFORE UPDATE ON wallets
    FOR EACH ROW EXECUTE FUNCTION wallet_version();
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
    created_ms BIGINT NOT NULL
);
CREATE INDEX account_origins_by_network ON account_origins(network, created_ms);
CREATE TABLE destination_uses (
    address TEXT NOT NULL,
    uid TEXT NOT NULL,
    PRIMARY KEY (address, uid)
);
CREATE INDEX destination_uses_by_uid ON destination_uses(uid);
INSERT INTO destination_uses(address, uid)
SELECT DISTINCT lower(cashout_email COLLATE "C"), uid FROM cashout_decisions WHERE decision = 'granted'
ON CONFLICT DO NOTHING;
CREATE TABLE referrals (
    referrer_uid TEXT NOT NULL,
    referred_uid TEXT NOT NULL,
    PRIMARY KEY (referrer_uid, referred_uid)
);
CREATE INDEX referrals_by_referred ON referrals(referred_uid);
INSERT INTO referrals(referrer_uid, referred_uid)
SELECT referrer_uid, uid FROM wallets WHERE referrer_uid <> '' ON CONFLICT DO NOTHING;
CREATE FUNCTION referral_made() RETURNS trigger LANGUAGE plpgsql AS $fn$
BEGIN
    IF TG_OP = 'DELETE' THEN
        DELETE FROM referrals WHERE referred_uid = OLD.uid;
        RETURN OLD;
    END IF;
    IF TG_OP = 'UPDATE' THEN
        IF NEW.referrer_uid IS NOT DISTINCT FROM OLD.referrer_uid THEN
            RETURN NEW;
        END IF;
        DELETE FROM referrals WHERE referred_uid = NEW.uid;
    END IF;
    IF NEW.referrer_uid <> '' THEN
        INSERT INTO referrals(referrer_uid, referred_uid) VALUES(NEW.referrer_uid, NEW.uid)
        ON CONFLICT DO NOTHING;
    END IF;
    RETURN NEW;
END $fn$;
CREATE TRIGGER referral_made AFTER UPDATE OF referrer_uid ON wallets
    FOR EACH ROW WHEN (NEW.referrer_uid IS DISTINCT FROM OLD.referrer_uid) EXECUTE FUNCTION referral_made();
CREATE TRIGGER referral_made_with_wallet AFTER INSERT ON wallets
    FOR EACH ROW WHEN (NEW.referrer_uid <> '') EXECUTE FUNCTION referral_made();
CREATE TRIGGER referral_gone_with_wallet AFTER DELETE ON wallets
    FOR EACH ROW EXECUTE FUNCTION referral_made();
CREATE INDEX tree_owners_by_uid ON tree_owners(uid);
CREATE INDEX linked_identities_by_uid ON linked_identities(uid);
CREATE INDEX payout_events_by_state ON payout_events(state, decision_id);
UPDATE tree_leaves l SET author = o.uid FROM tree_owners o
WHERE l.author = '' AND o.path = 'Codes/' || substr(l.path, 14, 6)
  AND l.path ~ '^Codes/[A-Z0-9]{6}/[A-Z0-9]{6}$';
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
    totp_last_step BIGINT NOT NULL DEFAULT 0,
    setup_token_hash TEXT NOT NULL DEFAULT '',
    setup_expires_ms BIGINT NOT NULL DEFAULT 0,
    created_ms BIGINT NOT NULL,
    disabled BOOLEAN NOT NULL DEFAULT false
);
CREATE INDEX operators_by_setup ON operators(setup_token_hash) WHERE setup_token_hash <> '';
CREATE TABLE operator_sessions (
    token_hash TEXT PRIMARY KEY,
    email_lower TEXT NOT NULL,
    expires_ms BIGINT NOT NULL
);
CREATE INDEX operator_sessions_by_operator ON operator_sessions(email_lower);
CREATE INDEX operator_sessions_by_expiry ON operator_sessions(expires_ms);
CREATE TABLE audit_log (
    id BIGSERIAL PRIMARY KEY,
    at_ms BIGINT NOT NULL,
    actor TEXT NOT NULL,
    action TEXT NOT NULL,
    target TEXT NOT NULL,
    before_json TEXT NOT NULL,
    after_json TEXT NOT NULL
);
CREATE TRIGGER audit_append_only BEFORE UPDATE OR DELETE ON audit_log
    FOR EACH ROW EXECUTE FUNCTION append_only();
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
ALTER TABLE referrals ADD COLUMN joined_ms BIGINT NOT NULL DEFAULT 0;
ALTER TABLE referrals ADD COLUMN coins BIGINT NOT NULL DEFAULT 0;
UPDATE referrals SET
    joined_ms = COALESCE((SELECT max(l.at_ms) FROM ledger l
                          WHERE l.uid = referrals.referred_uid AND l.kind = 'referral-bonus'), 0),
    coins = COALESCE((SELECT sum(split_part(l.reference, ':', 3)::BIGINT)
                      FROM ledger l WHERE l.uid = referrals.referred_uid AND l.kind = 'referral-share-paid'
                        AND l.reference ~ '^share:[^:]*:[0-9]+$'), 0);
CREATE INDEX referrals_newest ON referrals(referrer_uid, joined_ms);
)sql",
    // A player's call holds its wallet row locked and sends its writes with the COMMIT, each
    // knowing how many rows it must touch: a count that differs (a row swept or rotated
    // meanwhile) fails the statement, and with it the transaction, before the COMMIT runs.
    R"sql(
CREATE FUNCTION rewards_expect(got BIGINT, wanted BIGINT) RETURNS BIGINT LANGUAGE plpgsql AS $fn$
BEGIN
    IF got IS DISTINCT FROM wanted THEN
        RAISE EXCEPTION 'a row moved under the player''s lock (% rows, not %)', got, wanted
            USING ERRCODE = 'RW001';
    END IF;
    RETURN got;
END $fn$;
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
