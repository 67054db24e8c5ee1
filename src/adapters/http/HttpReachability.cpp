/*
 * One thread alternates a health request with an interruptible sleep, publishing each result
 * through an atomic and the end of the first probe through a condition variable.
 */
#include "adapters/http/HttpReachability.h"

#include <algorithm>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace adapters {

// The floor of 10 ms keeps a zero or negative interval from making the loop spin, and keeps the
// clamp in run() valid, whose lower bound is 1 ms.
HttpReachability::HttpReachability(HttpClientOptions options, std::chrono::milliseconds interval)
    : _options(std::move(options)), _interval(std::max(interval, std::chrono::milliseconds(10))) {
    _thread = std::thread([this] { run(); });
}

HttpReachability::~HttpReachability() {
    {
        std::lock_guard lock(_mutex);
        // Set under the mutex, so run() cannot test the flag, miss the notification and then sleep
        // a whole interval.
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
}

// True means that a probe has finished, not that the backend is up; false means the limit passed
// first.
bool HttpReachability::WaitForFirstProbe(std::chrono::milliseconds limit) {
    std::unique_lock lock(_mutex);
    _probedOnce.wait_for(lock, limit, [this] { return _probed; });
    return _probed;
}

void HttpReachability::run() {
    httplib::Client client(_options.baseUrl);
    // A probe never takes longer than the interval, so a stop waits at most that long.
    auto timeout = std::clamp(_options.requestTimeout, std::chrono::milliseconds(1), _interval);
    client.set_connection_timeout(
        std::min(timeout, std::max(std::chrono::milliseconds(1), _options.connectTimeout)));
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);
    client.set_keep_alive(true);
    if (!_options.caCertFile.empty())
        client.set_ca_cert_path(_options.caCertFile.string());
    for (;;) {
        auto result = client.Get("/health");
        bool up = false;
        if (result && result->status == 200) {
            auto body = nlohmann::json::parse(result->body, nullptr, false);
            up = body.is_object() && body.value("status", nlohmann::json()) == "ok";
        }
        // Stored before _probed is set, so a caller released from WaitForFirstProbe reads this
        // result and not the initial false.
        _reachable.store(up, std::memory_order_release);
        std::unique_lock lock(_mutex);
        if (!_probed) {
            _probed = true;
            _probedOnce.notify_all();
        }
        if (_wake.wait_for(lock, _interval, [this] { return _stopping; }))
            return;
    }
}

}  // namespace adapters
