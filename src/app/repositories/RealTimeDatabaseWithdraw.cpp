// Granted cashouts, stored under "Withdraw".
#include <fmt/format.h>

#include "app/models/PlayerInfo.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/repositories/RealTimeDatabaseDetail.h"

#include <atomic>
#include <thread>

namespace Assets::Repositories {

namespace {

// Shared by all writes and polled by WaitForPendingWithdrawWrites; zero means that none is under
// way.
std::atomic<int> withdrawWritesRunning{0};

// Counts a write from its start (before the coroutine first suspends) to its end.
struct RunningWrite {
    RunningWrite() { withdrawWritesRunning.fetch_add(1); }
    ~RunningWrite() { withdrawWritesRunning.fetch_sub(1); }
    RunningWrite(const RunningWrite&) = delete;
    RunningWrite& operator=(const RunningWrite&) = delete;
};

// Takes the JSON by value, so the text lives in the coroutine frame across the suspensions.
// Failures are logged and end the write; nothing is retried.
base::Task<void> storeWithdraw(std::string json) {
    // Lives as long as the body, so the early return and the normal end both count down.
    const RunningWrite running;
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

// Blocks the calling thread, looking every 2 ms. The count is read before the clock, so with
// nothing pending even a zero timeout gives true; false means that writes were still running when
// the time ran out.
bool RealTimeDatabase::WaitForPendingWithdrawWrites(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (withdrawWritesRunning.load() > 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The record becomes JSON text before this returns, so the running write no longer needs the
// caller's info.
void RealTimeDatabase::SaveWithdrawRequestToDatabase(const Assets::Models::WithdrawInfo& info) {
    if (Assets::Models::PlayerInfo::C)
        return;
    (void)storeWithdraw(info.ToJson());
}

}  // namespace Assets::Repositories
