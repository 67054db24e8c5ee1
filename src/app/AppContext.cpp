#include "app/AppContext.h"

#include <thread>

#include "app/shell/Notices.h"
#include "base/Executors.h"

namespace app {

AppContext::AppContext() {
    // A collection's sum reaches the player through the news, on the main thread.
    database.onSharesCollected = [this](int64_t coins, const std::vector<int64_t>& entries) {
        notices.SharesCollected(*this, coins, entries);
    };
}

AppContext::~AppContext() {
    (void)Settle(std::chrono::seconds(10));
}

std::shared_ptr<void> AppContext::HoldWork() {
    _work.fetch_add(1, std::memory_order_relaxed);
    return std::shared_ptr<void>(nullptr, [this](void*) { _work.fetch_sub(1, std::memory_order_release); });
}

bool AppContext::Settle(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    const bool main = base::isMainThread();
    for (;;) {
        // Work under way hands its last result to the main queue before it stops counting, so once
        // nothing counts, one drain that runs nothing means nothing is left.
        const bool idle = _work.load(std::memory_order_acquire) == 0 && !shell.checkRunning &&
                          database.PendingWork() == 0 && coins.PendingCalls() == 0 &&
                          saves.WaitForPendingSaves(std::chrono::milliseconds(0));
        const std::size_t ran = main ? base::mainQueue().Drain() : 0;
        if (idle && ran == 0)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace app
