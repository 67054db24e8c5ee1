// The two kinds of thread the app runs on: the main thread, which drains the MainQueue once per frame,
// and a fixed pool of worker threads that run completion handlers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

// Work posted from any thread, run on the main thread when the engine drains it.
class MainQueue {
  public:
    void Post(std::function<void()> fn);

    // Runs what was queued before the call (work posted meanwhile waits for the next drain, so a
    // closure that re-posts itself cannot stall a frame). Returns how many closures ran.
    std::size_t Drain();

    std::size_t Pending() const;

    // Drops queued work without running it; for tests that tear down between cases.
    void Clear();

  private:
    mutable std::mutex _mutex;
    std::deque<std::function<void()>> _queue;
};

// A fixed pool of worker threads.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t threadCount);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Post(std::function<void()> fn);
    std::size_t ThreadCount() const { return _threads.size(); }

    // True on a thread of any WorkerPool.
    static bool IsWorkerThread();

  private:
    void run();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _queue;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

// The process-wide executors that Task continuations and coroutines resume on.
MainQueue& mainQueue();
WorkerPool& workerPool();

// The main thread is the one that binds itself (the engine does, as does the test driver).
void bindMainThread();
bool isMainThread();

// Debug-build check for operations that only the main thread may perform.
void assertMainThread(const char* operation);

}  // namespace base
