/*
 * Carries out the operators' commands by handing them to the services in ServiceParts or by
 * reading storage, and shapes many of the answers as JSON. Most commands that name a player turn
 * the address into a uid through uidOf first, so an unknown address is refused before the service
 * is called; markEmailVerified passes the address on as it is. Nothing here checks who is asking
 * or keeps an audit entry: the console's wrapper around an Admin does the recording. The parts are
 * held by reference and have to outlive the object.
 */
#include "backend/admin/Admin.h"

#include <spdlog/spdlog.h>

#include "backend/ServiceError.h"
#include "backend/ServiceParts.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/util/Text.h"

namespace backend {

namespace {

class AdminImpl final : public Admin {
  public:
    explicit AdminImpl(ServiceParts& parts) : _p(parts) {}

    void setRemoteValue(const std::string& environmentId, const std::string& key,
                        std::int64_t value) override {
        // Logged after the call has returned, here and in the other commands that log, so a change
        // that throws leaves no line claiming it was made.
        _p.remoteConfig.setValue(environmentId, key, value);
        spdlog::info("admin: remote value {}/{} set to {}", environmentId, key, value);
    }

    std::map<std::string, std::int64_t> remoteValues(const std::string& environmentId) override {
        return _p.remoteConfig.fetch(environmentId);
    }

    std::vector<CashoutDecision> cashoutDecisions(std::size_t limit) override {
        return _p.storage->read([&](storage::Transaction& tx) { return tx.cashoutDecisions(limit); });
    }

    void markEmailVerified(const std::string& email) override {
        _p.accounts.markEmailVerified(email);
        // The line leaves the address out, as do those for adjustments, cleared flags and
        // deletions.
        spdlog::info("admin: address marked verified");
    }

    std::optional<nlohmann::json> read(const std::string& path) override { return _p.tree.adminRead(path); }

    nlohmann::json rotateSigningKey() override { return _p.provider.rotateSigningKey(); }

    void setSalt(const std::string& salt) override {
        // Stored as a JSON string in the tree. The log line below says that the salt changed but
        // not what it is.
        _p.tree.adminWrite("HashValue", nlohmann::json(salt));
        spdlog::info("admin: salt replaced");
    }

    nlohmann::json ledger(const std::string& email) override {
        const std::string uid = uidOf(email);
        // Both calls take the uid, so the address is looked up once for the whole answer.
        auto wallet = _p.economy.wallet(uid);
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& e : _p.economy.ledger(uid))
            entries.push_back(entryJson(e));
        return {{"balance", wallet.balance}, {"flagged", wallet.flagged}, {"entries", entries}};
    }

    nlohmann::json adjust(const std::string& email, std::int64_t amount, const std::string& reason) override {
        auto entry = _p.economy.adjust(uidOf(email), amount, reason);
        spdlog::info("admin: balance adjusted by {}", amount);
        return entryJson(entry);
    }

    void clearFlag(const std::string& email) override {
        _p.economy.clearFlag(uidOf(email));
        spdlog::info("admin: cashout flag cleared");
    }

    nlohmann::json payouts(const std::string& state, std::size_t limit) override {
        return _p.payouts.list(state, limit);
    }

    nlohmann::json review(std::size_t limit) override { return _p.payouts.review(limit); }

    nlohmann::json heldRows(const std::string& email) override {
        const std::string uid = uidOf(email);
        // One read transaction covers the tables and the tree, so the figures belong to the same
        // moment.
        return _p.storage->read([&](storage::Transaction& tx) {
            nlohmann::json out = nlohmann::json::object();
            for (const auto& h : tx.records().heldBy(uid))
                out[h.table] = {{"rows", h.rows}, {"bytes", h.bytes}};
            const auto tree = tx.treeUsage(uid);
            // The tree's row count is its leaves plus the issued keys: 40 leaves and 2 keys show
            // as 42 rows. Its entry is set after the loop, so it would replace a table of the same
            // name.
            out["tree"] = {{"rows", tree.leaves + tree.issuedKeys}, {"bytes", tree.bytes}};
            return out;
        });
    }

    nlohmann::json approve(std::int64_t decisionId) override { return _p.payouts.approve(decisionId); }

    nlohmann::json markPaid(std::int64_t decisionId, const std::string& reference) override {
        return _p.payouts.markPaid(decisionId, reference);
    }

    nlohmann::json reject(std::int64_t decisionId, const std::string& reasonCode) override {
        return _p.payouts.reject(decisionId, reasonCode);
    }

    nlohmann::json verifyDraws(const std::string& email) override {
        // Called without a limit, unlike the console's newestDraws, which passes one.
        return _p.economy.draws().verify(uidOf(email));
    }

    void deleteAccount(const std::string& email) override {
        // Deletion goes through the payouts service rather than straight to storage, so a change
        // to how accounts are removed belongs there.
        _p.payouts.deleteAccount(uidOf(email));
        spdlog::info("admin: account deleted");
    }

    nlohmann::json retainedRecords() override {
        auto rows = _p.storage->read([](storage::Transaction& tx) { return tx.records().retained(); });
        nlohmann::json out = nlohmann::json::array();
        // Parsing is told not to throw: a payload that is not valid JSON becomes a discarded
        // value, and the other records are still listed.
        for (const auto& r : rows)
            out.push_back({{"anonymousId", r.anonymousId},
                           {"kind", r.kind},
                           {"record", nlohmann::json::parse(r.payloadJson, nullptr, false)},
                           {"keptUntil", util::formatIsoUtc(r.keptUntilMillis)}});
        return out;
    }

  private:
    // The address is folded before the lookup, so it has to be stored folded the same way to be
    // found. Throws NotFound rather than answering an empty uid, so callers can use the result
    // directly.
    std::string uidOf(const std::string& email) {
        auto user = _p.storage->read(
            [&](storage::Transaction& tx) { return tx.userByEmail(util::foldEmail(email)); });
        if (!user)
            throw ServiceError(ErrorKind::NotFound, "no user record for that address");
        return user->uid;
    }

    // The multiplier is stored in thousandths: 1500 is shown as 1.5. Times are given as ISO text
    // in UTC, where the console's ledgerPage gives milliseconds.
    static nlohmann::json entryJson(const storage::LedgerEntry& e) {
        return {{"id", e.id},
                {"at", util::formatIsoUtc(e.atMillis)},
                {"kind", e.kind},
                {"amount", e.amount},
                {"multiplier", static_cast<double>(e.multiplierMilli) / 1000.0},
                {"reference", e.reference},
                {"balanceAfter", e.balanceAfter}};
    }

    ServiceParts& _p;
};

}  // namespace

std::unique_ptr<Admin> makeAdmin(ServiceParts& parts) {
    return std::make_unique<AdminImpl>(parts);
}

}  // namespace backend
