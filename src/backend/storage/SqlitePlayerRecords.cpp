#include "backend/storage/SqlitePlayerRecords.h"

#include <algorithm>

#include "backend/ServiceError.h"
#include "backend/storage/SqliteDb.h"

namespace backend::storage {

namespace {

std::int64_t capped(std::size_t n) {
    return static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX));
}

CashoutDecision decisionFrom(SqliteStatement& s) {
    return {s.integer(0), s.text(1), s.text(2), s.text(3),    s.integer(4), s.integer(5),
            s.integer(6), s.text(7), s.text(8), s.integer(9), s.text(10),   s.text(11)};
}

DrawSeedRow seedFrom(SqliteStatement& s) {
    return {s.integer(0), s.text(1),    s.text(2),    s.text(3),
            s.text(4),    s.integer(5), s.integer(6), s.integer(7)};
}

class SqlitePlayerRecords final : public PlayerRecords {
  public:
    explicit SqlitePlayerRecords(SqliteConnection& db) : _db(db) {}

    std::vector<HistoryRow> entriesBefore(const std::string& uid, std::int64_t beforeId,
                                          std::size_t limit) override {
        std::vector<HistoryRow> out;
        out.reserve(std::min<std::size_t>(limit, 128));
        auto stmt = _db.prepare(
            "SELECT id, at_ms, kind, amount, multiplier_milli, balance_after FROM ledger "
            "WHERE uid = ?1 AND id < ?2 ORDER BY id DESC LIMIT ?3");
        stmt.bind(1, uid).bind(2, beforeId > 0 ? beforeId : INT64_MAX).bind(3, capped(limit));
        while (stmt.step())
            out.push_back({stmt.integer(0), stmt.integer(1), stmt.text(2), stmt.integer(3), stmt.integer(4),
                           stmt.integer(5)});
        return out;
    }

    std::vector<CashoutDecision> decisionsOf(const std::string& uid) override {
        std::vector<CashoutDecision> out;
        auto stmt = _db.prepare(
            "SELECT id, uid, account_email, cashout_email, coins, ads_watched, extra_coins, decision, reply, "
            "at_ms, op_id, withdraw_key FROM cashout_decisions WHERE uid = ?1 ORDER BY id DESC");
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
        auto stmt = _db.prepare(
            "SELECT id, decision_id, state, detail, at_ms FROM payout_events WHERE decision_id = ?1 ORDER BY "
            "id");
        stmt.bind(1, decisionId);
        while (stmt.step())
            out.push_back({stmt.integer(0), stmt.integer(1), stmt.text(2), stmt.text(3), stmt.integer(4)});
        return out;
    }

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

