/*
 * Checks base::Task, its producing side Completion, and the coroutine support, including which
 * thread a continuation or a resumed coroutine runs on. Typically a test takes a task from a
 * pending Completion, hangs a continuation or a coroutine on it, ends the Completion and pumps
 * until the derived task is done. Coroutines started on the main thread resume only through the
 * main queue, so waiting here means draining that queue. The queue is shared by the tests, so the
 * fixture empties it before each one.
 */
#include "base/Task.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using base::Completion;
using base::Task;
using base::TaskStatus;
using namespace std::chrono_literals;

// The test thread plays the main thread: it binds itself and drains the main queue while waiting.
class TaskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base::bindMainThread();
        // A job left over from an earlier test could refer to locals that no longer exist.
        base::mainQueue().Clear();
    }

    // Tests done() before the clock, so a condition that already holds succeeds without a drain.
    // Blocking the thread instead would hang a coroutine that has to resume here.
    template <class Pred>
    bool PumpUntil(Pred done, std::chrono::milliseconds deadline = 5s) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            base::mainQueue().Drain();
            std::this_thread::yield();
        }
        return true;
    }
};

TEST_F(TaskTest, ContinuationRunsOnWorkerAndCarriesTheValue) {
    Completion<int> c;
    std::atomic<bool> onWorker{false};
    auto next = c.GetTask().ContinueWith([&](const Task<int>& t) {
        onWorker = base::WorkerPool::IsWorkerThread() && !base::isMainThread();
        return t.Result() * 2;
    });
    c.SetResult(21);
    ASSERT_TRUE(PumpUntil([&] { return next.IsDone(); }));
    // Safe to read now: next is done only after the lambda has returned.
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(next.Result(), 42);
}

