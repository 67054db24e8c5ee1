/*
 * Reads and writes players' ledger history, cashout decisions, payout events, draw seeds,
 * referrals and account origins in PostgreSQL, turning result rows into plain structs by column
 * position. With a PostgresPlayer at hand, activeSeed, insertSeed, countDraw and insertDraw first
 * have ownRow check whose rows are meant, and the first three share the seed cached there, so that
 * later calls see writes the server has not run yet. The trim, drop and expire methods delete old
 * rows and report how many went. No method here begins or commits a transaction, so those that
 * send several statements, eraseAccount above all, rely on the caller to hold one open.
 */
#include "backend/storage/PostgresPlayerRecords.h"

#include <algorithm>

#include "backend/storage/PostgresDb.h"

namespace backend::storage {

namespace {

// LIMIT takes a signed 64-bit number. A size_t above INT64_MAX, such as SIZE_MAX for "no limit",
// would turn negative in the cast, and PostgreSQL rejects a negative LIMIT; here it becomes
// INT64_MAX instead.
std::int64_t capped(std::size_t n) {
    return static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX));
}

// Reads by position, so the four statements that feed it (decisionsOf, decision, payoutDecisions,
// decisionsInState) must select the same twelve columns in the same order. A column added to one
// has to be added to all four and here.
CashoutDecision decisionFrom(const PostgresResult& r, int i) {
    return {r.integer(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3),    r.integer(i, 4), r.integer(i, 5),
            r.integer(i, 6), r.text(i, 7), r.text(i, 8), r.integer(i, 9), r.text(i, 10),   r.text(i, 11)};
}

// Expects the column order that activeSeed and seeds select: id, uid, server_seed, seed_hash,
// client_seed, draws, created_ms, revealed_ms.
DrawSeedRow seedFrom(const PostgresResult& r, int i) {
    return {r.integer(i, 0), r.text(i, 1),    r.text(i, 2),    r.text(i, 3),
            r.text(i, 4),    r.integer(i, 5), r.integer(i, 6), r.integer(i, 7)};
}

// Grant kinds as one text the statements look a kind up in (no kind holds a comma).
std::string joined(const std::vector<std::string>& kinds) {
    // {"a", "b"} becomes "a,b", with no comma at either end; the statements add the outer commas
    // themselves before they search.
    std::string out;
    for (const auto& k : kinds)
        out += (out.empty() ? "" : ",") + k;
    return out;
}

std::vector<std::string> column(const PostgresResult& r) {
    std::vector<std::string> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(r.text(i, 0));
    return out;
}

class PostgresPlayerRecords final : public PlayerRecords {
  public:
    PostgresPlayerRecords(PostgresConnection& db, PostgresPlayer* player) : _db(db), _player(player) {}

