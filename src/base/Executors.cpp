#include "base/Executors.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/TsanSuppressions.h"

// Every program with worker threads has this file, so the list applies to each (the hook is weak:
// one copy is taken where several files define it).
#if defined(REWARDS_THREAD_SANITIZER)
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return base::kTsanSuppressions;
}
#endif

namespace base {

namespace {
thread_local bool tlsIsWorker = false;
// A default id equals no running thread's, so isMainThread() is false everywhere until
// bindMainThread() runs.
std::atomic<std::thread::id> boundMainThread{};
}  // namespace

void MainQueue::Post(std::function<void()> fn) {
    std::lock_guard lock(_mutex);
    _queue.push_back(std::move(fn));
}

std::size_t MainQueue::Drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(_mutex);
        batch.swap(_queue);
    }
    for (auto& fn : batch)
        fn();
    return batch.size();
}

std::size_t MainQueue::Pending() const {
    std::lock_guard lock(_mutex);
    return _queue.size();
}

void MainQueue::Clear() {
    // Declared before the lock, so it is destroyed after the unlock: a closure whose destructor
    // posts here cannot deadlock.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(_mutex);
    dropped.swap(_queue);
}

WorkerPool::WorkerPool(std::size_t threadCount) {
    threadCount = std::max<std::size_t>(1, threadCount);
    _threads.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i)
        _threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(_mutex);
        // Set under the mutex, or a worker between testing the predicate and going to sleep could
        // miss the wake-up.
        _stopping = true;
    }
    _wake.notify_all();
    for (auto& t : _threads)
        t.join();
}

void WorkerPool::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(std::move(fn));
    }
    _wake.notify_one();
}

bool WorkerPool::IsWorkerThread() {
    return tlsIsWorker;
}

void WorkerPool::run() {
    tlsIsWorker = true;
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            // Finish queued work before stopping so no completion is silently lost.
            if (_queue.empty())
                return;
            fn = std::move(_queue.front());
            _queue.pop_front();
        }
        fn();
    }
}

MainQueue& mainQueue() {
    static MainQueue queue;
    return queue;
}

// hardware_concurrency() may report 0, which the clamp turns into 2 threads; 16 become 8.
WorkerPool& workerPool() {
    // Sized to the machine but bounded: workers mostly wait on the network or the disk.
    static WorkerPool pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
    return pool;
}

void bindMainThread() {
    boundMainThread.store(std::this_thread::get_id());
}

bool isMainThread() {
    return boundMainThread.load() == std::this_thread::get_id();
}

void assertMainThread(const char* operation) {
#ifndef NDEBUG
    if (!isMainThread()) {
        std::fprintf(stderr,
                     "%s must run on the main thread; post it to base::mainQueue() from a worker instead\n",
                     operation);
        std::abort();
    }
#else
    (void)operation;
#endif
}

}  // namespace base