TEST_F(TaskTest, FaultAndCancelTravelThroughAChain) {
    struct Case {
        const char* name;
        // A lambda without captures converts to a plain function pointer, so each case can carry
        // its own way of ending the task.
        void (*end)(const Completion<int>&);
        TaskStatus expected;
        std::string error;
    };
    const Case cases[] = {
        {"fault", [](const Completion<int>& c) { c.SetError("disk on fire"); }, TaskStatus::Faulted,
         "disk on fire"},
        {"cancel", [](const Completion<int>& c) { c.SetCanceled(); }, TaskStatus::Canceled, ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Completion<int> c;
        // Each link rethrows what it found, as the app's "step N found step N-1 failed" chains do.
        auto step = [](const Task<int>& t) { return t.Result() + 1; };
        // The links are attached while the source is pending. Result() throws in each, so the +1
        // is not reached and the error text arrives unchanged after three hops.
        auto last = c.GetTask().ContinueWith(step).ContinueWith(step).ContinueWith(step);
        tc.end(c);
        ASSERT_TRUE(PumpUntil([&] { return last.IsDone(); }));
        EXPECT_EQ(last.Status(), tc.expected);
        EXPECT_EQ(last.Error(), tc.error);
    }
}

TEST_F(TaskTest, ThrowingContinuationFaultsAndTaskCanceledCancels) {
    // The body only throws, so without the explicit int the return type would be deduced as void.
    auto faulted = Task<int>::FromResult(1).ContinueWith(
        [](const Task<int>&) -> int { throw std::runtime_error("bad reply"); });
    auto canceled =
        Task<int>::FromResult(1).ContinueWith([](const Task<int>&) -> int { throw base::TaskCanceled(); });
    ASSERT_TRUE(PumpUntil([&] { return faulted.IsDone() && canceled.IsDone(); }));
    EXPECT_TRUE(faulted.IsFaulted());
    EXPECT_EQ(faulted.Error(), "bad reply");
    EXPECT_TRUE(canceled.IsCanceled());
}

TEST_F(TaskTest, ResultOfAFailedTaskThrows) {
    EXPECT_THROW((void)Task<int>::FromError("x").Result(), base::TaskFaulted);
    EXPECT_THROW((void)Task<int>::FromCanceled().Result(), base::TaskCanceled);
}

TEST_F(TaskTest, AbandonedCompletionCancelsInsteadOfHanging) {
    Task<int> t;
    {
        Completion<int> c;
        // t outlives the block, and the Completion's destructor ends it on the spot, so no pumping
        // follows.
        t = c.GetTask();
    }
    EXPECT_TRUE(t.IsCanceled());
}

TEST_F(TaskTest, FirstEndingWins) {
    Completion<int> c;
    // Each setter reports whether it was the one that ended the task; the refused ones leave the
    // value 1 in place.
    EXPECT_TRUE(c.SetResult(1));
    EXPECT_FALSE(c.SetError("late"));
    EXPECT_FALSE(c.SetCanceled());
    EXPECT_EQ(c.GetTask().Result(), 1);
}

// The input is taken by value so the coroutine frame keeps its own copy while suspended. The flag
// is a reference and must outlive the returned task.
Task<std::string> AwaitAndReportThread(Task<int> input, std::atomic<bool>& resumedOnMain) {
    const int v = co_await input;
    resumedOnMain = base::isMainThread();
    co_return std::to_string(v);
}

TEST_F(TaskTest, CoAwaitStartedOnMainResumesOnMain) {
    Completion<int> c;
    std::atomic<bool> resumedOnMain{false};
    auto t = AwaitAndReportThread(c.GetTask(), resumedOnMain);
    // Complete from a worker: the coroutine must still come back to the main thread.
    std::thread([c] { c.SetResult(7); }).join();
    // The join means the source has already ended, and nothing has drained the queue since, so
    // this check cannot race.
    EXPECT_FALSE(t.IsDone()) << "resumption waits for the main queue";
    ASSERT_TRUE(PumpUntil([&] { return t.IsDone(); }));
    EXPECT_TRUE(resumedOnMain);
    EXPECT_EQ(t.Result(), "7");
}

TEST_F(TaskTest, CoAwaitStartedOnWorkerResumesOnWorker) {
    Completion<int> c;
    // Starts as true, so the final false proves the coroutine wrote it.
    std::atomic<bool> resumedOnMain{true};
    Completion<Task<std::string>> started;
    base::workerPool().Post([&] { started.SetResult(AwaitAndReportThread(c.GetTask(), resumedOnMain)); });
    // Waiting here ensures the coroutine is already suspended on the pending input. It is then
    // completed from the main thread and must still resume on a worker.
    ASSERT_TRUE(PumpUntil([&] { return started.GetTask().IsDone(); }));
    c.SetResult(3);
    auto t = started.GetTask().Result();
    ASSERT_TRUE(PumpUntil([&] { return t.IsDone(); }));
    EXPECT_EQ(t.Status(), TaskStatus::Completed);
    EXPECT_FALSE(resumedOnMain);
    EXPECT_EQ(t.Result(), "3");
}

Task<int> AddOneAfter(Task<int> input) {
    co_return (co_await input) + 1;
}

Task<std::string> DescribeSettled(Task<int> input) {
    // Awaiting Settled() hands back the ended task instead of throwing, so Result() is asked for
    // last, once both failures are ruled out.
    auto ended = co_await input.Settled();
    if (ended.IsCanceled())
        co_return "canceled";
    if (ended.IsFaulted())
        co_return "faulted: " + ended.Error();
    co_return "value " + std::to_string(ended.Result());
}

TEST_F(TaskTest, CoAwaitPropagatesFailuresAndSettledInspectsThem) {
    auto faulted = AddOneAfter(Task<int>::FromError("no route"));
    auto canceled = AddOneAfter(Task<int>::FromCanceled());
    // No pumping is needed: awaiting a task that has already ended carries straight on.
    EXPECT_TRUE(faulted.IsFaulted());
    EXPECT_EQ(faulted.Error(), "no route");
    EXPECT_TRUE(canceled.IsCanceled());

    EXPECT_EQ(DescribeSettled(Task<int>::FromError("e")).Result(), "faulted: e");
    EXPECT_EQ(DescribeSettled(Task<int>::FromCanceled()).Result(), "canceled");
    EXPECT_EQ(DescribeSettled(Task<int>::FromResult(4)).Result(), "value 4");
}

TEST_F(TaskTest, VoidTasksChain) {
    Completion<void> c;
    std::atomic<int> ran{0};
    auto next = c.GetTask().ContinueWith([&](const Task<void>& t) {
        // A void task has no result to read, so this call is what passes on a failure; ran would
        // then stay 0.
        t.RethrowIfNotCompleted();
        ++ran;
    });
    c.SetResult();
    ASSERT_TRUE(PumpUntil([&] { return next.IsDone(); }));
    EXPECT_TRUE(next.IsCompleted());
    EXPECT_EQ(ran, 1);
}

TEST_F(TaskTest, MainQueueRunsOnlyWhatWasQueuedBeforeTheDrain) {
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        base::mainQueue().Post(again);
    };
    base::mainQueue().Post(again);
    // The job posts itself again while it runs. Drain must leave that new job pending, or this
    // call would never return.
    EXPECT_EQ(base::mainQueue().Drain(), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(base::mainQueue().Pending(), 1u);
    // The pending job refers to runs and again, which are about to go out of scope.
    base::mainQueue().Clear();
}

}  // namespace
