// Referral coins through the server: the hand-over of a referred player's share and the referrer's
// collection. The server computes the share from the referred player's own ledger and keeps it for
// the referrer; no player writes another player's coins.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/models/PlayerState.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/repositories/RealTimeDatabaseDetail.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "base/Executors.h"

namespace app::repositories {

using app::services::CoinServer;
using app::services::SaveService;

namespace {

// One collection. It waits for the one before it, so the announcement adds up collections in the
// order they were made; each has an operation id of its own, so a retried one is never paid twice.
base::Task<void> collect(CoinServer& coins,
                         const std::function<void(int64_t, const std::vector<int64_t>&)>& onCollected,
                         base::Task<void> previous,
                         [[maybe_unused]] std::shared_ptr<void> running) {  // held to its end
    co_await detail::ResumeOnWorker{};
    if (previous.Valid())
        (void)co_await previous.Settled();
    auto call =
        co_await coins.Request("collectReferrals", platform::FunctionData{}, /*changes=*/true).Settled();
    if (!call.IsCompleted()) {
        detail::logError(fmt::format("Referral collection failed: {0}",
                                     call.IsCanceled() ? std::string("canceled") : call.Error()));
        co_return;
    }
    // The balance and the referral earnings came with the reply's wallet.
    const nlohmann::json& reply = call.Result();
    const int64_t collected = reply.value("collected", int64_t{0});
    if (collected <= 0)
        co_return;
    std::vector<int64_t> entries;
    if (const auto it = reply.find("entries"); it != reply.end() && it->is_array())
        for (const auto& id : *it)
            if (id.is_number_integer())
                entries.push_back(id.get<int64_t>());
    // Handed to the main thread, after this reply's wallet: the next frame announces everything
    // collected since the last announcement, and the books' news will not name these shares again.
    base::mainQueue().Post([&onCollected, collected, entries = std::move(entries)] {
        if (onCollected)
            onCollected(collected, entries);
    });
}

}  // namespace

base::Task<bool> RealTimeDatabase::AddCoinsToReferrerInDatabase() {
    // The server knows the referrer, whichever device the code was entered on, and whether the
    // share qualifies (balance, ads watched); with no referrer it answers handedOver false.
    const nlohmann::json reply =
        co_await _coins.Request("handOverReferral", platform::FunctionData{}, /*changes=*/true);
    if (!reply.value("handedOver", false))
        co_return false;
    // The server keeps what the share is computed from; the record's copy starts over as well.
    _player.earnedForReferrer = 0;
    _saves.SaveUserData();
    co_return true;
}

void RealTimeDatabase::GetRefBonus() {
    std::lock_guard lock(_collectionMutex);
    _lastCollection = collect(_coins, onSharesCollected, _lastCollection, holdRunning());
}

base::Task<void> RealTimeDatabase::LastRefBonusCollection() {
    std::lock_guard lock(_collectionMutex);
    return _lastCollection;
}

}  // namespace app::repositories
