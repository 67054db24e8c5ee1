/*
 * Reads and writes an account's rows in SQLite: coin history, cashout decisions and their payout
 * events, draw seeds and draws, tree data, referrals and retained records. Each method prepares
 * one or two statements on a shared connection, binds its arguments, and either collects the rows
 * into plain structs or reports how many rows changed. No method begins a transaction, so calls
 * that must stand or fall together need one held by the caller. Much of the behaviour rests on the
 * schema: unique indexes turn repeats into no-ops or errors, and triggers keep referrals, tree
 * usage and wallet versions in step with these writes. The sweeping methods work in batches
 * bounded by a limit, and some return a cursor for the next call.
 */
#include "backend/storage/SqlitePlayerRecords.h"

#include <algorithm>

#include "backend/ServiceError.h"
#include "backend/storage/SqliteDb.h"

namespace backend::storage {

namespace {

// A plain cast of a size above INT64_MAX would turn negative, and SQLite reads a negative LIMIT as
// no limit at all. A limit of 0 stays 0 and selects nothing.
std::int64_t capped(std::size_t n) {
    return static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX));
}

// Reads by position, so every SELECT passed here must list the same twelve columns in the same
// order, from id to withdraw_key. A column added in one place must be added in all of them.
CashoutDecision decisionFrom(SqliteStatement& s) {
    return {s.integer(0), s.text(1), s.text(2), s.text(3),    s.integer(4), s.integer(5),
            s.integer(6), s.text(7), s.text(8), s.integer(9), s.text(10),   s.text(11)};
}

// Also by position: activeSeed and seedsOfSql must keep their eight columns in this order.
DrawSeedRow seedFrom(SqliteStatement& s) {
    return {s.integer(0), s.text(1),    s.text(2),    s.text(3),
            s.text(4),    s.integer(5), s.integer(6), s.integer(7)};
}

// Grant kinds as one text the statements look a kind up in (no kind holds a comma).
std::string joined(const std::vector<std::string>& kinds) {
    // For example {"ad-served", "survey-offer"} becomes "ad-served,survey-offer"; the statements
    // add the outer commas themselves.
    std::string out;
    for (const auto& k : kinds)
        out += (out.empty() ? "" : ",") + k;
    return out;
}

// The statements that look at or remove one player's rows, each through an index of its own (the
// plan test holds them to it): their cost is the player's data, not everyone's.
constexpr const char* decisionsOfSql =
    "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, at_ms, "
    "op_id, withdraw_key FROM cashout_decisions WHERE uid = ?1 ORDER BY id DESC";
// Takes a decision's id, not a uid. Ids grow with each insert, so the last row is the payout's
// current state.
constexpr const char* payoutEventsSql =
    "SELECT id, decision_id, state, detail, at_ms FROM payout_events WHERE decision_id = ?1 ORDER BY id";
// Lists revealed seeds and the active one alike; the active one has revealed_ms 0.
constexpr const char* seedsOfSql =
    "SELECT id, uid, server_seed, seed_hash, client_seed, draws, created_ms, revealed_ms FROM draw_seeds "
    "WHERE uid = ?1 ORDER BY id";
constexpr const char* ownedPathsSql = "SELECT path FROM tree_owners WHERE uid = ?1 ORDER BY path";
// Finds leaves by who wrote them, while ownedPathsSql finds nodes by who owns them; the two sets
// of paths need not agree.
constexpr const char* leavesBySql = "SELECT path, value FROM tree_leaves WHERE author = ?1 ORDER BY path";
// The erasure list below has no statement for tree_leaves, so an account's leaves go only through
// this one. Each row removed also lowers the author's counts in tree_usage, by trigger.
constexpr const char* deleteLeavesBySql = "DELETE FROM tree_leaves WHERE author = ?1";

