// JSON requests to the backend on a small pool of worker threads, each with its own keep-alive
// connection. Every request ends in one of three ways: a 2xx answer's JSON body; faulted with the
// server's error (a platform::BackendFailure: its kind, status and message; Unreachable with a
// transport message when the server cannot be reached); canceled
// when it timed out or was aborted (the connection broke mid-answer, or the transport went away).
// Internal to the adapters.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "adapters/http/HttpClientOptions.h"
#include "base/Executors.h"
#include "base/Task.h"
#include "platform/Backend.h"

namespace httplib {
class Client;
}

namespace adapters::http {

struct Outcome {
    enum class Kind { Answered, Canceled, Faulted };
    Kind kind = Kind::Faulted;
    nlohmann::json body;  // Answered
    std::string error;    // Faulted
    // Faulted: the kind of the server's refusal (Unreachable when no server answered), its status
    // and the wait its Retry-After names.
    platform::FailureKind failure = platform::FailureKind::Unreachable;
    int status = 0;
    std::chrono::milliseconds retryAfter{0};

    platform::BackendFailure Failure() const { return {failure, status, error, retryAfter}; }
};

class HttpTransport {
  public:
    explicit HttpTransport(HttpClientOptions options);
    // Aborts the requests in flight; they and the queued ones end canceled.
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    const HttpClientOptions& options() const { return _options; }

    // `done` runs on a transport thread. An empty `body` sends a GET.
    void send(std::string path, std::optional<nlohmann::json> body, std::string token,
              std::function<void(Outcome)> done);

    // A task that ends with convert(answer body); faulted when convert throws.
    template <class T, class Convert>
    base::Task<T> request(std::string path, std::optional<nlohmann::json> body, std::string token,
                          Convert convert) {
        base::Completion<T> completion;
        auto task = completion.GetTask();
        send(std::move(path), std::move(body), std::move(token),
             [completion, convert = std::move(convert)](Outcome outcome) mutable {
                 switch (outcome.kind) {
                     case Outcome::Kind::Canceled:
                         completion.SetCanceled();
                         return;
                     case Outcome::Kind::Faulted:
                         completion.SetFault(outcome.Failure());
                         return;
                     case Outcome::Kind::Answered:
                         break;
                 }
                 try {
                     if constexpr (std::is_void_v<T>) {
                         convert(outcome.body);
                         completion.SetResult();
                     } else {
                         completion.SetResult(convert(outcome.body));
                     }
                 } catch (const std::exception& e) {
                     completion.SetError(e.what());
                 }
             });
        return task;
    }

  private:
    std::unique_ptr<httplib::Client> acquire();
    void release(std::unique_ptr<httplib::Client> client);
    Outcome perform(httplib::Client& client, const std::string& path,
                    const std::optional<nlohmann::json>& body, const std::string& token);

    HttpClientOptions _options;
    std::mutex _mutex;
    bool _stopping = false;
    std::vector<std::unique_ptr<httplib::Client>> _idle;
    std::vector<httplib::Client*> _busy;
    std::unique_ptr<base::WorkerPool> _pool;  // last: its threads use the members above
};

// The server's answer text for a thrown conversion error.
struct BadAnswer : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace adapters::http
