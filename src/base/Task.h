// Task<T>: the waitable every asynchronous operation returns. It ends completed (with a value),
// canceled, or faulted with a message text. Completion<T> is the producer side.
//
//  - task.ContinueWith(fn) runs fn(task) on a worker thread once the task ends, and returns a task
//    that ends with fn's result, faulted when fn throws, canceled when fn throws TaskCanceled.
//  - co_await task inside a coroutine returning Task<U> resumes on the main thread when the coroutine
//    was running there, otherwise on a worker. A canceled task throws TaskCanceled at the co_await,
//    a faulted one TaskFaulted; co_await task.Settled() never throws and yields the ended task.
//  - task.Wait() blocks a worker thread; the main thread must never block (it drains the main queue).
//  - A fault may carry a typed exception derived from TaskFaulted (SetFault, or one thrown inside a
//    continuation or coroutine): Fault() gives it back, and co_await rethrows it as it was, so what
//    kind of failure it was survives every hop to the code that decides what to do.
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/Executors.h"

namespace base {

enum class TaskStatus { Pending, Completed, Canceled, Faulted };

// Thrown inside a continuation or coroutine to end its task canceled.
struct TaskCanceled : std::exception {
    const char* what() const noexcept override { return "the operation was canceled"; }
};

// Thrown when the value of a faulted task is asked for; carries the fault's message text.
struct TaskFaulted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <class T>
class Task;
template <class T>
class Completion;

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct TaskState {
    mutable std::mutex mutex;
    std::condition_variable ended;
    TaskStatus status = TaskStatus::Pending;
    std::optional<Stored<T>> value;
    std::string error;
    std::exception_ptr fault;  // a typed TaskFaulted, when the producer gave one
    std::vector<std::function<void()>> onEnd;

    // Ends the task once; later calls are ignored. Callbacks run on the ending thread, outside the lock.
    template <class Fill>
    bool finish(TaskStatus newStatus, Fill&& fill) {
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(mutex);
            if (status != TaskStatus::Pending)
                return false;
            fill(*this);
            status = newStatus;
            callbacks.swap(onEnd);
        }
        ended.notify_all();
        for (auto& cb : callbacks)
            cb();
        return true;
    }

    // Runs cb when the task ends; at once, on this thread, when it already has.
    void whenEnded(std::function<void()> cb) {
        {
            std::lock_guard lock(mutex);
            if (status == TaskStatus::Pending) {
                onEnd.push_back(std::move(cb));
                return;
            }
        }
        cb();
    }
};

// Cancels the task when the last Completion for it goes away unset, so nobody waits forever.
template <class T>
struct ProducerToken {
    std::shared_ptr<TaskState<T>> state;
    explicit ProducerToken(std::shared_ptr<TaskState<T>> s) : state(std::move(s)) {}
    ~ProducerToken() {
        state->finish(TaskStatus::Canceled, [](auto&) {});
    }
};

template <class R>
struct IsTask : std::false_type {};
template <class U>
struct IsTask<Task<U>> : std::true_type {};

}  // namespace detail

template <class T>
class Completion {
  public:
    Completion()
        : _token(std::make_shared<detail::ProducerToken<T>>(std::make_shared<detail::TaskState<T>>())) {}

    Task<T> GetTask() const { return Task<T>(_token->state); }

    template <class U = T>
    requires(!std::is_void_v<U>) bool SetResult(U value) const {
        return _token->state->finish(TaskStatus::Completed,
                                     [&](auto& s) { s.value.emplace(std::move(value)); });
    }
    template <class U = T>
    requires std::is_void_v<U>
    bool SetResult() const {
        return _token->state->finish(TaskStatus::Completed, [](auto& s) { s.value.emplace(); });
    }
    bool SetCanceled() const {
        return _token->state->finish(TaskStatus::Canceled, [](auto&) {});
    }
    bool SetError(std::string message) const {
        return _token->state->finish(TaskStatus::Faulted, [&](auto& s) { s.error = std::move(message); });
    }
    // Faults with a typed failure; its what() is the message text.
    template <class E>
    requires std::is_base_of_v<TaskFaulted, E>
    bool SetFault(const E& failure) const {
        return SetFaultPtr(std::make_exception_ptr(failure), failure.what());
    }
    bool SetFaultPtr(std::exception_ptr failure, std::string message) const {
        return _token->state->finish(TaskStatus::Faulted, [&](auto& s) {
            s.error = std::move(message);
            s.fault = std::move(failure);
        });
    }

  private:
    std::shared_ptr<detail::ProducerToken<T>> _token;
};

template <class T = void>
class [[nodiscard]] Task {
  public:
    using ValueType = T;

    Task() = default;  // an empty task; Valid() is false
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : _state(std::move(state)) {}

    static Task FromResult(detail::Stored<T> value = {}) {
        Completion<T> c;
        if constexpr (std::is_void_v<T>) {
            c.SetResult();
        } else {
            c.SetResult(std::move(value));
        }
        return c.GetTask();
    }
    static Task FromError(std::string message) {
        Completion<T> c;
        c.SetError(std::move(message));
        return c.GetTask();
    }
    static Task FromCanceled() {
        Completion<T> c;
        c.SetCanceled();
        return c.GetTask();
    }

    bool Valid() const { return _state != nullptr; }

    TaskStatus Status() const {
        std::lock_guard lock(_state->mutex);
        return _state->status;
    }
    bool IsDone() const { return Status() != TaskStatus::Pending; }
    bool IsCompleted() const { return Status() == TaskStatus::Completed; }
    bool IsCanceled() const { return Status() == TaskStatus::Canceled; }
    bool IsFaulted() const { return Status() == TaskStatus::Faulted; }

