// The real HTTP backend client with a recorder between it and the app: every request is timed, and
// the referral coins that pass through it are written down for the books: each contribution this
// player handed over (a write under another player's code) and each one it collected (a deletion
// under its own code, with the value its last read of that node showed).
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
    std::string path;  // Codes/<code>/<key>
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

    // The player's own code, so that collections can be told from hand-overs.
    void setOwnCode(const std::string& code);

    Latencies latencies() const;
    std::vector<Coins> handedOver() const;
    std::vector<Coins> collected() const;
    // Requests sent and not yet ended.
    int inFlight() const { return _inFlight; }

    // Used by the wrappers.
    template <class T>
    base::Task<T> timed(const std::string& op, base::Task<T> task);
    void readDone(const std::string& path, const platform::Snapshot& snapshot);
    void writeDone(const std::string& path, const platform::DbValue& value);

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
    std::string _ownCode;
    std::map<std::string, std::map<std::string, std::string>> _lastRead;  // node -> key -> value text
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
