#include "backend/retention/Sweep.h"

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/storage/PlayerRecords.h"
#include "backend/storage/Storage.h"

namespace backend::retention {

namespace {

// The grants that expire by age (the economy's served ads and surveys, completion tokens and the
// survey wall's offers). A referral share is coins owed: it stays until collected, whatever its age.
const std::vector<std::string>& expiringKinds() {
    static const std::vector<std::string> kinds = {"ad-served", "ad-token", "survey-served", "survey-offer"};
    return kinds;
}

// The longest any of them lives unused.
std::int64_t longestLifetime(const EconomySettings& e) {
    return std::max({e.servedLifetime, e.tokenLifetime, e.surveyOfferLifetime}).count();
}

// Grant ids start with their time in 12 hex digits: every id made before `millis` sorts below this.
std::string grantIdFloor(std::int64_t millis) {
    return fmt::format("{:012x}", std::max<std::int64_t>(millis, 0));
}

// Rows stored while a pass looks are caught by the next one: it looks back this much further.
constexpr std::int64_t overlapMillis = 2000;
// Accounts trimmed in one transaction; each trim removes what the account stored since the last
// pass (at most its request rate times the interval) plus what aged.
constexpr std::size_t accountsPerTransaction = 20;
constexpr std::size_t maxAccountsPerPass = 200'000;

}  // namespace

Sweep::Sweep(storage::Storage& storage, const ServiceConfig& config, util::Clock clock)
    : _storage(storage), _config(config), _clock(std::move(clock)) {}

std::size_t Sweep::run() {
    std::lock_guard lock(_mutex);
    const std::int64_t now = _clock();
    std::size_t removed = trimActiveAccounts(now);
    removed += expireAged(now);
    if (removed > 0)
        spdlog::debug("retention: {} expired rows removed", removed);
    return removed;
}

std::size_t Sweep::trimActiveAccounts(std::int64_t now) {
    const auto& r = _config.retention;
    // A first pass looks at everything still within the reply window; older rows go by age below.
    const std::int64_t since =
        (_activeSince > 0 ? _activeSince : now - std::chrono::milliseconds(r.replyWindow).count()) -
        overlapMillis;
    std::set<std::string> accounts;
    std::int64_t decisionsSeen = _decisionsSeen;
    _storage.read([&](storage::Transaction& tx) {
        auto& records = tx.records();
        for (auto& uid : records.accountsWithOperationsSince(since, maxAccountsPerPass))
            accounts.insert(std::move(uid));
        for (auto& uid : records.accountsWithGrantsFrom(grantIdFloor(since), maxAccountsPerPass))
            accounts.insert(std::move(uid));
        for (;;) {
            const auto batch = records.decisionsAfter(decisionsSeen, r.sweepBatch);
            for (const auto& [id, uid] : batch) {
                decisionsSeen = id;
                accounts.insert(uid);
            }
            if (batch.size() < r.sweepBatch || accounts.size() >= maxAccountsPerPass)
                break;
        }
    });
    const std::int64_t replyCutoff = now - std::chrono::milliseconds(r.replyWindow).count();
    const std::int64_t grantCutoff = now - longestLifetime(_config.economy);
    const std::int64_t refusedCutoff = now - std::chrono::milliseconds(r.refusedDecisionWindow).count();
    std::size_t removed = 0;
    std::vector<std::string> list(accounts.begin(), accounts.end());
    for (std::size_t at = 0; at < list.size(); at += accountsPerTransaction) {
        const std::size_t end = std::min(list.size(), at + accountsPerTransaction);
        removed += _storage.write([&](storage::Transaction& tx) {
            auto& records = tx.records();
            std::size_t n = 0;
            for (std::size_t i = at; i < end; ++i) {
                n += records.trimOperations(list[i], replyCutoff, r.repliesPerAccount);
                n += records.dropSpentGrants(list[i], expiringKinds(), grantCutoff);
                n += records.trimRefusedDecisions(list[i], refusedCutoff, r.refusedDecisionsPerAccount);
            }
            return n;
        });
    }
    _activeSince = now;
    _decisionsSeen = decisionsSeen;
    return removed;
}

std::size_t Sweep::expireAged(std::int64_t now) {
    const auto& r = _config.retention;
    const std::size_t batch = std::max<std::size_t>(1, r.sweepBatch);
    std::size_t removed = 0;
    const std::int64_t replyCutoff = now - std::chrono::milliseconds(r.replyWindow).count();
    for (;;) {
        const std::size_t n = _storage.write([&](storage::Transaction& tx) {
            return tx.records().deleteOperationsBefore(replyCutoff, batch);
        });
        removed += n;
        if (n < batch)
            break;
    }
    const std::string grantCutoff = grantIdFloor(now - longestLifetime(_config.economy));
    for (;;) {
        const auto [n, last] = _storage.write([&](storage::Transaction& tx) {
            return tx.records().expireGrants(_grantsSeen, grantCutoff, expiringKinds(), batch);
        });
        removed += n;
        if (last.empty())
            break;
        _grantsSeen = last;
    }
    const std::int64_t refusedCutoff = now - std::chrono::milliseconds(r.refusedDecisionWindow).count();
    for (;;) {
        const auto [n, last] = _storage.write([&](storage::Transaction& tx) {
            return tx.records().expireRefusedDecisions(_refusedSeen, refusedCutoff, batch);
        });
        removed += n;
        if (last == _refusedSeen)
            break;
        _refusedSeen = last;
    }
    for (;;) {
        const std::size_t n =
            _storage.write([&](storage::Transaction& tx) { return tx.records().deleteUnusedSeeds(batch); });
        removed += n;
        if (n < batch)
            break;
    }
    return removed;
}

}  // namespace backend::retention