    // The fault's message text; empty unless faulted.
    std::string Error() const {
        std::lock_guard lock(_state->mutex);
        return _state->error;
    }

    // The typed failure of a faulted task, when it carries one; null otherwise.
    std::exception_ptr Fault() const {
        std::lock_guard lock(_state->mutex);
        return _state->fault;
    }

    // The value of a completed task; throws TaskCanceled / TaskFaulted otherwise (the typed failure
    // itself when it carries one).
    template <class U = T>
    requires(!std::is_void_v<U>) const U& Result() const {
        std::lock_guard lock(_state->mutex);
        return checkedValue();
    }
    void RethrowIfNotCompleted() const {
        std::lock_guard lock(_state->mutex);
        (void)checkedValue();
    }

    // Blocks until the task ends. Only for worker threads (and other non-main threads).
    TaskStatus Wait() const {
        assert(!isMainThread() && "Task::Wait() on the main thread would stop the frame loop");
        std::unique_lock lock(_state->mutex);
        _state->ended.wait(lock, [&] { return _state->status != TaskStatus::Pending; });
        return _state->status;
    }
    // Waits at most `timeout`; returns the status then (Pending when it has not ended).
    TaskStatus WaitFor(std::chrono::milliseconds timeout) const {
        assert(!isMainThread() && "Task::WaitFor() on the main thread would stop the frame loop");
        std::unique_lock lock(_state->mutex);
        _state->ended.wait_for(lock, timeout, [&] { return _state->status != TaskStatus::Pending; });
        return _state->status;
    }

    // Runs fn(endedTask) on a worker thread once this task ends.
    template <class Fn>
    auto ContinueWith(Fn fn) const -> Task<std::invoke_result_t<Fn&, const Task<T>&>> {
        using R = std::invoke_result_t<Fn&, const Task<T>&>;
        static_assert(!detail::IsTask<R>::value,
                      "ContinueWith does not unwrap nested tasks; write the chain as a coroutine");
        Completion<R> next;
        Task<T> self = *this;
        _state->whenEnded([self, next, fn = std::move(fn)]() mutable {
            workerPool().Post(
                [self, next, fn = std::move(fn)]() mutable { runContinuation(self, next, fn); });
        });
        return next.GetTask();
    }

    // Runs cb(endedTask) right where the task ends (or at once, when it has): for adapters that hop on
    // to an executor of their own. Keep cb short.
    void OnEnded(std::function<void(const Task<T>&)> cb) const {
        Task<T> self = *this;
        _state->whenEnded([self, cb = std::move(cb)] { cb(self); });
    }

    // --- coroutine support -------------------------------------------------------------------

    struct AwaitBase {
        Task<T> task;
        bool await_ready() const { return task.IsDone(); }
        void await_suspend(std::coroutine_handle<> h) const {
            const bool resumeOnMain = isMainThread();
            task._state->whenEnded([h, resumeOnMain] {
                if (resumeOnMain) {
                    mainQueue().Post([h] { h.resume(); });
                } else {
                    workerPool().Post([h] { h.resume(); });
                }
            });
        }
    };
    struct Awaiter : AwaitBase {
        auto await_resume() const {
            if constexpr (std::is_void_v<T>) {
                this->task.RethrowIfNotCompleted();
            } else {
                return T(this->task.Result());
            }
        }
    };
    struct SettledAwaiter : AwaitBase {
        Task<T> await_resume() const { return this->task; }
    };

    Awaiter operator co_await() const { return Awaiter{{*this}}; }
    SettledAwaiter Settled() const { return SettledAwaiter{{*this}}; }

    struct PromiseBase {
        Completion<T> completion;
        Task<T> get_return_object() { return completion.GetTask(); }
        // Eager start: the body runs on the caller's thread up to its first suspension.
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void unhandled_exception() {
            try {
                throw;
            } catch (const TaskCanceled&) {
                completion.SetCanceled();
            } catch (const TaskFaulted& e) {
                completion.SetFaultPtr(std::current_exception(), e.what());
            } catch (const std::exception& e) {
                completion.SetError(e.what());
            } catch (...) {
                completion.SetError("unknown error");
            }
        }
    };
    struct ValuePromise : PromiseBase {
        void return_value(detail::Stored<T> v) { this->completion.SetResult(std::move(v)); }
    };
    struct VoidPromise : PromiseBase {
        void return_void() { this->completion.SetResult(); }
    };
    using promise_type = std::conditional_t<std::is_void_v<T>, VoidPromise, ValuePromise>;

  private:
    const detail::Stored<T>& checkedValue() const {
        switch (_state->status) {
            case TaskStatus::Completed:
                return *_state->value;
            case TaskStatus::Canceled:
                throw TaskCanceled();
            case TaskStatus::Faulted:
                if (_state->fault)
                    std::rethrow_exception(_state->fault);
                throw TaskFaulted(_state->error);
            case TaskStatus::Pending:
                break;
        }
        throw std::logic_error("the task has not ended yet");
    }

    template <class R, class Fn>
    static void runContinuation(const Task<T>& self, const Completion<R>& next, Fn& fn) {
        try {
            if constexpr (std::is_void_v<R>) {
                fn(self);
                next.SetResult();
            } else {
                next.SetResult(fn(self));
            }
        } catch (const TaskCanceled&) {
            next.SetCanceled();
        } catch (const TaskFaulted& e) {
            next.SetFaultPtr(std::current_exception(), e.what());
        } catch (const std::exception& e) {
            next.SetError(e.what());
        } catch (...) {
            next.SetError("unknown error");
        }
    }

    template <class U>
    friend class Task;

    std::shared_ptr<detail::TaskState<T>> _state;
};

}  // namespace base
