// The real HTTP backend client with a recorder between it and the app: every request is timed, and
// the referral coins the server reports are written down for the books: each share this player
// handed over (a "handOverReferral" reply that did) and each collection ("collectReferrals").
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/http/HttpBackendApp.h"
#include "platform/Backend.h"

namespace players {

struct Latencies {
    std::map<std::string, std::vector<double>> millis;  // operation -> one sample per call
    std::map<std::string, int> failures;                // operation -> calls that did not complete
    void add(const std::string& op, std::chrono::steady_clock::duration d, bool ok);
};

struct Coins {
    std::string op;  // the call's operation id
    std::int64_t value = 0;
};

class RecordingBackend final : public platform::BackendApp {
  public:
    explicit RecordingBackend(adapters::HttpClientOptions options);
    ~RecordingBackend() override;

    base::Task<platform::DependencyStatus> CheckDependencies() override;
    platform::Auth& DefaultAuth() override;
    platform::Database& DefaultDatabase() override;
    platform::Functions& DefaultFunctions() override;

    Latencies latencies() const;
    std::vector<Coins> handedOver() const;
    std::vector<Coins> collected() const;
    // Requests sent and not yet ended.
    int inFlight() const { return _inFlight; }

    // Used by the wrappers.
    template <class T>
    base::Task<T> timed(const std::string& op, base::Task<T> task);
    void replied(const std::string& name, const platform::FunctionData& data,
                 const platform::FunctionData& reply);

  private:
    class Auth;
    class Database;
    class Functions;

    adapters::HttpBackendApp _inner;
    std::unique_ptr<Auth> _auth;
    std::unique_ptr<Database> _database;
    std::unique_ptr<Functions> _functions;

    mutable std::mutex _mutex;
    Latencies _latencies;
    std::vector<Coins> _handedOver, _collected;
    std::atomic<int> _inFlight{0};
};

template <class T>
base::Task<T> RecordingBackend::timed(const std::string& op, base::Task<T> task) {
    auto start = std::chrono::steady_clock::now();
    ++_inFlight;
    base::Completion<T> done;
    auto out = done.GetTask();
    task.OnEnded([this, op, start, done](const base::Task<T>& t) {
        {
            std::lock_guard lock(_mutex);
            _latencies.add(op, std::chrono::steady_clock::now() - start, t.IsCompleted());
        }
        if (t.IsCompleted()) {
            if constexpr (std::is_void_v<T>)
                done.SetResult();
            else
                done.SetResult(t.Result());
        } else if (t.IsCanceled()) {
            done.SetCanceled();
        } else {
            done.SetError(t.Error());
        }
        --_inFlight;
    });
    return out;
}

}  // namespace players
