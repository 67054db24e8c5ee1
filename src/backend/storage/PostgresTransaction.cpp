/*
 * Carries out each storage operation as SQL on the one connection it is given, inside a
 * transaction that its caller begins and ends. In the usual mode a method sends its statement and
 * reads the answer, and isolation settles the races. In one-player mode sessionUser() must come
 * first: it locks the wallet row and fills the player, wallet and seed copies. After that, wallet,
 * ledger, grant and operation calls answer from those copies where they can and queue their
 * writes. finishOnePlayer() then queues the checks that these copies and assumptions match the
 * database before the commit.
 */
#include "backend/storage/PostgresTransaction.h"

#include <algorithm>
#include <cstdint>

#include "backend/storage/PostgresDb.h"
#include "backend/storage/PostgresConsoleRecords.h"
#include "backend/storage/PostgresPlayerRecords.h"

namespace backend::storage {

namespace {

// "a/" <= p < "a0" holds exactly the paths below "a" ('0' follows '/' in byte order).
std::string belowLow(const std::string& path) {
    // For "a/b" the bounds are "a/b/" and "a/b0". "a/b/c" falls between them, while "a/bc" sorts
    // after the upper bound and "a/b-1" before the lower one, so siblings that merely share a
    // prefix stay out.
    return path + "/";
}
// Exclusive upper bound, to be used with < and together with belowLow(). The pair works only while
// the path column compares by bytes.
std::string belowHigh(const std::string& path) {
    return path + "0";
}

// Reads by position: each SELECT that feeds it must give the seven user columns first and in this
// order. sessionUser() appends its extra columns after them, from 7 on.
std::optional<UserRow> readUser(const PostgresResult& r) {
    if (r.rows() == 0)
        return std::nullopt;
    return UserRow{r.text(0, 0), r.text(0, 1),    r.text(0, 2),   r.text(0, 3),
                   r.text(0, 4), r.boolean(0, 5), r.integer(0, 6)};
}

// The wallet's columns as wallet() reads them, from `first` on.
#define WALLET_COLUMNS                                                                                 \
    "balance, ads_watched, ads_total, coins_from_poll, earned_from_ref, high_low_winnings, "           \
    "spent_on_powerups, earned_for_ref, multiplier_milli, multiplier_ends_ms, flagged, referrer_uid, " \
    "version"

// The uid is not among WALLET_COLUMNS, so the caller supplies it. `first` is 0 when the wallet is
// selected alone and 8 behind the session columns. A new column belongs at the end of the macro
// with a matching line here, since one put in the middle shifts all the later offsets.
WalletRow walletFrom(const PostgresResult& r, const std::string& uid, int first) {
    WalletRow w;
    w.uid = uid;
    w.balance = r.integer(0, first);
    w.adsWatched = r.integer(0, first + 1);
    w.adsTotal = r.integer(0, first + 2);
    w.coinsFromPoll = r.integer(0, first + 3);
    w.earnedFromRef = r.integer(0, first + 4);
    w.highLowWinnings = r.integer(0, first + 5);
    w.spentOnPowerups = r.integer(0, first + 6);
    w.earnedForRef = r.integer(0, first + 7);
    w.multiplierMilli = r.integer(0, first + 8);
    w.multiplierEndsMillis = r.integer(0, first + 9);
    w.flagged = r.boolean(0, first + 10);
    w.referrerUid = r.text(0, first + 11);
    w.version = r.integer(0, first + 12);
    return w;
}

// No row and a NULL in the first column both come back as nullopt; an empty text is still a value.
std::optional<std::string> firstText(const PostgresResult& r) {
    if (r.rows() == 0 || r.isNull(0, 0))
        return std::nullopt;
    return r.text(0, 0);
}

}  // namespace

// Only a clash on email_lower is absorbed. A clash on another unique key still raises an error and
// ends the transaction.
bool PostgresTransaction::insertUser(const UserRow& u) {
    auto r = _db.query(
        "INSERT INTO users(uid, email, email_lower, display_name, password_hash, email_verified, "
        "created_at_ms) VALUES($1, $2, $3, $4, $5, $6, $7) ON CONFLICT(email_lower) DO NOTHING",
        u.uid, u.email, u.emailLower, u.displayName, u.passwordHash, u.emailVerified, u.createdAtMillis);
    // One row means the account was made, zero that the address was already taken.
    return r.affected() == 1;
}

// Compares the argument as it stands, so the caller must have lowered the address the same way as
// for insertUser().
std::optional<UserRow> PostgresTransaction::userByEmail(const std::string& emailLower) {
    return readUser(_db.query(
        "SELECT uid, email, email_lower, display_name, password_hash, email_verified, created_at_ms "
        "FROM users WHERE email_lower = $1",
        emailLower));
}

std::optional<UserRow> PostgresTransaction::userById(const std::string& uid) {
    return readUser(_db.query(
        "SELECT uid, email, email_lower, display_name, password_hash, email_verified, created_at_ms "
        "FROM users WHERE uid = $1",
        uid));
}

// A uid that matches no row changes nothing and is not reported; the same goes for the two setters
// below.
void PostgresTransaction::setDisplayName(const std::string& uid, const std::string& displayName) {
    _db.query("UPDATE users SET display_name = $2 WHERE uid = $1", uid, displayName);
}

void PostgresTransaction::setEmailVerified(const std::string& uid, bool verified) {
    _db.query("UPDATE users SET email_verified = $2 WHERE uid = $1", uid, verified);
}

void PostgresTransaction::setPasswordHash(const std::string& uid, const std::string& hash) {
    _db.query("UPDATE users SET password_hash = $2 WHERE uid = $1", uid, hash);
}

// Removes the sign-in data and then the account itself, the users row last so that nothing is left
// pointing at it in between. The wallet, ledger, grants and operations of the uid are not touched
// here.
void PostgresTransaction::deleteUser(const std::string& uid) {
    for (const char* sql :
         {"DELETE FROM sessions WHERE uid = $1", "DELETE FROM verifications WHERE uid = $1",
          "DELETE FROM password_resets WHERE uid = $1", "DELETE FROM linked_identities WHERE uid = $1",
          "DELETE FROM account_origins WHERE uid = $1", "DELETE FROM users WHERE uid = $1"})
        _db.query(sql, uid);
}

// Oldest first and at most `limit` of them, so a sweep can work through a backlog in batches. An
// account created exactly at `millis` is not included.
std::vector<std::string> PostgresTransaction::unverifiedUsersCreatedBefore(std::int64_t millis,
                                                                           std::size_t limit) {
    auto r = _db.query(
        "SELECT uid FROM users WHERE NOT email_verified AND created_at_ms < $1 ORDER BY created_at_ms LIMIT "
        "$2",
        millis, static_cast<std::int64_t>(limit));
    std::vector<std::string> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(r.text(i, 0));
    return out;
}

// Both parts are needed for the match, since a subject is unique only within its issuer.
std::optional<std::string> PostgresTransaction::uidForIdentity(const std::string& issuer,
                                                               const std::string& subject) {
    return firstText(
        _db.query("SELECT uid FROM linked_identities WHERE issuer = $1 AND subject = $2", issuer, subject));
}

// There is no ON CONFLICT here: a pair that a unique key already holds raises an error instead of
// silently moving to another uid.
void PostgresTransaction::linkIdentity(const std::string& issuer, const std::string& subject,
                                       const std::string& uid) {
    _db.query("INSERT INTO linked_identities(issuer, subject, uid) VALUES($1, $2, $3)", issuer, subject, uid);
}

void PostgresTransaction::insertSession(const std::string& tokenHash, const std::string& uid,
                                        std::int64_t expiresAtMillis) {
    _db.query("INSERT INTO sessions(token_hash, uid, expires_at_ms) VALUES($1, $2, $3)", tokenHash, uid,
              expiresAtMillis);
}

// Returns an expired session like any other, along with its expiry time; the caller has to compare
// that with the clock.
std::optional<SessionRow> PostgresTransaction::session(const std::string& tokenHash) {
    auto r = _db.query("SELECT uid, expires_at_ms FROM sessions WHERE token_hash = $1", tokenHash);
    if (r.rows() == 0)
        return std::nullopt;
    return SessionRow{r.text(0, 0), r.integer(0, 1)};
}

// Guards the methods that work on the locked player's rows. Before sessionUser() has named the
// player, or for another uid, it gives up the one-player attempt, and the call runs again under
// SERIALIZABLE. Callers go on as if the uid were the player's, so they rely on outsidePlayer() not
// returning.
void PostgresTransaction::ownRow(const std::string& uid) {
    if (_player.uid.empty() || uid != _player.uid)
        _db.outsidePlayer();
}

// Resolves a token to its session and user in a single joined statement. In one-player mode the
// same step also takes the wallet lock and loads what later methods answer from. The expiry is
// handed back and not checked in either mode.
std::optional<std::pair<SessionRow, UserRow>> PostgresTransaction::sessionUser(const std::string& tokenHash) {
    if (_onePlayer) {
        if (!_player.uid.empty())
            _db.outsidePlayer();  // a second check is not what this mode is for
        // The check and the lock in one statement, the first of the transaction: the wallet row is
        // locked, so every read after it sees what the player's earlier calls committed, and the
        // player's other calls wait until this one commits. A player without a wallet row yet
        // (the first call) goes the usual way, which makes it. In the same
        // round trip, once the lock is held (each statement reads what was committed when it
        // starts): the player's active seed, which a spin or a bet draws from.
        _db.playerQueryAhead(
            "WITH s AS (SELECT u.uid, u.email, u.email_lower, u.display_name, u.password_hash, "
            "u.email_verified, u.created_at_ms, s.expires_at_ms FROM sessions s JOIN users u ON u.uid = "
            "s.uid WHERE s.token_hash = $1), "
            "held AS (SELECT " WALLET_COLUMNS
            " FROM wallets WHERE uid = (SELECT uid FROM s) FOR UPDATE) "
            "SELECT s.*, held.* FROM s LEFT JOIN held ON true",
            tokenHash);
        // The first answer has not been read at this point, so the uid is not known here yet and
        // the statement finds it again from the token. revealed_ms = 0 picks the active seed.
        auto seed = _db.playerQuery(
            "SELECT id, uid, server_seed, seed_hash, client_seed, draws, created_ms, revealed_ms FROM "
            "draw_seeds WHERE uid = (SELECT uid FROM sessions WHERE token_hash = $1) AND revealed_ms = 0",
            tokenHash);
        // Collects the answer of the statement sent ahead, which is there once the seed query has
        // been answered. Exactly one is expected; with any other count the result below could not
        // be trusted to be the session's.
        auto ahead = _db.takeAhead();
        if (ahead.size() != 1)
            _db.outsidePlayer();
        const PostgresResult& r = ahead[0];
        // Columns 0 to 6 are the user, 7 is the session's expiry and 8 onwards the wallet. No row
        // means the token is unknown: _player stays empty, so any later call on a player's row is
        // turned away by ownRow().
        auto user = readUser(r);
        if (!user)
            return std::nullopt;
        // The LEFT JOIN keeps the user's row when there is no wallet, with NULL in the wallet
        // columns. Column 8 is the balance, the first of them. Without a wallet row nothing was
        // locked, so this mode cannot go on.
        if (r.isNull(0, 8))
            _db.outsidePlayer();
        // Set only now that the lock is known to be held, because from here on ownRow() lets this
        // uid through.
        _player.uid = user->uid;
        _wallet = walletFrom(r, _player.uid, 8);
        // Set whether or not a row came back, so that an empty seed reads as "none active" and not
        // as "not looked up yet".
        _player.seedRead = true;
        if (seed.rows() > 0)
            _player.seed =
                DrawSeedRow{seed.integer(0, 0), seed.text(0, 1),    seed.text(0, 2),    seed.text(0, 3),
                            seed.text(0, 4),    seed.integer(0, 5), seed.integer(0, 6), seed.integer(0, 7)};
        // The SessionRow is built with its own copy of the uid before the pair's constructor moves
        // the user out, so the move does not empty it.
        return std::pair{SessionRow{user->uid, r.integer(0, 7)}, std::move(*user)};
    }
    // The usual mode takes no lock here; a write that races another on these rows is caught by its
    // SERIALIZABLE isolation.
    auto r = _db.query(
        "SELECT u.uid, u.email, u.email_lower, u.display_name, u.password_hash, u.email_verified, "
        "u.created_at_ms, s.expires_at_ms FROM sessions s JOIN users u ON u.uid = s.uid "
        "WHERE s.token_hash = $1",
        tokenHash);
    auto user = readUser(r);
    if (!user)
        return std::nullopt;
    return std::pair{SessionRow{user->uid, r.integer(0, 7)}, std::move(*user)};
}

// Inclusive: a session that expires exactly at nowMillis is already gone, unlike the sweeps below
// that delete strictly before their limit.
void PostgresTransaction::deleteExpiredSessions(std::int64_t nowMillis) {
    _db.query("DELETE FROM sessions WHERE expires_at_ms <= $1", nowMillis);
}

void PostgresTransaction::deleteSession(const std::string& tokenHash) {
    _db.query("DELETE FROM sessions WHERE token_hash = $1", tokenHash);
}

// Signs the user out everywhere except in the session with keepTokenHash. If that hash is not one
// of the user's sessions, all of them go.
void PostgresTransaction::deleteSessionsOf(const std::string& uid, const std::string& keepTokenHash) {
    _db.query("DELETE FROM sessions WHERE uid = $1 AND token_hash <> $2", uid, keepTokenHash);
}

// Keeps the sessions that expire last. With keep = 2 and expiries 10, 20 and 30, the one at 10 is
// deleted; with keep = 0 the inner list is empty and every session of the user goes.
void PostgresTransaction::trimSessions(const std::string& uid, std::size_t keep) {
    _db.query(
        "DELETE FROM sessions WHERE uid = $1 AND token_hash NOT IN (SELECT token_hash FROM sessions "
        "WHERE uid = $1 ORDER BY expires_at_ms DESC LIMIT $2)",
        uid, static_cast<std::int64_t>(keep));
}

void PostgresTransaction::insertVerification(const std::string& tokenHash, const VerificationRow& row) {
    _db.query(
        "INSERT INTO verifications(token_hash, uid, email, expires_at_ms, used) VALUES($1, $2, $3, $4, $5)",
        tokenHash, row.uid, row.email, row.expiresAtMillis, row.used);
}

// Used and expired rows are returned too, so the caller can tell them from an unknown token and
// must check both fields itself.
std::optional<VerificationRow> PostgresTransaction::verification(const std::string& tokenHash) {
    auto r = _db.query("SELECT uid, email, expires_at_ms, used FROM verifications WHERE token_hash = $1",
                       tokenHash);
    if (r.rows() == 0)
        return std::nullopt;
    return VerificationRow{r.text(0, 0), r.text(0, 1), r.integer(0, 2), r.boolean(0, 3)};
}

// The row stays, marked, until the expiry sweep removes it. A second call changes nothing and does
// not say so, so the caller must have looked at `used` in the same transaction.
void PostgresTransaction::markVerificationUsed(const std::string& tokenHash) {
    _db.query("UPDATE verifications SET used = TRUE WHERE token_hash = $1", tokenHash);
}

// One sweep covers both kinds of verification, the users' own and those of provider accounts.
void PostgresTransaction::deleteVerificationsExpiredBefore(std::int64_t millis) {
    _db.query("DELETE FROM verifications WHERE expires_at_ms < $1", millis);
    _db.query("DELETE FROM provider_verifications WHERE expires_at_ms < $1", millis);
}

void PostgresTransaction::insertPasswordReset(const std::string& tokenHash, const PasswordResetRow& row) {
    _db.query("INSERT INTO password_resets(token_hash, uid, expires_at_ms, used) VALUES($1, $2, $3, $4)",
              tokenHash, row.uid, row.expiresAtMillis, row.used);
}

// As with verification(), expiry and use are reported and left to the caller to judge.
std::optional<PasswordResetRow> PostgresTransaction::passwordReset(const std::string& tokenHash) {
    auto r =
        _db.query("SELECT uid, expires_at_ms, used FROM password_resets WHERE token_hash = $1", tokenHash);
    if (r.rows() == 0)
        return std::nullopt;
    return PasswordResetRow{r.text(0, 0), r.integer(0, 1), r.boolean(0, 2)};
}

// Drops all the user's resets at once, used or not, so that no older token remains after one of
// them has served.
void PostgresTransaction::deletePasswordResetsOf(const std::string& uid) {
    _db.query("DELETE FROM password_resets WHERE uid = $1", uid);
}

void PostgresTransaction::deletePasswordResetsExpiredBefore(std::int64_t millis) {
    _db.query("DELETE FROM password_resets WHERE expires_at_ms < $1", millis);
}

// Provider accounts live in a table of their own, so an address may be present here and in users
// at once. As in insertUser(), false means that the address is taken in this table.
bool PostgresTransaction::insertProviderAccount(const ProviderAccountRow& a) {
    auto r = _db.query(
        "INSERT INTO provider_accounts(subject, email, email_lower, display_name, password_hash, "
        "email_verified, created_at_ms) VALUES($1, $2, $3, $4, $5, $6, $7) ON CONFLICT(email_lower) DO "
        "NOTHING",
        a.subject, a.email, a.emailLower, a.displayName, a.passwordHash, a.emailVerified, a.createdAtMillis);
    return r.affected() == 1;
}

std::optional<ProviderAccountRow> PostgresTransaction::providerAccount(const std::string& emailLower) {
    auto r = _db.query(
        "SELECT subject, email, email_lower, display_name, password_hash, email_verified, created_at_ms "
        "FROM provider_accounts WHERE email_lower = $1",
        emailLower);
    if (r.rows() == 0)
        return std::nullopt;
    return ProviderAccountRow{r.text(0, 0), r.text(0, 1),    r.text(0, 2),   r.text(0, 3),
                              r.text(0, 4), r.boolean(0, 5), r.integer(0, 6)};
}

void PostgresTransaction::setProviderEmailVerified(const std::string& subject) {
    _db.query("UPDATE provider_accounts SET email_verified = TRUE WHERE subject = $1", subject);
}

// The verifications go first, so that none is left naming a subject that no longer exists.
void PostgresTransaction::deleteProviderAccount(const std::string& subject) {
    _db.query("DELETE FROM provider_verifications WHERE subject = $1", subject);
    _db.query("DELETE FROM provider_accounts WHERE subject = $1", subject);
}

// Accounts with a creation time of 0 are never listed, so a sweep built on this leaves them alone.
// With millis = 1000 and accounts created at 0, 500 and 1000, only the one at 500 is returned.
std::vector<std::string> PostgresTransaction::unverifiedProviderAccountsCreatedBefore(std::int64_t millis,
                                                                                      std::size_t limit) {
    auto r = _db.query(
        "SELECT subject FROM provider_accounts WHERE NOT email_verified AND created_at_ms > 0 AND "
        "created_at_ms < $1 ORDER BY created_at_ms LIMIT $2",
        millis, static_cast<std::int64_t>(limit));
    std::vector<std::string> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(r.text(i, 0));
    return out;
}

// Reuses VerificationRow: its uid field carries the provider's subject here, not a user's uid.
// providerVerification() fills it the same way.
void PostgresTransaction::insertProviderVerification(const std::string& tokenHash,
                                                     const VerificationRow& row) {
    _db.query(
        "INSERT INTO provider_verifications(token_hash, subject, email, expires_at_ms, used) "
        "VALUES($1, $2, $3, $4, $5)",
        tokenHash, row.uid, row.email, row.expiresAtMillis, row.used);
}

std::optional<VerificationRow> PostgresTransaction::providerVerification(const std::string& tokenHash) {
    auto r = _db.query(
        "SELECT subject, email, expires_at_ms, used FROM provider_verifications WHERE token_hash = $1",
        tokenHash);
    if (r.rows() == 0)
        return std::nullopt;
    return VerificationRow{r.text(0, 0), r.text(0, 1), r.integer(0, 2), r.boolean(0, 3)};
}

void PostgresTransaction::markProviderVerificationUsed(const std::string& tokenHash) {
    _db.query("UPDATE provider_verifications SET used = TRUE WHERE token_hash = $1", tokenHash);
}

// Returns the leaf at the path, or else the leaves below it, in path order. An empty path stands
// for the whole tree and needs its own query, since its bounds would be "/" and "0" and would miss
// ordinary paths.
std::vector<LeafRow> PostgresTransaction::leaves(const std::string& path) {
    std::vector<LeafRow> rows;
    if (path.empty()) {
        auto r = _db.query("SELECT path, value FROM tree_leaves ORDER BY path");
        for (int i = 0; i < r.rows(); ++i)
            rows.push_back({r.text(i, 0), r.text(i, 1)});
        return rows;
    }
    auto r = _db.query(
        "SELECT path, value FROM tree_leaves WHERE path = $1 OR (path >= $2 AND path < $3) ORDER BY path",
        path, belowLow(path), belowHigh(path));
    // The exact path sorts before everything below it, as it is a prefix of those paths. It can
    // therefore only be the first row, and one look at i == 0 is enough.
    for (int i = 0; i < r.rows(); ++i) {
        rows.push_back({r.text(i, 0), r.text(i, 1)});
        if (i == 0 && rows.front().path == path)
            break;  // a leaf has nothing below it
    }
    return rows;
}

// Stops at the first match, so asking about a large subtree does not read it.
bool PostgresTransaction::hasLeaves(const std::string& path) {
    if (path.empty())
        return _db.query("SELECT 1 FROM tree_leaves LIMIT 1").rows() > 0;
    return _db.query("SELECT 1 FROM tree_leaves WHERE path = $1 OR (path >= $2 AND path < $3) LIMIT 1", path,
                     belowLow(path), belowHigh(path))
               .rows() > 0;
}

// Clears the path itself and everything below it. deleteLeaf() takes only the exact path, and
// deleteBelow() everything but the exact path.
void PostgresTransaction::deleteLeaves(const std::string& path) {
    if (path.empty()) {
        _db.query("DELETE FROM tree_leaves");
        return;
    }
    _db.query("DELETE FROM tree_leaves WHERE path = $1 OR (path >= $2 AND path < $3)", path, belowLow(path),
              belowHigh(path));
}

void PostgresTransaction::deleteLeaf(const std::string& path) {
    _db.query("DELETE FROM tree_leaves WHERE path = $1", path);
}

// For "a" this removes "a/x" and "a/x/y" but keeps a leaf stored at "a" itself. An empty path
// clears the whole tree, the same as deleteLeaves().
void PostgresTransaction::deleteBelow(const std::string& path) {
    if (path.empty()) {
        _db.query("DELETE FROM tree_leaves");
        return;
    }
    _db.query("DELETE FROM tree_leaves WHERE path >= $1 AND path < $2", belowLow(path), belowHigh(path));
}

// Overwriting also moves the authorship, so treeUsage() counts the leaf towards the last writer
// and no longer towards the earlier one.
void PostgresTransaction::putLeaf(const std::string& path, const std::string& valueJson,
                                  const std::string& author) {
    _db.query(
        "INSERT INTO tree_leaves(path, value, author) VALUES($1, $2, $3) ON CONFLICT(path) DO UPDATE SET "
        "value = EXCLUDED.value, author = EXCLUDED.author",
        path, valueJson, author);
}

// Succeeds only on a leaf that exists and was last written by the same author. It never creates
// one and never changes the author, so false tells the caller that putLeaf() and whatever checks
// go with it are needed.
bool PostgresTransaction::rewriteLeaf(const std::string& path, const std::string& valueJson,
                                      const std::string& author) {
    return _db.query("UPDATE tree_leaves SET value = $2 WHERE path = $1 AND author = $3", path, valueJson,
                     author)
               .affected() > 0;
}

// Counts bytes, not characters, of path and value together: the path "a/b" with the value 12 adds
// 3 + 2 = 5. SUM over no rows is NULL, hence the COALESCE to 0 for an author without leaves.
TreeUsage PostgresTransaction::treeUsage(const std::string& uid) {
    TreeUsage usage;
    auto leaves = _db.query(
        "SELECT COALESCE(SUM(octet_length(path) + octet_length(value)), 0)::BIGINT, COUNT(*) FROM "
        "tree_leaves "
        "WHERE author = $1",
        uid);
    usage.bytes = leaves.integer(0, 0);
    usage.leaves = leaves.integer(0, 1);
    // Reserved keys count whether or not anything was ever written under them.
    usage.issuedKeys = _db.query("SELECT COUNT(*) FROM issued_keys WHERE uid = $1", uid).integer(0, 0);
    return usage;
}

// Looks at this exact path only; an owner set on a parent is not found from its children.
std::optional<std::string> PostgresTransaction::nodeOwner(const std::string& path) {
    return firstText(_db.query("SELECT uid FROM tree_owners WHERE path = $1", path));
}

// Replaces an earlier owner without asking, so any check of who may take the node over belongs
// before this call.
void PostgresTransaction::setNodeOwner(const std::string& path, const std::string& uid) {
    _db.query(
        "INSERT INTO tree_owners(path, uid) VALUES($1, $2) ON CONFLICT(path) DO UPDATE SET uid = "
        "EXCLUDED.uid",
        path, uid);
}

void PostgresTransaction::clearNodeOwner(const std::string& path) {
    _db.query("DELETE FROM tree_owners WHERE path = $1", path);
}

// The insert is the test: false means the key was already issued under this parent, and the caller
// has to try another. A separate look beforehand would leave a gap between the look and the
// reservation.
bool PostgresTransaction::reserveKey(const std::string& parentPath, const std::string& key,
                                     const std::string& uid) {
    return _db.query(
                  "INSERT INTO issued_keys(parent, child_key, uid) VALUES($1, $2, $3) ON CONFLICT DO NOTHING",
                  parentPath, key, uid)
               .affected() == 1;
}

// A key that was never set is simply absent, and an unknown environment gives an empty map;
// defaults are up to the caller.
std::map<std::string, std::int64_t> PostgresTransaction::remoteValues(const std::string& environmentId) {
    std::map<std::string, std::int64_t> values;
    // The operators' prices and limits: a player's call may read them as they stand (one-player mode).
    auto r = _db.playerQuery("SELECT key, value FROM remote_values WHERE environment = $1", environmentId);
    for (int i = 0; i < r.rows(); ++i)
        values.emplace(r.text(i, 0), r.integer(i, 1));
    return values;
}

void PostgresTransaction::setRemoteValue(const std::string& environmentId, const std::string& key,
                                         std::int64_t value) {
    _db.query(
        "INSERT INTO remote_values(environment, key, value) VALUES($1, $2, $3) "
        "ON CONFLICT(environment, key) DO UPDATE SET value = EXCLUDED.value",
        environmentId, key, value);
}

// Never creates a row. In one-player mode it costs no round trip and already includes this
// transaction's own queued changes.
WalletRow PostgresTransaction::wallet(const std::string& uid) {
    if (_onePlayer) {
        ownRow(uid);
        return _wallet;  // read under the lock, and moved only by this transaction since
    }
    auto r = _db.query("SELECT " WALLET_COLUMNS " FROM wallets WHERE uid = $1", uid);
    // A player without a row gets a fresh WalletRow with only the uid filled in, so callers need
    // not tell a new player from an existing one. The row itself is made by putWallet() or
    // appendEntry().
    if (r.rows() == 0) {
        WalletRow w;
        w.uid = uid;
        return w;
    }
    return walletFrom(r, uid, 0);
}

// The writes below answer nothing: they go out without waiting (PostgresDb.h, queryLater).
void PostgresTransaction::putWallet(const WalletRow& w) {
    // The balance is not written in either mode: only ledger entries move it, and a balance
    // changed in `w` is ignored. Here the row is known to exist and to be locked, so a plain
    // UPDATE is enough.
    if (_onePlayer) {
        ownRow(w.uid);
        _db.playerQueryLater(
            "UPDATE wallets SET ads_watched = $2, ads_total = $3, coins_from_poll = $4, earned_from_ref = "
            "$5, "
            "high_low_winnings = $6, spent_on_powerups = $7, earned_for_ref = $8, multiplier_milli = $9, "
            "multiplier_ends_ms = $10, flagged = $11, referrer_uid = $12 WHERE uid = $1",
            w.uid, w.adsWatched, w.adsTotal, w.coinsFromPoll, w.earnedFromRef, w.highLowWinnings,
            w.spentOnPowerups, w.earnedForRef, w.multiplierMilli, w.multiplierEndsMillis, w.flagged,
            w.referrerUid);
        // The copy takes the caller's fields but keeps its own balance and version, which `w` may
        // hold from an earlier read. If the copy stands at balance 120, version 7 and `w` says
        // 100, the copy ends at balance 120, version 8.
        const auto balance = _wallet.balance;
        const auto version = _wallet.version;
        _wallet = w;
        _wallet.balance = balance;
        _wallet.version = version + 1;  // every update moves it on (wallet_version)
        _walletMoved = true;
        return;
    }
    // The first write of a new player makes the row. The balance is left out of both the insert
    // and the update, so a new row gets the column's default and an existing one keeps what its
    // ledger made of it.
    _db.queryLater(
        "INSERT INTO wallets(uid, ads_watched, ads_total, coins_from_poll, earned_from_ref, "
        "high_low_winnings, "
        "spent_on_powerups, earned_for_ref, multiplier_milli, multiplier_ends_ms, flagged, referrer_uid) "
        "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) ON CONFLICT(uid) DO UPDATE SET "
        "ads_watched = EXCLUDED.ads_watched, ads_total = EXCLUDED.ads_total, "
        "coins_from_poll = EXCLUDED.coins_from_poll, earned_from_ref = EXCLUDED.earned_from_ref, "
        "high_low_winnings = EXCLUDED.high_low_winnings, spent_on_powerups = EXCLUDED.spent_on_powerups, "
        "earned_for_ref = EXCLUDED.earned_for_ref, multiplier_milli = EXCLUDED.multiplier_milli, "
        "multiplier_ends_ms = EXCLUDED.multiplier_ends_ms, flagged = EXCLUDED.flagged, "
        "referrer_uid = EXCLUDED.referrer_uid",
        w.uid, w.adsWatched, w.adsTotal, w.coinsFromPoll, w.earnedFromRef, w.highLowWinnings,
        w.spentOnPowerups, w.earnedForRef, w.multiplierMilli, w.multiplierEndsMillis, w.flagged,
        w.referrerUid);
}

// The only way in this class to change a balance: adds a ledger entry and returns it with the
// balance that results. The amount is signed. In one-player mode a refusal by the triggers shows
// up at a later statement or at the commit, since the insert is not waited for.
LedgerEntry PostgresTransaction::appendEntry(const LedgerEntry& e) {
    if (_onePlayer) {
        ownRow(e.uid);
        // The balance is the locked row's; the ledger's triggers check the entry against it all the
        // same and refuse one that would take it below 0.
        LedgerEntry out = e;
        // The database assigns the id, and the queued insert is not waited for, so it is not known
        // here. Callers must not use it in one-player mode.
        out.id = 0;
        out.balanceAfter = _wallet.balance + e.amount;
        _db.playerQueryLater(
            "INSERT INTO ledger(uid, at_ms, kind, amount, multiplier_milli, reference, balance_after) "
            "VALUES($1, $2, $3, $4, $5, $6, $7)",
            e.uid, e.atMillis, e.kind, e.amount, e.multiplierMilli, e.reference, out.balanceAfter);
        // Kept in step so that the next entry of this transaction builds on it: from 120, an
        // amount of -20 gives 100, and a following +5 gives 105.
        _wallet.balance = out.balanceAfter;
        ++_wallet.version;  // the entry's trigger updates the row
        _walletMoved = true;
        return out;
    }
    // Makes sure there is a wallet row for the SELECT in the next statement to find; an existing
    // one is left as it is.
    _db.queryLater("INSERT INTO wallets(uid) VALUES($1) ON CONFLICT(uid) DO NOTHING", e.uid);
    // The database works out the new balance from the row itself, so no balance read earlier by
    // the caller can slip in.
    auto r = _db.query(
        "INSERT INTO ledger(uid, at_ms, kind, amount, multiplier_milli, reference, balance_after) "
        "SELECT $1, $2, $3, $4, $5, $6, balance + $4 FROM wallets WHERE uid = $1 "
        "RETURNING id, balance_after",
        e.uid, e.atMillis, e.kind, e.amount, e.multiplierMilli, e.reference);
    // INSERT ... SELECT adds nothing when the SELECT finds no row, and does so without an error.
    // Throwing here keeps the caller from committing its other changes without the entry.
    if (r.rows() == 0)
        throw PostgresError("", false, "storage: the ledger entry found no wallet");
    LedgerEntry out = e;
    out.id = r.integer(0, 0);
    out.balanceAfter = r.integer(0, 1);
    return out;
}

// The player's whole ledger, oldest first and without a limit.
std::vector<LedgerEntry> PostgresTransaction::entries(const std::string& uid) {
    std::vector<LedgerEntry> out;
    auto r = _db.query(
        "SELECT id, at_ms, kind, amount, multiplier_milli, reference, balance_after FROM ledger "
        "WHERE uid = $1 ORDER BY id",
        uid);
    for (int i = 0; i < r.rows(); ++i) {
        out.push_back({r.integer(i, 0), uid, r.integer(i, 1), r.text(i, 2), r.integer(i, 3), r.integer(i, 4),
                       r.text(i, 5), r.integer(i, 6)});
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> PostgresTransaction::operation(const std::string& uid,
                                                                                  const std::string& opId) {
    if (_onePlayer) {
        // A player sends an operation id again only when a reply was lost: taken as new here,
        // without a round trip; the few that are not are found by the INSERT of the reply (a key
        // taken: the call runs again the usual way, which answers the first reply) or, for a call
        // that ends without one, before the COMMIT or the refusal.
        ownRow(uid);
        // Remembered as a debt: putOperation() settles it by inserting the id, otherwise
        // finishOnePlayer() or assumedOperationWasUsed() must check it.
        _assumedNew.insert(opId);
        return std::nullopt;
    }
    auto r = _db.playerQuery("SELECT name, reply FROM operations WHERE uid = $1 AND op_id = $2", uid, opId);
    if (r.rows() == 0)
        return std::nullopt;
    return std::make_pair(r.text(0, 0), r.text(0, 1));
}

void PostgresTransaction::putOperation(const std::string& uid, const std::string& opId,
                                       const std::string& name, const std::string& replyJson,
                                       std::int64_t atMillis) {
    // A taken id fails the queued insert with a unique violation, 23505, which runOnePlayer()
    // treats as a reason to run the call again; operation() then finds the first reply.
    if (_onePlayer) {
        ownRow(uid);
        _assumedNew.erase(opId);  // its INSERT fails if the id was used
    }
    _db.playerQueryLater("INSERT INTO operations(uid, op_id, name, reply, at_ms) VALUES($1, $2, $3, $4, $5)",
                         uid, opId, name, replyJson, atMillis);
}

// The one-player copy lets grant() and useGrant() later in the same call work on the new grant
// without reading it back.
void PostgresTransaction::insertGrant(const GrantRow& g) {
    if (_onePlayer) {
        ownRow(g.uid);
        _grants[g.id] = g;
    }
    _db.playerQueryLater(
        "INSERT INTO grants(id, uid, kind, created_ms, ready_ms, used_ms, value, reference) "
        "VALUES($1, $2, $3, $4, $5, $6, $7, $8)",
        g.id, g.uid, g.kind, g.createdMillis, g.readyMillis, g.usedMillis, g.value, g.reference);
}

std::optional<GrantRow> PostgresTransaction::grant(const std::string& id) {
    if (_onePlayer) {
        // Read or written before in this transaction, under the lock: nobody else changes it
        // meanwhile but the sweep, which the use's row count catches.
        auto it = _grants.find(id);
        if (it != _grants.end())
            return it->second;
    }
    // Anyone's grant may be looked at (the caller compares its holder); only the player's are used.
    auto r = _db.playerQuery(
        "SELECT uid, kind, created_ms, ready_ms, used_ms, value, reference FROM grants WHERE id = $1", id);
    if (r.rows() == 0)
        return std::nullopt;
    GrantRow g{id,
               r.text(0, 0),
               r.text(0, 1),
               r.integer(0, 2),
               r.integer(0, 3),
               r.integer(0, 4),
               r.integer(0, 5),
               r.text(0, 6)};
    // Kept even when someone else holds the grant, which is why useGrant() compares the holder
    // before it relies on this copy.
    if (_onePlayer)
        _grants[id] = g;
    return g;
}

// Open means not used yet (used_ms = 0). Grants that are not ready are included, with readyMillis
// for the caller to check. Oldest first, with the id deciding between equal times so that the
// order is stable.
std::vector<GrantRow> PostgresTransaction::openGrants(const std::string& uid, const std::string& kind) {
    std::vector<GrantRow> out;
    if (_onePlayer)
        ownRow(uid);
    auto r = _db.playerQuery(
        "SELECT id, created_ms, ready_ms, value, reference FROM grants "
        "WHERE uid = $1 AND kind = $2 AND used_ms = 0 ORDER BY created_ms, id",
        uid, kind);
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(
            {r.text(i, 0), uid, kind, r.integer(i, 1), r.integer(i, 2), 0, r.integer(i, 3), r.text(i, 4)});
    // Having listed them, a following useGrant() can answer at once and send its update without
    // waiting.
    if (_onePlayer)
        for (const auto& g : out)
            _grants[g.id] = g;
    return out;
}

// Marks a grant as used and tells whether this call was the one to do it. The condition used_ms =
// 0 makes it work once only: a second use matches no row and returns false.
bool PostgresTransaction::useGrant(const std::string& id, std::int64_t usedMillis) {
    if (_onePlayer) {
        if (_player.uid.empty())
            _db.outsidePlayer();
        // The player's grants change only in the player's calls, which hold its lock: one read in
        // this transaction tells whether the use succeeds, and the update goes with the COMMIT
        // (failing it there if the row was swept meanwhile).
        auto it = _grants.find(id);
        if (it != _grants.end() && it->second.uid == _player.uid) {
            // Already used according to the copy, possibly by this same transaction; no statement
            // is needed to say no.
            if (it->second.usedMillis != 0)
                return false;
            // True is returned before the database has confirmed it, so the statement carries its
            // own check: rewards_expect fails the transaction unless exactly one row was updated,
            // and the call runs again.
            _db.playerQueryLater(
                "WITH used AS (UPDATE grants SET used_ms = $2 WHERE id = $1 AND uid = $3 AND used_ms = 0 "
                "RETURNING 1) SELECT rewards_expect((SELECT count(*) FROM used), 1)",
                id, usedMillis, _player.uid);
            // Without this, a second use in the same transaction would still see the copy as open
            // and be told true.
            it->second.usedMillis = usedMillis;
            return true;
        }
        // The grant was not read before, or is someone else's. The answer has to come from the row
        // count, so this one waits; the uid condition makes another player's grant come out as
        // false.
        return _db.playerQuery("UPDATE grants SET used_ms = $2 WHERE id = $1 AND uid = $3 AND used_ms = 0",
                               id, usedMillis, _player.uid)
                   .affected() == 1;
    }
    // The holder is not part of this condition, so the caller must have compared it beforehand.
    return _db.query("UPDATE grants SET used_ms = $2 WHERE id = $1 AND used_ms = 0", id, usedMillis)
               .affected() == 1;
}

// Returns the id the database gave the row. `confirmed` is not set here, so it starts at the
// column's default until confirmWithdrawRecord() changes it.
std::int64_t PostgresTransaction::insertCashoutDecision(const CashoutDecision& d) {
    auto r = _db.query(
        "INSERT INTO cashout_decisions(uid, account_email, cashout_email, coins, ads_watched, extra_coins, "
        "decision, reply, at_ms, op_id, withdraw_key) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) "
        "RETURNING id",
        d.uid, d.accountEmail, d.cashoutEmail, d.coins, d.adsWatched, d.extraCoins, d.decision, d.replyJson,
        d.atUnixMillis, d.operationId, d.withdrawKey);
    return r.integer(0, 0);
}

namespace {

// Reads by position: the two SELECTs below must list the same twelve columns in the same order as
// the fields of CashoutDecision.
CashoutDecision decisionFrom(const PostgresResult& r, int i) {
    return {r.integer(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3),    r.integer(i, 4), r.integer(i, 5),
            r.integer(i, 6), r.text(i, 7), r.text(i, 8), r.integer(i, 9), r.text(i, 10),   r.text(i, 11)};
}

}  // namespace

// Newest first, by id and not by at_ms.
std::vector<CashoutDecision> PostgresTransaction::cashoutDecisions(std::size_t limit) {
    std::vector<CashoutDecision> out;
    // LIMIT takes a signed 64-bit number. The limit is capped first, because a larger size_t would
    // turn negative in the cast and PostgreSQL refuses a negative LIMIT.
    auto r = _db.query(
        "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, "
        "at_ms, op_id, withdraw_key FROM cashout_decisions ORDER BY id DESC LIMIT $1",
        static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(decisionFrom(r, i));
    return out;
}

// Should several rows carry the same operation id, the earliest one is the answer.
std::optional<CashoutDecision> PostgresTransaction::cashoutDecisionByOperation(const std::string& uid,
                                                                               const std::string& opId) {
    auto r = _db.query(
        "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, "
        "at_ms, op_id, withdraw_key FROM cashout_decisions WHERE uid = $1 AND op_id = $2 ORDER BY id LIMIT 1",
        uid, opId);
    if (r.rows() == 0)
        return std::nullopt;
    return decisionFrom(r, 0);
}

// Confirms one granted decision per call, the oldest unconfirmed one with exactly this number of
// coins. With two open grants of 500, ids 4 and 9, the first call confirms 4, the second 9, and a
// third returns false.
bool PostgresTransaction::confirmWithdrawRecord(const std::string& uid, std::int64_t coins) {
    return _db.query(
                  "UPDATE cashout_decisions SET confirmed = TRUE WHERE id = (SELECT id FROM "
                  "cashout_decisions "
                  "WHERE uid = $1 AND decision = 'granted' AND NOT confirmed AND coins = $2 ORDER BY id "
                  "LIMIT 1)",
                  uid, coins)
               .affected() == 1;
}

// A grant whose payout was later rejected does not count, so it does not hold back the next
// cashout as a paid one would. NOT IN relies on decision_id being set in those events: a single
// NULL in the list would make the condition match no grant at all.
std::optional<std::int64_t> PostgresTransaction::lastGrantedCashoutMillis(const std::string& uid) {
    auto r = _db.query(
        "SELECT MAX(at_ms) FROM cashout_decisions WHERE uid = $1 AND decision = 'granted' "
        "AND id NOT IN (SELECT decision_id FROM payout_events WHERE state = 'rejected')",
        uid);
    // MAX without a GROUP BY gives one row even when nothing matched, with NULL in it; the NULL is
    // what says that there was no grant.
    if (r.rows() == 0 || r.isNull(0, 0))
        return std::nullopt;
    return r.integer(0, 0);
}

// nullopt means no failures on record for the key; there is no row with a count of zero unless a
// caller stores one.
std::optional<SignInFailureRow> PostgresTransaction::signInFailures(const std::string& key) {
    auto r = _db.query("SELECT failures, last_failure_ms FROM sign_in_failures WHERE key = $1", key);
    if (r.rows() == 0)
        return std::nullopt;
    return SignInFailureRow{static_cast<int>(r.integer(0, 0)), r.integer(0, 1)};
}

// Stores the count it is given and does not add to it. The caller reads, adds one and writes, so
// both steps must be in one write transaction or two failures at once could count as one.
void PostgresTransaction::putSignInFailures(const std::string& key, const SignInFailureRow& row) {
    _db.query(
        "INSERT INTO sign_in_failures(key, failures, last_failure_ms) VALUES($1, $2, $3) "
        "ON CONFLICT(key) DO UPDATE SET failures = EXCLUDED.failures, last_failure_ms = "
        "EXCLUDED.last_failure_ms",
        key, row.failures, row.lastFailureMillis);
}

void PostgresTransaction::deleteSignInFailures(const std::string& key) {
    _db.query("DELETE FROM sign_in_failures WHERE key = $1", key);
}

void PostgresTransaction::deleteSignInFailuresBefore(std::int64_t millis) {
    _db.query("DELETE FROM sign_in_failures WHERE last_failure_ms < $1", millis);
}

// Returns the window as stored, even one that ended long ago; whether it still applies is for the
// caller to decide from its start.
std::optional<RateWindowRow> PostgresTransaction::rateWindow(const std::string& key) {
    auto r = _db.query("SELECT count, window_start_ms FROM rate_windows WHERE key = $1", key);
    if (r.rows() == 0)
        return std::nullopt;
    return RateWindowRow{static_cast<int>(r.integer(0, 0)), r.integer(0, 1)};
}

// Sets count and start together, so the same call serves to go on with a window and to begin a new
// one. As with the sign-in failures, the adding is done by the caller.
void PostgresTransaction::putRateWindow(const std::string& key, const RateWindowRow& row) {
    _db.query(
        "INSERT INTO rate_windows(key, count, window_start_ms) VALUES($1, $2, $3) "
        "ON CONFLICT(key) DO UPDATE SET count = EXCLUDED.count, window_start_ms = EXCLUDED.window_start_ms",
        key, row.count, row.windowStartMillis);
}

void PostgresTransaction::deleteRateWindowsBefore(std::int64_t millis) {
    _db.query("DELETE FROM rate_windows WHERE window_start_ms < $1", millis);
}

// nullopt when the name was never set or holds NULL.
std::optional<std::string> PostgresTransaction::setting(const std::string& name) {
    return firstText(_db.query("SELECT value FROM settings WHERE name = $1", name));
}

void PostgresTransaction::setSetting(const std::string& name, const std::string& value) {
    _db.query(
        "INSERT INTO settings(name, value) VALUES($1, $2) ON CONFLICT(name) DO UPDATE SET value = "
        "EXCLUDED.value",
        name, value);
}

// For a body that threw for its own reasons: it may have refused only because a repeated call was
// taken as new. Unlike finishOnePlayer() it waits for the answers, since runOnePlayer() must
// choose now between passing the refusal on and running the call again.
bool PostgresTransaction::assumedOperationWasUsed() {
    for (const auto& op : _assumedNew)
        if (_db.playerQuery("SELECT 1 FROM operations WHERE uid = $1 AND op_id = $2", _player.uid, op)
                .rows() > 0)
            return true;
    return false;
}

// Must run after the body and before the commit. The checks are queued and not waited for, so a
// mismatch fails the transaction at the commit at the latest and nothing of the call is kept.
void PostgresTransaction::finishOnePlayer() {
    if (!_onePlayer)
        return;
    // Ids that got a reply were taken out by putOperation(). For those left, the count must be 0,
    // as the body ran on the belief that they were new.
    for (const auto& op : _assumedNew)
        _db.playerQueryLater(
            "SELECT rewards_expect(count(*), 0) FROM operations WHERE uid = $1 AND op_id = $2", _player.uid,
            op);
    // Compares the row with the tracked copy. From version 7, one putWallet() and one
    // appendEntry() lead to 9; if the row holds another version or balance, the count is 0 instead
    // of 1 and the call runs again.
    if (_walletMoved)
        _db.playerQueryLater(
            "SELECT rewards_expect(count(*), 1) FROM wallets WHERE uid = $1 AND balance = $2 AND version = "
            "$3",
            _player.uid, _wallet.balance, _wallet.version);
}

// Made on first use and kept for the life of the transaction. In one-player mode it gets a pointer
// to _player, not a copy, so it sees the uid and seed that sessionUser() fills in even if it was
// made earlier; the usual mode passes null.
PlayerRecords& PostgresTransaction::records() {
    if (!_records)
        _records = postgresPlayerRecords(_db, _onePlayer ? &_player : nullptr);
    return *_records;
}

// Gets no player, in contrast to records(), because it does not work on behalf of one.
ConsoleRecords& PostgresTransaction::console() {
    if (!_console)
        _console = postgresConsoleRecords(_db);
    return *_console;
}

}  // namespace backend::storage