    // Pages backwards through the ledger: the caller passes the smallest id it has seen, so after
    // a page ending at id 41 the next one starts at 40 or below. Zero or a negative beforeId asks
    // for the newest page.
    std::vector<HistoryRow> entriesBefore(const std::string& uid, std::int64_t beforeId,
                                          std::size_t limit) override {
        // The columns read here are exactly those carried by the index ledger_by_uid, which lets
        // PostgreSQL answer from the index alone. Selecting another one, such as reference, would
        // bring back a visit to the table for each row.
        auto r = _db.query(
            "SELECT id, at_ms, kind, amount, multiplier_milli, balance_after FROM ledger "
            "WHERE uid = $1 AND id < $2 ORDER BY id DESC LIMIT $3",
            uid, beforeId > 0 ? beforeId : INT64_MAX, capped(limit));
        std::vector<HistoryRow> out;
        out.reserve(static_cast<std::size_t>(r.rows()));
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.integer(i, 0), r.integer(i, 1), r.text(i, 2), r.integer(i, 3), r.integer(i, 4),
                           r.integer(i, 5)});
        return out;
    }

    std::vector<CashoutDecision> decisionsOf(const std::string& uid) override {
        auto r = _db.query(
            "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, "
            "at_ms, op_id, withdraw_key FROM cashout_decisions WHERE uid = $1 ORDER BY id DESC",
            uid);
        std::vector<CashoutDecision> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(decisionFrom(r, i));
        return out;
    }

    std::optional<CashoutDecision> decision(std::int64_t id) override {
        auto r = _db.query(
            "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, "
            "at_ms, op_id, withdraw_key FROM cashout_decisions WHERE id = $1",
            id);
        if (r.rows() == 0)
            return std::nullopt;
        return decisionFrom(r, 0);
    }

    // Refused decisions are left out by the statement itself, so they do not use up places of the
    // limit.
    std::vector<CashoutDecision> payoutDecisions(std::size_t limit) override {
        auto r = _db.query(
            "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, "
            "at_ms, op_id, withdraw_key FROM cashout_decisions WHERE decision IN ('granted', 'flagged') "
            "ORDER BY id DESC LIMIT $1",
            capped(limit));
        std::vector<CashoutDecision> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(decisionFrom(r, i));
        return out;
    }

    // Oldest first, by id. A state appears at most once per decision, because (decision_id, state)
    // is unique.
    std::vector<PayoutEvent> payoutEvents(std::int64_t decisionId) override {
        auto r = _db.query(
            "SELECT id, decision_id, state, detail, at_ms FROM payout_events WHERE decision_id = $1 ORDER BY "
            "id",
            decisionId);
        std::vector<PayoutEvent> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.integer(i, 0), r.integer(i, 1), r.text(i, 2), r.text(i, 3), r.integer(i, 4)});
        return out;
    }

    // Returns true only for the call that first records this state of the decision. A repeat
    // inserts nothing, keeps the first detail and time, and returns false, so a retry is harmless
    // and the caller can tell it apart. DO UPDATE would not work here: a trigger refuses updates
    // of payout_events.
    bool insertPayoutEvent(const PayoutEvent& e) override {
        auto r = _db.query(
            "INSERT INTO payout_events(decision_id, state, detail, at_ms) VALUES($1, $2, $3, $4) "
            "ON CONFLICT(decision_id, state) DO NOTHING",
            e.decisionId, e.state, e.detail, e.atMillis);
        return r.affected() == 1;
    }

    std::optional<DestinationRow> destination(const std::string& uid) override {
        auto r = _db.query("SELECT address, since_ms FROM cashout_destinations WHERE uid = $1", uid);
        if (r.rows() == 0)
            return std::nullopt;
        return DestinationRow{uid, r.text(0, 0), r.integer(0, 1)};
    }

    // Replaces the address and its time together, even when the address is unchanged. A caller
    // that wants the earlier since_ms to stand has to pass it again.
    void putDestination(const DestinationRow& row) override {
        _db.query(
            "INSERT INTO cashout_destinations(uid, address, since_ms) VALUES($1, $2, $3) "
            "ON CONFLICT(uid) DO UPDATE SET address = EXCLUDED.address, since_ms = EXCLUDED.since_ms",
            row.uid, row.address, row.sinceMillis);
    }

    // At most one row can match, since a partial unique index allows one unrevealed seed per uid.
    std::optional<DrawSeedRow> activeSeed(const std::string& uid) override {
        ownRow(uid);
        // Once seedRead is set, an empty cached seed is an answer too: the player has no active
        // seed, and the server is not asked again. The cache also holds draw counts whose UPDATE
        // is still waiting to be sent.
        if (_player && _player->seedRead)
            return _player->seed;
        auto r = _db.playerQuery(
            "SELECT id, uid, server_seed, seed_hash, client_seed, draws, created_ms, revealed_ms FROM "
            "draw_seeds "
            "WHERE uid = $1 AND revealed_ms = 0",
            uid);
        if (r.rows() == 0)
            return std::nullopt;
        return seedFrom(r, 0);
    }

    // Fails on the unique index if the uid still has an unrevealed seed, so a rotation must call
    // revealSeed on the old one first. The new row starts with 0 draws and unrevealed, whatever s
    // holds in those fields.
    std::int64_t insertSeed(const DrawSeedRow& s) override {
        ownRow(s.uid);
        auto r = _db.playerQuery(
            "INSERT INTO draw_seeds(uid, server_seed, seed_hash, client_seed, draws, created_ms, "
            "revealed_ms) "
            "VALUES($1, $2, $3, $4, 0, $5, 0) RETURNING id",
            s.uid, s.serverSeed, s.seedHash, s.clientSeed, s.createdMillis);
        // The id is made by the database and is needed at once for countDraw and insertDraw, so
        // this insert waits for its reply instead of being queued.
        const auto id = r.integer(0, 0);
        // Mirrors the row as inserted, not as passed: the id comes from the server, and draws and
        // revealedMillis are set to the zeros written in the statement. If the seed was never
        // read, the cache stays unset and activeSeed reads the table.
        if (_player && _player->seedRead) {
            _player->seed = s;
            _player->seed->id = id;
            _player->seed->draws = 0;
            _player->seed->revealedMillis = 0;
        }
        return id;
    }

    // Takes the next draw number by compare-and-set: with expected 4 the row must still hold 4
    // draws and then holds 5. Two callers starting from the same count cannot both succeed.
    // Without a player, false means the count had moved or the seed was revealed.
    bool countDraw(std::int64_t seedId, std::int64_t expected) override {
        if (_player) {
            // The seed was read under the player's lock; only a rotation (which reveals it) or the
            // sweep moves it meanwhile, and then the statement fails the transaction on the server.
            ownRow(_player->uid);
            // The UPDATE is wrapped so that its row count is checked on the server, where no one
            // waits for a reply: if it touched 0 rows, rewards_expect(0, 1) raises an error and
            // the transaction fails.
            _db.playerQueryLater(
                "WITH counted AS (UPDATE draw_seeds SET draws = draws + 1 WHERE id = $1 AND draws = $2 "
                "AND revealed_ms = 0 AND uid = $3 RETURNING 1) SELECT rewards_expect((SELECT count(*) FROM "
                "counted), 1)",
                seedId, expected, _player->uid);
            // The UPDATE has not run yet, so the cached count is moved on by hand. Without this a
            // second draw in the same transaction would pass the old count as expected and fail.
            if (_player->seedRead && _player->seed && _player->seed->id == seedId)
                _player->seed->draws = expected + 1;
            // True here means queued, not done; a mismatch shows up later as a failed transaction
            // rather than as false.
            return true;
        }
        auto r = _db.query(
            "UPDATE draw_seeds SET draws = draws + 1 WHERE id = $1 AND draws = $2 AND revealed_ms = 0",
            seedId, expected);
        return r.affected() == 1;
    }

    // The first reveal time stands, as a second call matches no row. After it countDraw refuses
    // the seed, and the uid is free for a new active one.
    void revealSeed(std::int64_t seedId, std::int64_t atMillis) override {
        _db.query("UPDATE draw_seeds SET revealed_ms = $2 WHERE id = $1 AND revealed_ms = 0", seedId,
                  atMillis);
    }

    // Holds the active seed as well as the revealed ones, each with its server_seed; revealed_ms
    // is 0 for the active one.
    std::vector<DrawSeedRow> seeds(const std::string& uid) override {
        auto r = _db.query(
            "SELECT id, uid, server_seed, seed_hash, client_seed, draws, created_ms, revealed_ms FROM "
            "draw_seeds "
            "WHERE uid = $1 ORDER BY id",
            uid);
        std::vector<DrawSeedRow> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(seedFrom(r, i));
        return out;
    }

    void insertDraw(const DrawRow& d) override {
        // DrawRow carries no uid to compare, so the player's own is passed: this catches just the
        // case where the uid is still empty because the session has not been checked.
        if (_player)
            ownRow(_player->uid);
        // The key (seed_id, number) makes a draw number usable once per seed. In one-player mode a
        // duplicate is reported when the queued writes are sent, not by this call.
        _db.playerQueryLater(
            "INSERT INTO draws(seed_id, number, game, result, at_ms) VALUES($1, $2, $3, $4, $5)", d.seedId,
            d.number, d.game, d.result, d.atMillis);
    }

    // afterNumber is exclusive: pass the last number already seen to get the next page.
    std::vector<DrawRow> draws(std::int64_t seedId, std::int64_t afterNumber, std::size_t limit) override {
        auto r = _db.query(
            "SELECT number, game, result, at_ms FROM draws WHERE seed_id = $1 AND number > $2 "
            "ORDER BY number LIMIT $3",
            seedId, afterNumber, capped(limit));
        std::vector<DrawRow> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({seedId, r.integer(i, 0), r.text(i, 1), r.integer(i, 2), r.integer(i, 3)});
        return out;
    }

    // eraseAccount deletes the tree_owners rows, so a caller that needs these paths has to read
    // them before it.
    std::vector<std::string> ownedPaths(const std::string& uid) override {
        auto r = _db.query("SELECT path FROM tree_owners WHERE uid = $1 ORDER BY path", uid);
        std::vector<std::string> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(r.text(i, 0));
        return out;
    }

    std::vector<LeafRow> leavesBy(const std::string& uid) override {
        auto r = _db.query("SELECT path, value FROM tree_leaves WHERE author = $1 ORDER BY path", uid);
        std::vector<LeafRow> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.text(i, 0), r.text(i, 1)});
        return out;
    }

    // eraseAccount does not touch tree_leaves, so removing an account's leaves takes this separate
    // call.
    void deleteLeavesBy(const std::string& uid) override {
        _db.query("DELETE FROM tree_leaves WHERE author = $1", uid);
    }

    void putOrigin(const std::string& uid, const std::string& network, std::int64_t createdMillis) override {
        _db.query(
            "INSERT INTO account_origins(uid, network, created_ms) VALUES($1, $2, $3) "
            "ON CONFLICT(uid) DO UPDATE SET network = $2, created_ms = $3",
            uid, network, createdMillis);
    }

    std::optional<std::pair<std::string, std::int64_t>> origin(const std::string& uid) override {
        auto r = _db.query("SELECT network, created_ms FROM account_origins WHERE uid = $1", uid);
        if (r.rows() == 0)
            return std::nullopt;
        return std::pair{r.text(0, 0), r.integer(0, 1)};
    }

    // Counts up to the limit and no further: with limit 10 and 5000 matching accounts the answer
    // is 10, after reading 10 rows. A result equal to limit therefore means "at least that many".
    // Both ends of the time range are included.
    std::int64_t accountsFrom(const std::string& network, std::int64_t fromMillis, std::int64_t toMillis,
                              std::size_t limit) override {
        auto r = _db.query(
            "SELECT count(*) FROM (SELECT 1 FROM account_origins WHERE network = $1 AND created_ms >= $2 "
            "AND created_ms <= $3 LIMIT $4) AS o",
            network, fromMillis, toMillis, capped(limit));
        return r.rows() == 0 ? 0 : r.integer(0, 0);
    }

    // Addresses are compared as exact text, and the rows the schema migration filled in are
    // lower-cased, so the same address in another case counts as a different destination.
    void recordDestinationUse(const std::string& address, const std::string& uid) override {
        _db.query("INSERT INTO destination_uses(address, uid) VALUES($1, $2) ON CONFLICT DO NOTHING", address,
                  uid);
    }

    std::vector<std::string> destinationsOf(const std::string& uid) override {
        auto r = _db.query("SELECT address FROM destination_uses WHERE uid = $1 ORDER BY address", uid);
        std::vector<std::string> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(r.text(i, 0));
        return out;
    }

    std::vector<std::string> otherAccountsOf(const std::string& address, const std::string& uid,
                                             std::size_t limit) override {
        auto r = _db.query(
            "SELECT uid FROM destination_uses WHERE address = $1 AND uid <> $2 ORDER BY uid LIMIT $3",
            address, uid, capped(limit));
        std::vector<std::string> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(r.text(i, 0));
        return out;
    }

    std::vector<std::string> referredBy(const std::string& uid, std::size_t limit) override {
        auto r = _db.query(
            "SELECT referred_uid FROM referrals WHERE referrer_uid = $1 ORDER BY referred_uid LIMIT $2", uid,
            capped(limit));
        std::vector<std::string> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(r.text(i, 0));
        return out;
    }

    // The left joins keep a friend in the list when the user or wallet row is missing, with an
    // empty name or 0 ads. Equal join times are ordered by uid, so the list does not shuffle
    // between calls.
    std::vector<ReferralFriend> referralFriends(const std::string& uid, std::size_t limit) override {
        auto r = _db.query(
            "SELECT COALESCE(u.display_name, ''), r.joined_ms, COALESCE(w.ads_watched, 0), r.coins "
            "FROM referrals r LEFT JOIN users u ON u.uid = r.referred_uid "
            "LEFT JOIN wallets w ON w.uid = r.referred_uid WHERE r.referrer_uid = $1 "
            "ORDER BY r.joined_ms DESC, r.referred_uid LIMIT $2",
            uid, capped(limit));
        std::vector<ReferralFriend> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.text(i, 0), r.integer(i, 1), r.integer(i, 2), r.integer(i, 3)});
        return out;
    }

    // Changes an existing referral; the row itself is made by a trigger when the wallet's
    // referrer_uid is set, so that write must come first, or nothing is updated and no error is
    // raised. A joinedMillis of 0 keeps the date: (uid, 0, 25) on a row with 100 coins leaves 125
    // and the old join time.
    void noteReferral(const std::string& referredUid, std::int64_t joinedMillis,
                      std::int64_t coinsHandedOver) override {
        _db.query(
            "UPDATE referrals SET joined_ms = CASE WHEN $2::BIGINT > 0 THEN $2::BIGINT ELSE joined_ms END, "
            "coins = coins + $3::BIGINT WHERE referred_uid = $1",
            referredUid, joinedMillis, coinsHandedOver);
    }

    // A decision counts as being in the state of its newest event. With event 7 in state A and
    // event 9 in state B it is found for B and not for A, and it comes back once, since just one
    // event has none after it.
    std::vector<CashoutDecision> decisionsInState(const std::string& state, std::size_t limit) override {
        auto r = _db.query(
            "SELECT d.id, d.uid, d.account_email, d.cashout_email, d.coins, d.ads_watched, d.extra_coins, "
            "d.decision, d.reply, d.at_ms, d.op_id, d.withdraw_key FROM payout_events e "
            "JOIN cashout_decisions d ON d.id = e.decision_id WHERE e.state = $1 AND NOT EXISTS "
            "(SELECT 1 FROM payout_events later WHERE later.decision_id = e.decision_id AND later.id > e.id) "
            "ORDER BY e.decision_id LIMIT $2",
            state, capped(limit));
        std::vector<CashoutDecision> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(decisionFrom(r, i));
        return out;
    }

    // The order of the statements matters: rows that are found through another table go before
    // that table's rows, and tables that reference users go before users.
    void eraseAccount(const std::string& uid) override {
        // The marker lets the append-only triggers pass this account's rows, in this transaction only.
        _db.query("INSERT INTO erasures(uid) VALUES($1) ON CONFLICT(uid) DO NOTHING", uid);
        // Events carry no uid and are found through the account's decisions, so they must go while
        // those decisions still exist.
        _db.query(
            "DELETE FROM payout_events WHERE decision_id IN (SELECT id FROM cashout_decisions WHERE uid = "
            "$1)",
            uid);
        _db.query("DELETE FROM cashout_decisions WHERE uid = $1", uid);
        // Draws are likewise reachable only through their seeds, which are deleted next.
        _db.query("DELETE FROM draws WHERE seed_id IN (SELECT id FROM draw_seeds WHERE uid = $1)", uid);
        _db.query("DELETE FROM draw_seeds WHERE uid = $1", uid);
        _db.query("DELETE FROM cashout_destinations WHERE uid = $1", uid);
        _db.query("DELETE FROM ledger WHERE uid = $1", uid);
        // A trigger on this delete also removes the referral row in which this account is the
        // referred one.
        _db.query("DELETE FROM wallets WHERE uid = $1", uid);
        // Friends this account referred keep their wallets but lose the link. They are looked up
        // in referrals, so this has to run before the delete below; the wallet trigger already
        // drops the referral rows of the links it clears.
        _db.query(
            "UPDATE wallets SET referrer_uid = '' WHERE uid IN (SELECT referred_uid FROM referrals WHERE "
            "referrer_uid = $1)",
            uid);
        // Takes what the trigger left, such as a referral whose friend's wallet no longer names
        // this referrer.
        _db.query("DELETE FROM referrals WHERE referrer_uid = $1", uid);
        _db.query("DELETE FROM account_origins WHERE uid = $1", uid);
        _db.query("DELETE FROM destination_uses WHERE uid = $1", uid);
        _db.query("DELETE FROM operations WHERE uid = $1", uid);
        _db.query("DELETE FROM grants WHERE uid = $1", uid);
        _db.query("DELETE FROM tree_owners WHERE uid = $1", uid);
        _db.query("DELETE FROM sessions WHERE uid = $1", uid);
        _db.query("DELETE FROM password_resets WHERE uid = $1", uid);
        // Issued keys stay reserved (a key is never issued twice), no longer tied to anyone.
        _db.query("UPDATE issued_keys SET uid = '' WHERE uid = $1", uid);
        _db.query("DELETE FROM verifications WHERE uid = $1", uid);
        _db.query("DELETE FROM linked_identities WHERE uid = $1", uid);
        // Sessions, password resets, verifications and linked identities have foreign keys to
        // users, so this would fail if any of them were still there.
        _db.query("DELETE FROM users WHERE uid = $1", uid);
        // The marker goes last: while it exists, ledger and wallet rows of this uid can be
        // deleted.
        _db.query("DELETE FROM erasures WHERE uid = $1", uid);
    }

    void insertRetained(const RetainedRecord& r) override {
        _db.query(
            "INSERT INTO retained_records(anonymous_id, kind, payload, kept_until_ms) VALUES($1, $2, $3, $4)",
            r.anonymousId, r.kind, r.payloadJson, r.keptUntilMillis);
    }

    // DISTINCT is applied before LIMIT, so the limit counts accounts, not operations.
    std::vector<std::string> accountsWithOperationsSince(std::int64_t fromMillis,
                                                         std::size_t limit) override {
        auto r = _db.query("SELECT DISTINCT uid FROM operations WHERE at_ms >= $1 LIMIT $2", fromMillis,
                           capped(limit));
        return column(r);
    }

    // Grant ids are text and the floor works by sort order: with "b" as the floor, "b1" and "c"
    // match and "a9" does not.
    std::vector<std::string> accountsWithGrantsFrom(const std::string& idFloor, std::size_t limit) override {
        auto r = _db.query("SELECT DISTINCT uid FROM grants WHERE id >= $1 LIMIT $2", idFloor, capped(limit));
        return column(r);
    }

    // Walks decisions in id order; pass the last id returned to go on from there.
    std::vector<std::pair<std::int64_t, std::string>> decisionsAfter(std::int64_t afterId,
                                                                     std::size_t limit) override {
        auto r = _db.query("SELECT id, uid FROM cashout_decisions WHERE id > $1 ORDER BY id LIMIT $2",
                           afterId, capped(limit));
        std::vector<std::pair<std::int64_t, std::string>> out;
        for (int i = 0; i < r.rows(); ++i)
            out.emplace_back(r.integer(i, 0), r.text(i, 1));
        return out;
    }

    // An operation goes if it is too old or if it is not among the newest keep, so both limits
    // hold at once: 130 recent operations with keep 100 lose 30. Equal times are ranked by op_id
    // to make the cut definite. The row holds the operation's first reply, so a repeat of a
    // trimmed op_id no longer finds one.
    std::size_t trimOperations(const std::string& uid, std::int64_t beforeMillis, std::size_t keep) override {
        auto r = _db.query(
            "WITH gone AS (DELETE FROM operations WHERE uid = $1 AND (at_ms < $2 OR op_id NOT IN (SELECT "
            "op_id "
            "FROM operations WHERE uid = $1 ORDER BY at_ms DESC, op_id DESC LIMIT $3)) RETURNING 1) "
            "SELECT count(*) FROM gone",
            uid, beforeMillis, capped(keep));
        return static_cast<std::size_t>(r.integer(0, 0));
    }

    // A used grant goes at any age; an unused one goes only if it was made before beforeMillis and
    // its kind is in the expiring list.
    std::size_t dropSpentGrants(const std::string& uid, const std::vector<std::string>& expiring,
                                std::int64_t beforeMillis) override {
        // Kind and list are both wrapped in commas so that only whole kinds match: "ad" is
        // searched as ",ad," and is not found in ",adx,poll,", though the bare text would be.
        auto r = _db.query(
            "WITH gone AS (DELETE FROM grants WHERE uid = $1 AND (used_ms > 0 OR (created_ms < $2 AND "
            "position(',' || kind || ',' in ',' || $3::text || ',') > 0)) RETURNING 1) SELECT count(*) FROM "
            "gone",
            uid, beforeMillis, joined(expiring));
        return static_cast<std::size_t>(r.integer(0, 0));
    }

    // Both the delete and the ranking look at refused decisions alone, so granted and flagged ones
    // are never removed and do not take up places of keep.
    std::size_t trimRefusedDecisions(const std::string& uid, std::int64_t beforeMillis,
                                     std::size_t keep) override {
        auto r = _db.query(
            "WITH gone AS (DELETE FROM cashout_decisions WHERE uid = $1 AND decision = 'refused' AND (at_ms "
            "< $2 "
            "OR id NOT IN (SELECT id FROM cashout_decisions WHERE uid = $1 AND decision = 'refused' ORDER BY "
            "at_ms DESC, id DESC LIMIT $3)) RETURNING 1) SELECT count(*) FROM gone",
            uid, beforeMillis, capped(keep));
        return static_cast<std::size_t>(r.integer(0, 0));
    }

    // Removes one batch, oldest first, so a caller can repeat it in short steps. Rows are matched
    // on (uid, op_id) because an op_id is unique only within its account.
    std::size_t deleteOperationsBefore(std::int64_t beforeMillis, std::size_t limit) override {
        auto r = _db.query(
            "WITH gone AS (DELETE FROM operations WHERE (uid, op_id) IN (SELECT uid, op_id FROM operations "
            "WHERE at_ms < $1 ORDER BY at_ms LIMIT $2) RETURNING 1) SELECT count(*) FROM gone",
            beforeMillis, capped(limit));
        return static_cast<std::size_t>(r.integer(0, 0));
    }

    // One step of a walk over all grants in id order. It returns the number deleted and the id to
    // pass as afterId next; an empty id means the range is finished. A count of 0 with an id is
    // not the end, just a stretch where nothing was due.
    std::pair<std::size_t, std::string> expireGrants(const std::string& afterId, const std::string& beforeId,
                                                     const std::vector<std::string>& expiring,
                                                     std::size_t limit) override {
        // The stretch is measured over all grants, not just those to delete, which bounds the work
        // of a step. With ids b, c, d after "a" and limit 2 it ends at c; if only c is due, the
        // result is {1, "c"} and b stays behind the cursor.
        auto last = _db.query(
            "SELECT max(id) FROM (SELECT id FROM grants WHERE id > $1 AND id < $2 ORDER BY id LIMIT $3) AS g",
            afterId, beforeId, capped(limit));
        // max() over no rows still gives one row, holding NULL, so the end of the range shows as a
        // null and not as an empty result.
        if (last.rows() == 0 || last.isNull(0, 0))
            return {0, {}};
        const std::string upTo = last.text(0, 0);
        auto r = _db.query(
            "WITH gone AS (DELETE FROM grants WHERE id > $1 AND id <= $2 AND (used_ms > 0 OR "
            "position(',' || kind || ',' in ',' || $3::text || ',') > 0) RETURNING 1) SELECT count(*) FROM "
            "gone",
            afterId, upTo, joined(expiring));
        return {static_cast<std::size_t>(r.integer(0, 0)), upTo};
    }

    std::pair<std::size_t, std::int64_t> expireRefusedDecisions(std::int64_t afterId,
                                                                std::int64_t beforeMillis,
                                                                std::size_t limit) override {
        // Ids grow with time: the look stops at the first decision young enough to keep.
        auto rows = _db.query("SELECT id, at_ms FROM cashout_decisions WHERE id > $1 ORDER BY id LIMIT $2",
                              afterId, capped(limit));
        std::int64_t last = afterId;
        // With afterId 10 and decisions 11 and 12 old but 13 young, last becomes 12. Decisions of
        // every kind move it, so kept granted ones do not hold up the walk.
        for (int i = 0; i < rows.rows() && rows.integer(i, 1) < beforeMillis; ++i)
            last = rows.integer(i, 0);
        // No decision was old enough or none was left; getting its own afterId back tells the
        // caller to stop.
        if (last == afterId)
            return {0, afterId};
        auto r = _db.query(
            "WITH gone AS (DELETE FROM cashout_decisions WHERE id > $1 AND id <= $2 AND decision = 'refused' "
            "RETURNING 1) SELECT count(*) FROM gone",
            afterId, last);
        return {static_cast<std::size_t>(r.integer(0, 0)), last};
    }

    // Takes revealed seeds with no draws, so no draw loses its seed. An active seed stays even at
    // 0 draws, as its revealed_ms is 0.
    std::size_t deleteUnusedSeeds(std::size_t limit) override {
        auto r = _db.query(
            "WITH gone AS (DELETE FROM draw_seeds WHERE id IN (SELECT id FROM draw_seeds WHERE draws = 0 AND "
            "revealed_ms > 0 ORDER BY revealed_ms LIMIT $1) RETURNING 1) SELECT count(*) FROM gone",
            capped(limit));
        return static_cast<std::size_t>(r.integer(0, 0));
    }

    // Gives one row for each of seven tables, zeros included: a count without GROUP BY returns a
    // row even for an account with nothing, and coalesce turns the NULL sum into 0. Sizes are
    // estimates, text lengths in characters plus a fixed amount per row: an operation with texts
    // of 6, 5, 20 and 4 characters counts as 43.
    std::vector<Held> heldBy(const std::string& uid) override {
        auto r = _db.query(
            "SELECT 'operations', count(*)::bigint, coalesce(sum(length(op_id) + length(name) + "
            "length(reply) + length(uid) + 8), 0)::bigint FROM operations WHERE uid = $1 "
            "UNION ALL SELECT 'grants', count(*)::bigint, coalesce(sum(length(id) + length(uid) + "
            "length(kind) + length(reference) + 32), 0)::bigint FROM grants WHERE uid = $1 "
            "UNION ALL SELECT 'cashout_decisions', count(*)::bigint, coalesce(sum(length(uid) + "
            "length(account_email) + length(cashout_email) + length(decision) + length(reply) + "
            "length(op_id) + length(withdraw_key) + 56), 0)::bigint FROM cashout_decisions WHERE uid = $1 "
            "UNION ALL SELECT 'draw_seeds', count(*)::bigint, coalesce(sum(length(uid) + length(server_seed) "
            "+ length(seed_hash) + length(client_seed) + 32), 0)::bigint FROM draw_seeds WHERE uid = $1 "
            "UNION ALL SELECT 'draws', count(*)::bigint, coalesce(sum(length(game) + 32), 0)::bigint FROM "
            "draws WHERE seed_id IN (SELECT id FROM draw_seeds WHERE uid = $1) "
            "UNION ALL SELECT 'ledger', count(*)::bigint, coalesce(sum(length(uid) + length(kind) + "
            "length(reference) + 40), 0)::bigint FROM ledger WHERE uid = $1 "
            "UNION ALL SELECT 'sessions', count(*)::bigint, coalesce(sum(length(token_hash) + length(uid) + "
            "8), 0)::bigint FROM sessions WHERE uid = $1",
            uid);
        std::vector<Held> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.text(i, 0), r.integer(i, 1), r.integer(i, 2)});
        return out;
    }

    std::vector<RetainedRecord> retained() override {
        auto r =
            _db.query("SELECT anonymous_id, kind, payload, kept_until_ms FROM retained_records ORDER BY id");
        std::vector<RetainedRecord> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.integer(i, 3)});
        return out;
    }

    // The bound is exclusive: a record whose kept_until_ms equals millis stays.
    void deleteRetainedUntil(std::int64_t millis) override {
        _db.query("DELETE FROM retained_records WHERE kept_until_ms < $1", millis);
    }

  private:
    // Does nothing without a player. With one, an empty uid is refused even if the argument is
    // empty too, so no seed or draw is reached before the session is checked.
    void ownRow(const std::string& uid) {
        if (_player && (_player->uid.empty() || uid != _player->uid))
            _db.outsidePlayer();
    }

    PostgresConnection& _db;
    // Null outside one-player mode. Not owned, and written through: the cached seed is changed
    // here and seen by whoever else holds the same PostgresPlayer.
    PostgresPlayer* _player;
};

}  // namespace

// The result keeps a reference to db and the bare player pointer, so both must outlive it.
std::unique_ptr<PlayerRecords> postgresPlayerRecords(PostgresConnection& db, PostgresPlayer* player) {
    return std::make_unique<PostgresPlayerRecords>(db, player);
}

}  // namespace backend::storage