// Everything of an account, in one transaction. The marker row lets the append-only triggers pass
// this account's rows, in this transaction only. Issued keys stay reserved (a key is never issued
// twice), tied to no one.
constexpr const char* erasureSql[] = {
    "INSERT INTO erasures(uid) VALUES(?1) ON CONFLICT(uid) DO NOTHING",
    "DELETE FROM payout_events WHERE decision_id IN (SELECT id FROM cashout_decisions WHERE uid = ?1)",
    "DELETE FROM cashout_decisions WHERE uid = ?1",
    "DELETE FROM draws WHERE seed_id IN (SELECT id FROM draw_seeds WHERE uid = ?1)",
    "DELETE FROM draw_seeds WHERE uid = ?1",
    "DELETE FROM cashout_destinations WHERE uid = ?1",
    "DELETE FROM ledger WHERE uid = ?1",
    "DELETE FROM wallets WHERE uid = ?1",
    ("UPDATE wallets SET referrer_uid = '' WHERE uid IN "
     "(SELECT referred_uid FROM referrals WHERE referrer_uid = ?1)"),
    "DELETE FROM referrals WHERE referrer_uid = ?1",
    "DELETE FROM account_origins WHERE uid = ?1",
    "DELETE FROM destination_uses WHERE uid = ?1",
    "DELETE FROM operations WHERE uid = ?1",
    "DELETE FROM grants WHERE uid = ?1",
    "DELETE FROM tree_owners WHERE uid = ?1",
    "DELETE FROM sessions WHERE uid = ?1",
    "DELETE FROM password_resets WHERE uid = ?1",
    "UPDATE issued_keys SET uid = '' WHERE uid = ?1",
    "DELETE FROM tree_usage WHERE uid = ?1",
    "DELETE FROM verifications WHERE uid = ?1",
    "DELETE FROM linked_identities WHERE uid = ?1",
    "DELETE FROM users WHERE uid = ?1",
    "DELETE FROM erasures WHERE uid = ?1",
};

// Keeps no state of its own beyond the connection. Where a method returns a count or a yes or no,
// it reads changes() right after its statement, and no other write on the connection may come
// between the two.
class SqlitePlayerRecords final : public PlayerRecords {
  public:
    explicit SqlitePlayerRecords(SqliteConnection& db) : _db(db) {}

    // Pages by id rather than by offset: the caller passes the last id it got to receive the next
    // older entries, so entries added meanwhile neither shift nor repeat a page. The columns read
    // are all in the ledger_by_uid index; a further column would cost a table lookup for each row.
    std::vector<HistoryRow> entriesBefore(const std::string& uid, std::int64_t beforeId,
                                          std::size_t limit) override {
        std::vector<HistoryRow> out;
        // The limit may be far larger than the history, so no more than 128 rows are reserved
        // ahead; the vector grows past that if needed.
        out.reserve(std::min<std::size_t>(limit, 128));
        auto stmt = _db.prepare(
            "SELECT id, at_ms, kind, amount, multiplier_milli, balance_after FROM ledger "
            "WHERE uid = ?1 AND id < ?2 ORDER BY id DESC LIMIT ?3");
        // A beforeId of 0 or less asks for the newest page: INT64_MAX lies above the ids in use,
        // so the condition then shuts nothing out.
        stmt.bind(1, uid).bind(2, beforeId > 0 ? beforeId : INT64_MAX).bind(3, capped(limit));
        while (stmt.step())
            out.push_back({stmt.integer(0), stmt.integer(1), stmt.text(2), stmt.integer(3), stmt.integer(4),
                           stmt.integer(5)});
        return out;
    }

    // Newest first and without a limit, so the cost grows with the account's decisions.
    std::vector<CashoutDecision> decisionsOf(const std::string& uid) override {
        std::vector<CashoutDecision> out;
        auto stmt = _db.prepare(decisionsOfSql);
        stmt.bind(1, uid);
        while (stmt.step())
            out.push_back(decisionFrom(stmt));
        return out;
    }

    std::optional<CashoutDecision> decision(std::int64_t id) override {
        auto stmt = _db.prepare(
            "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, "
            "at_ms, op_id, withdraw_key FROM cashout_decisions WHERE id = ?1");
        stmt.bind(1, id);
        if (!stmt.step())
            return std::nullopt;
        return decisionFrom(stmt);
    }

    // Looks across all accounts, newest first. Refused decisions are left out, as no payout
    // follows from them here.
    std::vector<CashoutDecision> payoutDecisions(std::size_t limit) override {
        std::vector<CashoutDecision> out;
        auto stmt = _db.prepare(
            "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, "
            "at_ms, op_id, withdraw_key FROM cashout_decisions WHERE decision IN ('granted', 'flagged') "
            "ORDER BY id DESC LIMIT ?1");
        stmt.bind(1, capped(limit));
        while (stmt.step())
            out.push_back(decisionFrom(stmt));
        return out;
    }

