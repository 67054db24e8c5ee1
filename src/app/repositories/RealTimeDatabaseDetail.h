// Helpers shared by the repository's source files (not part of its interface).
#pragma once

#include <coroutine>
#include <string>
#include <string_view>

#include "base/Executors.h"
#include "platform/Backend.h"

namespace app::repositories::detail {

// co_await ResumeOnWorker{} moves a coroutine onto a worker thread (it stays when already on one), so
// every later co_await resumes on a worker too and nothing waits for the main thread.
struct ResumeOnWorker {
    bool await_ready() const noexcept { return base::WorkerPool::IsWorkerThread(); }
    void await_suspend(std::coroutine_handle<> h) const {
        base::workerPool().Post([h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

// co_await ResumeOnMain{} moves a coroutine onto the main thread (it stays when already there), where
// the app's state is read and written; every later co_await resumes there too.
struct ResumeOnMain {
    bool await_ready() const noexcept { return base::isMainThread(); }
    void await_suspend(std::coroutine_handle<> h) const {
        base::mainQueue().Post([h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

// The backend's default database instance.
platform::Database& database();

void logInfo(std::string_view line);
void logError(std::string_view line);

// Addresses compared without letter case, as accounts are.
bool sameAddress(std::string_view a, std::string_view b);

// Now in UTC by the pattern "dd/MM/yyyy HH:mm:ss".
std::string utcNowText();

}  // namespace app::repositories::detail
