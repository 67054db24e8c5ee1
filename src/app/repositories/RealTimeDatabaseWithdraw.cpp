// Granted cashouts, stored under "Withdraw".
#include <fmt/format.h>

#include "app/models/PlayerState.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/repositories/RealTimeDatabaseDetail.h"

namespace app::repositories {

namespace {

// `running` counts the write from its start (before the coroutine first suspends) to its end.
base::Task<void> storeWithdraw(std::string json, [[maybe_unused]] std::shared_ptr<void> running) {
    co_await detail::ResumeOnWorker{};
    auto& database = detail::database();
    auto key = co_await database.NewKey("Withdraw").Settled();
    if (!key.IsCompleted()) {
        detail::logError(
            fmt::format("Storing a cashout failed: no new key under Withdraw: {0}", key.Error()));
        co_return;
    }
    auto written = co_await database.SetRawJson("Withdraw/" + key.Result(), json).Settled();
    if (!written.IsCompleted())
        detail::logError(
            fmt::format("Storing a cashout under Withdraw/{0} failed: {1}", key.Result(), written.Error()));
}

}  // namespace

void RealTimeDatabase::SaveWithdrawRequestToDatabase(const app::models::WithdrawInfo& info) {
    if (_player.flagged)
        return;
    (void)storeWithdraw(info.ToJson(), holdRunning());
}

}  // namespace app::repositories