    std::vector<PayoutEvent> payoutEvents(std::int64_t decisionId) override {
        std::vector<PayoutEvent> out;
        auto stmt = _db.prepare(payoutEventsSql);
        stmt.bind(1, decisionId);
        while (stmt.step())
            out.push_back({stmt.integer(0), stmt.integer(1), stmt.text(2), stmt.text(3), stmt.integer(4)});
        return out;
    }

    // Records that a payout entered a state, once per decision and state. A repeat returns false
    // and leaves the first detail and time as they were, so a caller can act on true alone and not
    // act twice. It also means a payout cannot go back to a state it has already been in. The
    // event's own id is not written; the table gives one.
    bool insertPayoutEvent(const PayoutEvent& e) override {
        _db.prepare(
               "INSERT INTO payout_events(decision_id, state, detail, at_ms) VALUES(?1, ?2, ?3, ?4) "
               "ON CONFLICT(decision_id, state) DO NOTHING")
            .bind(1, e.decisionId)
            .bind(2, e.state)
            .bind(3, e.detail)
            .bind(4, e.atMillis)
            .run();
        return _db.changes() == 1;
    }

    std::optional<DestinationRow> destination(const std::string& uid) override {
        auto stmt = _db.prepare("SELECT address, since_ms FROM cashout_destinations WHERE uid = ?1");
        stmt.bind(1, uid);
        if (!stmt.step())
            return std::nullopt;
        return DestinationRow{uid, stmt.text(0), stmt.integer(1)};
    }

    // One destination is kept per account: a new one replaces both the address and its start time.
    // The accounts an address was used for are kept apart, by recordDestinationUse.
    void putDestination(const DestinationRow& row) override {
        _db.prepare(
               "INSERT INTO cashout_destinations(uid, address, since_ms) VALUES(?1, ?2, ?3) "
               "ON CONFLICT(uid) DO UPDATE SET address = ?2, since_ms = ?3")
            .bind(1, row.uid)
            .bind(2, row.address)
            .bind(3, row.sinceMillis)
            .run();
    }

    // A revealed_ms of 0 marks the active seed. The partial unique index draw_seeds_one_active
    // allows one such row per account, which is why no order or limit is needed.
    std::optional<DrawSeedRow> activeSeed(const std::string& uid) override {
        auto stmt = _db.prepare(
            "SELECT id, uid, server_seed, seed_hash, client_seed, draws, created_ms, revealed_ms FROM "
            "draw_seeds "
            "WHERE uid = ?1 AND revealed_ms = 0");
        stmt.bind(1, uid);
        if (!stmt.step())
            return std::nullopt;
        return seedFrom(stmt);
    }

    // Stores a new active seed and returns its id. The count of draws and the reveal time start at
    // 0 whatever the row passed in says. While the account still has an active seed the unique
    // index rejects the insert, so revealSeed must come first.
    std::int64_t insertSeed(const DrawSeedRow& r) override {
        auto stmt = _db.prepare(
            "INSERT INTO draw_seeds(uid, server_seed, seed_hash, client_seed, draws, created_ms, "
            "revealed_ms) "
            "VALUES(?1, ?2, ?3, ?4, 0, ?5, 0) RETURNING id");
        stmt.bind(1, r.uid)
            .bind(2, r.serverSeed)
            .bind(3, r.seedHash)
            .bind(4, r.clientSeed)
            .bind(5, r.createdMillis);
        // RETURNING hands the new id back as a result row, so the insert is stepped like a query;
        // no row means there is no id to give.
        if (!stmt.step())
            throw ServiceError(ErrorKind::Internal, "storage: the seed was not stored");
        return stmt.integer(0);
    }

    // Claims the next draw by compare and set. With draws at 4, a call expecting 4 moves it to 5
    // and returns true; a second call expecting 4 matches no row and returns false. A revealed
    // seed is refused in the same way, so no draw is counted under a seed once it has been shown.
    bool countDraw(std::int64_t seedId, std::int64_t expected) override {
        _db.prepare(
               "UPDATE draw_seeds SET draws = draws + 1 WHERE id = ?1 AND draws = ?2 AND revealed_ms = 0")
            .bind(1, seedId)
            .bind(2, expected)
            .run();
        return _db.changes() == 1;
    }

    // The first reveal time stands, and a later call changes nothing. The time must be above 0, as
    // 0 would leave the seed active.
    void revealSeed(std::int64_t seedId, std::int64_t atMillis) override {
        _db.prepare("UPDATE draw_seeds SET revealed_ms = ?2 WHERE id = ?1 AND revealed_ms = 0")
            .bind(1, seedId)
            .bind(2, atMillis)
            .run();
    }