    void putDestination(const DestinationRow& row) override {
        _db.prepare(
               "INSERT INTO cashout_destinations(uid, address, since_ms) VALUES(?1, ?2, ?3) "
               "ON CONFLICT(uid) DO UPDATE SET address = ?2, since_ms = ?3")
            .bind(1, row.uid)
            .bind(2, row.address)
            .bind(3, row.sinceMillis)
            .run();
    }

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
        if (!stmt.step())
            throw ServiceError(ErrorKind::Internal, "storage: the seed was not stored");
        return stmt.integer(0);
    }

    bool countDraw(std::int64_t seedId, std::int64_t expected) override {
        _db.prepare(
               "UPDATE draw_seeds SET draws = draws + 1 WHERE id = ?1 AND draws = ?2 AND revealed_ms = 0")
            .bind(1, seedId)
            .bind(2, expected)
            .run();
        return _db.changes() == 1;
    }

    void revealSeed(std::int64_t seedId, std::int64_t atMillis) override {
        _db.prepare("UPDATE draw_seeds SET revealed_ms = ?2 WHERE id = ?1 AND revealed_ms = 0")
            .bind(1, seedId)
            .bind(2, atMillis)
            .run();
    }

    std::vector<DrawSeedRow> seeds(const std::string& uid) override {
        std::vector<DrawSeedRow> out;
        auto stmt = _db.prepare(
            "SELECT id, uid, server_seed, seed_hash, client_seed, draws, created_ms, revealed_ms FROM "
            "draw_seeds "
            "WHERE uid = ?1 ORDER BY id");
        stmt.bind(1, uid);
        while (stmt.step())
            out.push_back(seedFrom(stmt));
        return out;
    }

    void insertDraw(const DrawRow& r) override {
        _db.prepare("INSERT INTO draws(seed_id, number, game, result, at_ms) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, r.seedId)
            .bind(2, r.number)
            .bind(3, r.game)
            .bind(4, r.result)
            .bind(5, r.atMillis)
            .run();
    }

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
        auto stmt = _db.prepare("SELECT path FROM tree_owners WHERE uid = ?1 ORDER BY path");
        stmt.bind(1, uid);
        while (stmt.step())
            out.push_back(stmt.text(0));
        return out;
    }

    std::vector<LeafRow> leavesBy(const std::string& uid) override {
        std::vector<LeafRow> out;
        auto stmt = _db.prepare("SELECT path, value FROM tree_leaves WHERE author = ?1 ORDER BY path");
        stmt.bind(1, uid);
        while (stmt.step())
            out.push_back({stmt.text(0), stmt.text(1)});
        return out;
    }

    void deleteLeavesBy(const std::string& uid) override {
        _db.prepare("DELETE FROM tree_leaves WHERE author = ?1").bind(1, uid).run();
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

    std::int64_t accountsFrom(const std::string& network, std::int64_t fromMillis, std::int64_t toMillis,
                              std::size_t limit) override {
        auto stmt = _db.prepare(
            "SELECT count(*) FROM (SELECT 1 FROM account_origins WHERE network = ?1 AND created_ms >= ?2 "
            "AND created_ms <= ?3 LIMIT ?4)");
        stmt.bind(1, network).bind(2, fromMillis).bind(3, toMillis).bind(4, capped(limit));
        return stmt.step() ? stmt.integer(0) : 0;
    }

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

    void eraseAccount(const std::string& uid) override {
        // The marker lets the append-only triggers pass this account's rows, in this transaction only.
        _db.prepare("INSERT INTO erasures(uid) VALUES(?1) ON CONFLICT(uid) DO NOTHING").bind(1, uid).run();
        _db.prepare(
               "DELETE FROM payout_events WHERE decision_id IN (SELECT id FROM cashout_decisions WHERE uid = "
               "?1)")
            .bind(1, uid)
            .run();
        _db.prepare("DELETE FROM cashout_decisions WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM draws WHERE seed_id IN (SELECT id FROM draw_seeds WHERE uid = ?1)")
            .bind(1, uid)
            .run();
        _db.prepare("DELETE FROM draw_seeds WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM cashout_destinations WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM ledger WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM wallets WHERE uid = ?1").bind(1, uid).run();
        _db.prepare(
               "UPDATE wallets SET referrer_uid = '' WHERE uid IN (SELECT referred_uid FROM referrals WHERE "
               "referrer_uid = ?1)")
            .bind(1, uid)
            .run();
        _db.prepare("DELETE FROM referrals WHERE referrer_uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM account_origins WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM destination_uses WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM operations WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM grants WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM tree_owners WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM sessions WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM password_resets WHERE uid = ?1").bind(1, uid).run();
        // Issued keys stay reserved (a key is never issued twice), no longer tied to anyone.
        _db.prepare("UPDATE issued_keys SET uid = '' WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM tree_usage WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM verifications WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM linked_identities WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM users WHERE uid = ?1").bind(1, uid).run();
        _db.prepare("DELETE FROM erasures WHERE uid = ?1").bind(1, uid).run();
    }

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

    std::vector<RetainedRecord> retained() override {
        std::vector<RetainedRecord> out;
        auto stmt = _db.prepare(
            "SELECT anonymous_id, kind, payload, kept_until_ms FROM retained_records ORDER BY rowid");
        while (stmt.step())
            out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.integer(3)});
        return out;
    }

    void deleteRetainedUntil(std::int64_t millis) override {
        _db.prepare("DELETE FROM retained_records WHERE kept_until_ms < ?1").bind(1, millis).run();
    }

  private:
    SqliteConnection& _db;
};

}  // namespace

std::unique_ptr<PlayerRecords> sqlitePlayerRecords(SqliteConnection& db) {
    return std::make_unique<SqlitePlayerRecords>(db);
}

}  // namespace backend::storage
