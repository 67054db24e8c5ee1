// Synced<T>: state that the main thread and worker threads both touch.
// Numbers, Booleans, enums and other small trivially copyable values (DateTime) are lock-free
// atomics; `x += n` is one atomic read-modify-write. Text sits behind a mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

namespace base {

template <class T>
class Synced {
    static_assert(std::is_trivially_copyable_v<T>, "Synced<T> holds trivially copyable values or text");

  public:
    constexpr Synced() noexcept : _value(T{}) {}
    constexpr Synced(T v) noexcept
        : _value(v) {}  // NOLINT: plain assignment syntax like the fields it replaces
    Synced(const Synced&) = delete;
    Synced& operator=(const Synced&) = delete;

    T get(std::memory_order order = std::memory_order_seq_cst) const noexcept { return _value.load(order); }
    void set(T v, std::memory_order order = std::memory_order_seq_cst) noexcept { _value.store(v, order); }
    T exchange(T v) noexcept { return _value.exchange(v); }
    bool compareExchange(T& expected, T desired) noexcept {
        return _value.compare_exchange_strong(expected, desired);
    }

    operator T() const noexcept { return get(); }  // NOLINT: reads like the plain field
    Synced& operator=(T v) noexcept {
        set(v);
        return *this;
    }

    // Atomic read-modify-write; returns the new value.
    T operator+=(T delta) noexcept requires std::is_arithmetic_v<T> &&(!std::is_same_v<T, bool>) {
        if constexpr (std::is_integral_v<T>) {
            return static_cast<T>(_value.fetch_add(delta) + delta);
        } else {
            T expected = _value.load();
            while (!_value.compare_exchange_weak(expected, static_cast<T>(expected + delta))) {
            }
            return static_cast<T>(expected + delta);
        }
    }
    T operator-=(T delta) noexcept requires std::is_arithmetic_v<T> &&(!std::is_same_v<T, bool>) {
        return *this += static_cast<T>(-delta);
    }

  private:
    static_assert(std::atomic<T>::is_always_lock_free, "Synced<T> values must be lock-free atomics");
    std::atomic<T> _value;
};

// Text: absent and empty are the same, as every reader of such fields treats them.
template <>
class Synced<std::string> {
  public:
    Synced() = default;
    Synced(std::string v) : _value(std::move(v)) {}  // NOLINT
    Synced(const char* v) : _value(v) {}             // NOLINT
    Synced(const Synced&) = delete;
    Synced& operator=(const Synced&) = delete;

    std::string get() const {
        std::lock_guard lock(_mutex);
        return _value;
    }
    void set(std::string v) {
        std::lock_guard lock(_mutex);
        _value = std::move(v);
    }
    bool empty() const {
        std::lock_guard lock(_mutex);
        return _value.empty();
    }

    operator std::string() const { return get(); }  // NOLINT
    Synced& operator=(std::string v) {
        set(std::move(v));
        return *this;
    }
    Synced& operator=(const char* v) {
        set(v);
        return *this;
    }
    Synced& operator=(std::string_view v) {
        set(std::string(v));
        return *this;
    }

  private:
    mutable std::mutex _mutex;
    std::string _value;
};

}  // namespace base