    std::vector<DrawSeedRow> seeds(const std::string& uid) override {
        std::vector<DrawSeedRow> out;
        auto stmt = _db.prepare(seedsOfSql);
        stmt.bind(1, uid);
        while (stmt.step())
            out.push_back(seedFrom(stmt));
        return out;
    }

    // The key is (seed_id, number), so a second draw with the same number fails instead of
    // replacing the first. The seed's own count is not touched here; countDraw moves it.
    void insertDraw(const DrawRow& r) override {
        _db.prepare("INSERT INTO draws(seed_id, number, game, result, at_ms) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, r.seedId)
            .bind(2, r.number)
            .bind(3, r.game)
            .bind(4, r.result)
            .bind(5, r.atMillis)
            .run();
    }

    // Pages upwards by number, with afterNumber itself left out: after a page ending at 20,
    // passing 20 starts at 21. A page that is to include number 0 needs a negative afterNumber.
    std::vector<DrawRow> draws(std::int64_t seedId, std::int64_t afterNumber, std::size_t limit) override {
        std::vector<DrawRow> out;
        auto stmt = _db.prepare(
            "SELECT number, game, result, at_ms FROM draws WHERE seed_id = ?1 AND number > ?2 "
            "ORDER BY number LIMIT ?3");
        stmt.bind(1, seedId).bind(2, afterNumber).bind(3, capped(limit));
        while (stmt.step())
            out.push_back({seedId, stmt.integer(0), stmt.text(1), stmt.integer(2), stmt.integer(3)});
        return out;
    }

    std::vector<std::string> ownedPaths(const std::string& uid) override {
        std::vector<std::string> out;
        auto stmt = _db.prepare(ownedPathsSql);
        stmt.bind(1, uid);
        while (stmt.step())
            out.push_back(stmt.text(0));
        return out;
    }

    std::vector<LeafRow> leavesBy(const std::string& uid) override {
        std::vector<LeafRow> out;
        auto stmt = _db.prepare(leavesBySql);
        stmt.bind(1, uid);
        while (stmt.step())
            out.push_back({stmt.text(0), stmt.text(1)});
        return out;
    }

    void deleteLeavesBy(const std::string& uid) override {
        _db.prepare(deleteLeavesBySql).bind(1, uid).run();
    }

    void putOrigin(const std::string& uid, const std::string& network, std::int64_t createdMillis) override {
        _db.prepare(
               "INSERT INTO account_origins(uid, network, created_ms) VALUES(?1, ?2, ?3) "
               "ON CONFLICT(uid) DO UPDATE SET network = ?2, created_ms = ?3")
            .bind(1, uid)
            .bind(2, network)
            .bind(3, createdMillis)
            .run();
    }

    std::optional<std::pair<std::string, std::int64_t>> origin(const std::string& uid) override {
        auto stmt = _db.prepare("SELECT network, created_ms FROM account_origins WHERE uid = ?1");
        stmt.bind(1, uid);
        if (!stmt.step())
            return std::nullopt;
        return std::pair{stmt.text(0), stmt.integer(1)};
    }

    // Counts accounts made on a network between two times, both ends included, but never past the
    // limit. The inner LIMIT stops the index walk early: with 3000 matches and a limit of 5 the
    // answer is 5, so a result equal to the limit means "at least".
    std::int64_t accountsFrom(const std::string& network, std::int64_t fromMillis, std::int64_t toMillis,
                              std::size_t limit) override {
        auto stmt = _db.prepare(
            "SELECT count(*) FROM (SELECT 1 FROM account_origins WHERE network = ?1 AND created_ms >= ?2 "
            "AND created_ms <= ?3 LIMIT ?4)");
        stmt.bind(1, network).bind(2, fromMillis).bind(3, toMillis).bind(4, capped(limit));
        return stmt.step() ? stmt.integer(0) : 0;
    }

    // A repeated pair is ignored. Addresses are compared byte for byte, and the rows the migration
    // filled in are lower case, so an address in another case would count as a different
    // destination.
    void recordDestinationUse(const std::string& address, const std::string& uid) override {
        _db.prepare("INSERT INTO destination_uses(address, uid) VALUES(?1, ?2) ON CONFLICT DO NOTHING")
            .bind(1, address)
            .bind(2, uid)
            .run();
    }

    std::vector<std::string> destinationsOf(const std::string& uid) override {
        std::vector<std::string> out;
        auto stmt = _db.prepare("SELECT address FROM destination_uses WHERE uid = ?1 ORDER BY address");
        stmt.bind(1, uid);
        while (stmt.step())
            out.push_back(stmt.text(0));
        return out;
    }

    // Finds who else was paid at an address. The asking account is left out in the statement
    // itself, so it does not use up a place within the limit.
    std::vector<std::string> otherAccountsOf(const std::string& address, const std::string& uid,
                                             std::size_t limit) override {
        std::vector<std::string> out;
        auto stmt = _db.prepare(
            "SELECT uid FROM destination_uses WHERE address = ?1 AND uid <> ?2 ORDER BY uid LIMIT ?3");
        stmt.bind(1, address).bind(2, uid).bind(3, capped(limit));
        while (stmt.step())
            out.push_back(stmt.text(0));
        return out;
    }

    std::vector<std::string> referredBy(const std::string& uid, std::size_t limit) override {
        std::vector<std::string> out;
        auto stmt = _db.prepare(
            "SELECT referred_uid FROM referrals WHERE referrer_uid = ?1 ORDER BY referred_uid LIMIT ?2");
        stmt.bind(1, uid).bind(2, capped(limit));
        while (stmt.step())
            out.push_back(stmt.text(0));
        return out;
    }

    // The outer joins keep a friend whose user or wallet row is absent, shown with an empty name
    // or 0 ads watched. Friends who joined at the same time are ordered by uid, which keeps the
    // list stable between calls.
    std::vector<ReferralFriend> referralFriends(const std::string& uid, std::size_t limit) override {
        std::vector<ReferralFriend> out;
        auto stmt = _db.prepare(
            "SELECT COALESCE(u.display_name, ''), r.joined_ms, COALESCE(w.ads_watched, 0), r.coins "
            "FROM referrals r LEFT JOIN users u ON u.uid = r.referred_uid "
            "LEFT JOIN wallets w ON w.uid = r.referred_uid WHERE r.referrer_uid = ?1 "
            "ORDER BY r.joined_ms DESC, r.referred_uid LIMIT ?2");
        stmt.bind(1, uid).bind(2, capped(limit));
        while (stmt.step())
            out.push_back({stmt.text(0), stmt.integer(1), stmt.integer(2), stmt.integer(3)});
        return out;
    }

    // Updates the one row the wallet triggers made for this friend, and does nothing if there is
    // none. A joinedMillis of 0 or less keeps the stored date, while coins always add up: (0, 50)
    // on a row holding 100 coins leaves the date and makes it 150.
    void noteReferral(const std::string& referredUid, std::int64_t joinedMillis,
                      std::int64_t coinsHandedOver) override {
        auto stmt = _db.prepare(
            "UPDATE referrals SET joined_ms = CASE WHEN ?2 > 0 THEN ?2 ELSE joined_ms END, "
            "coins = coins + ?3 WHERE referred_uid = ?1");
        stmt.bind(1, referredUid).bind(2, joinedMillis).bind(3, coinsHandedOver);
        stmt.step();
    }

    // Finds decisions whose latest event is this state, not those that once passed through it. If
    // a decision has event 10 in state A and event 12 in state B, it is found under B only. The
    // order is by decision id, oldest first, so under a limit the longest waiting come first.
    std::vector<CashoutDecision> decisionsInState(const std::string& state, std::size_t limit) override {
        std::vector<CashoutDecision> out;
        auto stmt = _db.prepare(
            "SELECT d.id, d.uid, d.account_email, d.cashout_email, d.coins, d.ads_watched, d.extra_coins, "
            "d.decision, d.reply, d.at_ms, d.op_id, d.withdraw_key FROM payout_events e "
            "JOIN cashout_decisions d ON d.id = e.decision_id WHERE e.state = ?1 AND NOT EXISTS "
            "(SELECT 1 FROM payout_events later WHERE later.decision_id = e.decision_id AND later.id > e.id) "
            "ORDER BY e.decision_id LIMIT ?2");
        stmt.bind(1, state).bind(2, capped(limit));
        while (stmt.step())
            out.push_back(decisionFrom(stmt));
        return out;
    }

    // Must run inside a transaction the caller holds. The marker row is written first and removed
    // last; were the steps committed singly, a failure between them would leave the account half
    // erased with its ledger and wallet open to deletion.
    void eraseAccount(const std::string& uid) override {
        // The order matters. Payout events and draws go before the decisions and seeds through
        // which they are found. Wallets naming this account as referrer are cleared while
        // referrals still lists them. Deleting the account's own wallet removes, by trigger, the
        // referral in which it was the friend. Tables that reference users go before users, which
        // enforced foreign keys would otherwise refuse.
        for (const char* sql : erasureSql)
            _db.prepare(sql).bind(1, uid).run();
    }

    // The table has no unique key, so storing the same record twice keeps two rows.
    void insertRetained(const RetainedRecord& r) override {
        _db.prepare(
               "INSERT INTO retained_records(anonymous_id, kind, payload, kept_until_ms) VALUES(?1, ?2, ?3, "
               "?4)")
            .bind(1, r.anonymousId)
            .bind(2, r.kind)
            .bind(3, r.payloadJson)
            .bind(4, r.keptUntilMillis)
            .run();
    }

    // The rows come in no set order and there is no cursor, so a result that fills the limit may
    // leave out accounts that a further call cannot ask for.
    std::vector<std::string> accountsWithOperationsSince(std::int64_t fromMillis,
                                                         std::size_t limit) override {
        std::vector<std::string> out;
        auto stmt = _db.prepare("SELECT DISTINCT uid FROM operations WHERE at_ms >= ?1 LIMIT ?2");
        stmt.bind(1, fromMillis).bind(2, capped(limit));
        while (stmt.step())
            out.push_back(stmt.text(0));
        return out;
    }

    // Grant ids are text and compare as text, where "10" sorts before "9". The floor works as a
    // starting point only for ids whose text order is the order wanted; the floor itself is
    // included.
    std::vector<std::string> accountsWithGrantsFrom(const std::string& idFloor, std::size_t limit) override {
        std::vector<std::string> out;
        auto stmt = _db.prepare("SELECT DISTINCT uid FROM grants WHERE id >= ?1 LIMIT ?2");
        stmt.bind(1, idFloor).bind(2, capped(limit));
        while (stmt.step())
            out.push_back(stmt.text(0));
        return out;
    }

    // A cursor over all decisions: pass the last id received to go on, or 0 to begin.
    // AUTOINCREMENT does not reuse ids, so a new decision always lands after the cursor.
    std::vector<std::pair<std::int64_t, std::string>> decisionsAfter(std::int64_t afterId,
                                                                     std::size_t limit) override {
        std::vector<std::pair<std::int64_t, std::string>> out;
        auto stmt = _db.prepare("SELECT id, uid FROM cashout_decisions WHERE id > ?1 ORDER BY id LIMIT ?2");
        stmt.bind(1, afterId).bind(2, capped(limit));
        while (stmt.step())
            out.emplace_back(stmt.integer(0), stmt.text(1));
        return out;
    }

    // An operation survives only if it is both recent enough and among the newest keep. With times
    // 100, 200 and 300, a bound of 250 and keep 2, the count spares 200 and 300, but 200 is too
    // old, so only 300 stays. A keep of 0 removes everything. A removed row takes its stored reply
    // with it, so the operation id is then no longer known.
    std::size_t trimOperations(const std::string& uid, std::int64_t beforeMillis, std::size_t keep) override {
        _db.prepare(
               "DELETE FROM operations WHERE uid = ?1 AND (at_ms < ?2 OR op_id NOT IN (SELECT op_id FROM "
               "operations WHERE uid = ?1 ORDER BY at_ms DESC, op_id DESC LIMIT ?3))")
            .bind(1, uid)
            .bind(2, beforeMillis)
            .bind(3, capped(keep))
            .run();
        return static_cast<std::size_t>(_db.changes());
    }

    // A used grant goes whatever its kind or age. An unused one goes only if its kind is among the
    // expiring and it was made before the given time, so a grant of any other kind waits until it
    // is used.
    std::size_t dropSpentGrants(const std::string& uid, const std::vector<std::string>& expiring,
                                std::int64_t beforeMillis) override {
        // Commas on both sides make the search match whole kinds: ",survey-offer," is found in
        // ",ad-served,survey-offer,", while ",survey," is not.
        _db.prepare(
               "DELETE FROM grants WHERE uid = ?1 AND (used_ms > 0 OR (created_ms < ?2 AND "
               "instr(',' || ?3 || ',', ',' || kind || ',') > 0))")
            .bind(1, uid)
            .bind(2, beforeMillis)
            .bind(3, joined(expiring))
            .run();
        return static_cast<std::size_t>(_db.changes());
    }

    // Works like trimOperations, for refused decisions alone. The inner query counts only refused
    // ones, so granted and flagged decisions are neither deleted nor take up a place among those
    // kept.
    std::size_t trimRefusedDecisions(const std::string& uid, std::int64_t beforeMillis,
                                     std::size_t keep) override {
        _db.prepare(
               "DELETE FROM cashout_decisions WHERE uid = ?1 AND decision = 'refused' AND (at_ms < ?2 OR id "
               "NOT IN (SELECT id FROM cashout_decisions WHERE uid = ?1 AND decision = 'refused' ORDER BY "
               "at_ms DESC, id DESC LIMIT ?3))")
            .bind(1, uid)
            .bind(2, beforeMillis)
            .bind(3, capped(keep))
            .run();
        return static_cast<std::size_t>(_db.changes());
    }

    // Sweeps all accounts, oldest first, at most limit rows a call, which keeps each write short.
    // A result below the limit means nothing older is left. Rows are named by (uid, op_id) because
    // the table has no rowid.
    std::size_t deleteOperationsBefore(std::int64_t beforeMillis, std::size_t limit) override {
        _db.prepare(
               "DELETE FROM operations WHERE (uid, op_id) IN (SELECT uid, op_id FROM operations WHERE at_ms "
               "< ?1 ORDER BY at_ms LIMIT ?2)")
            .bind(1, beforeMillis)
            .bind(2, capped(limit))
            .run();
        return static_cast<std::size_t>(_db.changes());
    }

    // One step of a walk over grants by id. It looks at up to limit ids between the two bounds,
    // deletes the used and expiring ones among them, and returns the count with the last id looked
    // at, which is the next afterId. With g1 to g5 after g0 and a limit of 2, the first call
    // covers g1 and g2 and returns g2. A count of 0 does not end the walk; an empty id does. Age
    // is judged by beforeId alone, not by created_ms.
    std::pair<std::size_t, std::string> expireGrants(const std::string& afterId, const std::string& beforeId,
                                                     const std::vector<std::string>& expiring,
                                                     std::size_t limit) override {
        std::string last;
        {
            // The inner block ends the reading statement before the delete on the same table runs.
            auto stmt = _db.prepare(
                "SELECT max(id) FROM (SELECT id FROM grants WHERE id > ?1 AND id < ?2 "
                "ORDER BY id LIMIT ?3)");
            stmt.bind(1, afterId).bind(2, beforeId).bind(3, capped(limit));
            // max over no rows still gives one row, holding NULL, so a step that succeeds does not
            // yet mean an id was found.
            if (stmt.step() && !stmt.isNull(0))
                last = stmt.text(0);
        }
        if (last.empty())
            return {0, {}};
        // Bounded by the last id looked at, not by beforeId, so the delete stays within this
        // batch.
        _db.prepare(
               "DELETE FROM grants WHERE id > ?1 AND id <= ?2 AND (used_ms > 0 OR instr(',' || ?3 || ',', "
               "',' || kind || ',') > 0)")
            .bind(1, afterId)
            .bind(2, last)
            .bind(3, joined(expiring))
            .run();
        return {static_cast<std::size_t>(_db.changes()), last};
    }

    // The same walk over decisions, with numeric ids and the age read from each row. The cursor
    // also passes granted and flagged decisions, which are looked at but kept. An id returned
    // equal to afterId means there is nothing more to do for now.
    std::pair<std::size_t, std::int64_t> expireRefusedDecisions(std::int64_t afterId,
                                                                std::int64_t beforeMillis,
                                                                std::size_t limit) override {
        std::int64_t last = afterId;
        {
            // Ids grow with time: the look stops at the first decision young enough to keep.
            auto stmt =
                _db.prepare("SELECT id, at_ms FROM cashout_decisions WHERE id > ?1 ORDER BY id LIMIT ?2");
            stmt.bind(1, afterId).bind(2, capped(limit));
            // With afterId 4, a bound of 50 and ids 5, 6 and 7 at times 10, 20 and 90, the loop
            // ends with last at 6, and 7 is left for a later call.
            while (stmt.step() && stmt.integer(1) < beforeMillis)
                last = stmt.integer(0);
        }
        if (last == afterId)
            return {0, afterId};
        _db.prepare("DELETE FROM cashout_decisions WHERE id > ?1 AND id <= ?2 AND decision = 'refused'")
            .bind(1, afterId)
            .bind(2, last)
            .run();
        return {static_cast<std::size_t>(_db.changes()), last};
    }

    // Removes revealed seeds with no counted draw, those revealed longest ago first; an active
    // seed stays even if unused. The count is the one countDraw keeps, so a draw inserted without
    // it would leave its seed looking unused.
    std::size_t deleteUnusedSeeds(std::size_t limit) override {
        _db.prepare(
               "DELETE FROM draw_seeds WHERE id IN (SELECT id FROM draw_seeds WHERE draws = 0 AND "
               "revealed_ms > "
               "0 ORDER BY revealed_ms LIMIT ?1)")
            .bind(1, capped(limit))
            .run();
        return static_cast<std::size_t>(_db.changes());
    }

    // Gives one row per table, with zeros where the account has nothing, since a sum over no rows
    // is NULL and is turned into 0. The sizes are estimates: length() counts characters of text,
    // not bytes, and a fixed amount is added per row. A session with a 64-character hash and a
    // 10-character uid counts as 64 + 10 + 8 = 82. Draws carry no uid and are found through the
    // account's seeds.
    std::vector<Held> heldBy(const std::string& uid) override {
        std::vector<Held> out;
        auto stmt = _db.prepare(
            "SELECT 'operations', count(*), coalesce(sum(length(op_id) + length(name) + length(reply) + "
            "length(uid) + 8), 0) FROM operations WHERE uid = ?1 "
            "UNION ALL SELECT 'grants', count(*), coalesce(sum(length(id) + length(uid) + length(kind) + "
            "length(reference) + 32), 0) FROM grants WHERE uid = ?1 "
            "UNION ALL SELECT 'cashout_decisions', count(*), coalesce(sum(length(uid) + "
            "length(account_email) + length(cashout_email) + length(decision) + length(reply) + "
            "length(op_id) + length(withdraw_key) + 56), 0) FROM cashout_decisions WHERE uid = ?1 "
            "UNION ALL SELECT 'draw_seeds', count(*), coalesce(sum(length(uid) + length(server_seed) + "
            "length(seed_hash) + length(client_seed) + 32), 0) FROM draw_seeds WHERE uid = ?1 "
            "UNION ALL SELECT 'draws', count(*), coalesce(sum(length(game) + 32), 0) FROM draws WHERE "
            "seed_id IN (SELECT id FROM draw_seeds WHERE uid = ?1) "
            "UNION ALL SELECT 'ledger', count(*), coalesce(sum(length(uid) + length(kind) + "
            "length(reference) + 40), 0) FROM ledger WHERE uid = ?1 "
            "UNION ALL SELECT 'sessions', count(*), coalesce(sum(length(token_hash) + length(uid) + 8), 0) "
            "FROM sessions WHERE uid = ?1");
        stmt.bind(1, uid);
        while (stmt.step())
            out.push_back({stmt.text(0), stmt.integer(1), stmt.integer(2)});
        return out;
    }

    // The order of rowid is the order in which the records were stored.
    std::vector<RetainedRecord> retained() override {
        std::vector<RetainedRecord> out;
        auto stmt = _db.prepare(
            "SELECT anonymous_id, kind, payload, kept_until_ms FROM retained_records ORDER BY rowid");
        while (stmt.step())
            out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.integer(3)});
        return out;
    }

    // The bound is exclusive: a record kept until exactly this time stays.
    void deleteRetainedUntil(std::int64_t millis) override {
        _db.prepare("DELETE FROM retained_records WHERE kept_until_ms < ?1").bind(1, millis).run();
    }

  private:
    // Not owned: the connection must outlive this object.
    SqliteConnection& _db;
};

}  // namespace

// Statements added to erasureSql are listed here by themselves, but a new constant for a single
// lookup or removal must be added by hand, or the plan test will not see it. The pointers are to
// string literals and stay valid for the whole run.
std::vector<const char*> sqlitePlayerStatements() {
    std::vector<const char*> all(std::begin(erasureSql), std::end(erasureSql));
    all.insert(all.end(),
               {decisionsOfSql, payoutEventsSql, seedsOfSql, ownedPathsSql, leavesBySql, deleteLeavesBySql});
    return all;
}

// The caller owns the returned object and must let go of it before the connection.
std::unique_ptr<PlayerRecords> sqlitePlayerRecords(SqliteConnection& db) {
    return std::make_unique<SqlitePlayerRecords>(db);
}

}  // namespace backend::storage
