/*
 * Runs backend requests on a worker pool and hands each Outcome to a callback on the worker's
 * thread. A queued job borrows an idle client or makes one, performs the request, gives the client
 * back and then calls back. One mutex guards the idle and busy lists and the stop flag, and is not
 * held while a request runs. Destruction sets the flag, stops busy clients until none is left, and
 * then joins the pool, whose remaining jobs get no client and end canceled.
 */
#include "adapters/http/HttpTransport.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "base/TsanSuppressions.h"

#if defined(REWARDS_THREAD_SANITIZER)
// Weak, so that another definition in the same program takes precedence instead of clashing at
// link time.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return base::kTsanSuppressions;
}
#endif

namespace adapters::http {

namespace {

void ignoreBrokenPipes() {
    // A server that hangs up while a request is being written must fail that write, not end the
    // process; the library does not ask the kernel to spare the signal.
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// The server's refusal: {"error": {"status": "<kind>", "message": "..."}} and, for a wait, a
// Retry-After of whole seconds.
Outcome refusal(const httplib::Response& res) {
    Outcome out;
    out.kind = Outcome::Kind::Faulted;
    out.status = res.status;
    std::string statusName;
    // Parsing without exceptions yields a discarded value for a bad body. That is not an object,
    // so the outcome falls back to the message built from the HTTP status.
    auto body = nlohmann::json::parse(res.body, nullptr, false);
    if (body.is_object()) {
        auto error = body.find("error");
        if (error != body.end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string())
                out.error = message->get<std::string>();
            auto status = error->find("status");
            if (status != error->end() && status->is_string())
                statusName = status->get<std::string>();
        }
    }
    if (out.error.empty())
        out.error = fmt::format("the backend answered HTTP {}", res.status);
    out.failure = platform::FailureKindFor(statusName, res.status);
    if (res.has_header("Retry-After")) {
        const std::string wait = res.get_header_value("Retry-After");
        int seconds = 0;
        // The whole header must be a positive number: "120" waits 120 seconds and "7200" is capped
        // at 3600, while "2s", a date or an overflowing number leaves the wait at zero.
        auto [end, ec] = std::from_chars(wait.data(), wait.data() + wait.size(), seconds);
        if (ec == std::errc() && end == wait.data() + wait.size() && seconds > 0)
            out.retryAfter = std::chrono::seconds(std::min(seconds, 3600));
    }
    return out;
}

}  // namespace

HttpTransport::HttpTransport(HttpClientOptions options) : _options(std::move(options)) {
    ignoreBrokenPipes();
    _pool = std::make_unique<base::WorkerPool>(static_cast<std::size_t>(std::max(1, _options.ioThreads)));
}

HttpTransport::~HttpTransport() {
    // A stop only breaks a request whose connection is open, so repeat it until every request in
    // flight has come back (each then ends canceled).
    for (;;) {
        {
            std::lock_guard lock(_mutex);
            // Set under the lock that acquire() takes, so no client can become busy after this and
            // the busy list only shrinks.
            _stopping = true;
            if (_busy.empty())
                break;
            for (auto* client : _busy)
                client->stop();
        }
        // Sleeping outside the lock lets workers enter release() and empty the busy list.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    _pool.reset();  // runs what is queued (each ends canceled) and joins
}

std::unique_ptr<httplib::Client> HttpTransport::acquire() {
    std::unique_ptr<httplib::Client> client;
    std::lock_guard lock(_mutex);
    if (_stopping)
        return nullptr;
    if (!_idle.empty()) {
        client = std::move(_idle.back());
        _idle.pop_back();
    } else {
        client = std::make_unique<httplib::Client>(_options.baseUrl);
        // Both limits are at least 1 ms, and connecting never gets longer than the request limit:
        // a request limit of 3000 with a connect limit of 5000 connects within 3000.
        auto timeout = std::max(std::chrono::milliseconds(1), _options.requestTimeout);
        client->set_connection_timeout(
            std::min(timeout, std::max(std::chrono::milliseconds(1), _options.connectTimeout)));
        client->set_read_timeout(timeout);
        client->set_write_timeout(timeout);
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);
        if (!_options.caCertFile.empty())
            client->set_ca_cert_path(_options.caCertFile.string());
        client->enable_server_certificate_verification(true);
    }
    // The job owns the client; this raw pointer is only for the destructor to stop it, and
    // release() must remove it before the client is destroyed.
    _busy.push_back(client.get());
    return client;
}

void HttpTransport::release(std::unique_ptr<httplib::Client> client) {
    std::lock_guard lock(_mutex);
    _busy.erase(std::remove(_busy.begin(), _busy.end(), client.get()), _busy.end());
    // Once stopping, the client is not kept and is destroyed with the parameter, closing its
    // connection.
    if (!_stopping)
        _idle.push_back(std::move(client));
}

void HttpTransport::send(std::string path, std::optional<nlohmann::json> body, std::string token,
                         std::function<void(Outcome)> done) {
    // The job can hold a plain this because the destructor joins the pool before the other members
    // go away.
    _pool->Post([this, path = std::move(path), body = std::move(body), token = std::move(token),
                 done = std::move(done)] {
        auto client = acquire();
        if (!client) {
            done(Outcome{Outcome::Kind::Canceled, {}, {}});
            return;
        }
        Outcome outcome = perform(*client, path, body, token);
        // Releasing first lets a request sent from the callback reuse this connection.
        release(std::move(client));
        done(std::move(outcome));
    });
}

Outcome HttpTransport::perform(httplib::Client& client, const std::string& path,
                               const std::optional<nlohmann::json>& body, const std::string& token) {
    httplib::Headers headers{{"Accept", "application/json"}};
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    // Invalid UTF-8 in the body is replaced, since the default handler would throw here and skip
    // both release() and the callback.
    auto result = body ? client.Post(path, headers,
                                     body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                     "application/json")
                       : client.Get(path, headers);
    if (!result) {
        // Timeouts and broken connections end canceled; other errors, such as a refused
        // connection, are faults that keep the default kind, Unreachable.
        switch (result.error()) {
            case httplib::Error::Read:
            case httplib::Error::Write:
            case httplib::Error::ConnectionTimeout:
            case httplib::Error::Canceled:
                return {Outcome::Kind::Canceled, {}, {}};
            default:
                return {Outcome::Kind::Faulted, {},
                        fmt::format("cannot reach the backend at {}: {}", _options.baseUrl,
                                    httplib::to_string(result.error()))};
        }
    }
    if (result->status < 200 || result->status >= 300)
        return refusal(*result);
    auto parsed = nlohmann::json::parse(result->body, nullptr, false);
    // A server did answer, so the kind is set to Internal in place of that default. An empty 2xx
    // body fails here as well, while a literal null is valid JSON and passes.
    if (parsed.is_discarded())
        return {Outcome::Kind::Faulted, {}, "the backend answered something that is not JSON",
                platform::FailureKind::Internal, result->status};
    return {Outcome::Kind::Answered, std::move(parsed), {}};
}

}  // namespace adapters::http
