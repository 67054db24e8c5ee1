#include "backend/http/ServerState.h"

#include <stdexcept>
#include <string>
#include <unordered_map>

#include <boost/asio/post.hpp>

#include "backend/metrics/Registry.h"

namespace backend::http {

void Inbox::deliver(std::function<void()> work) {
    bool first = false;
    {
        std::lock_guard lock(_mutex);
        first = _work.empty();
        _work.push_back(std::move(work));
    }
    if (first)
        boost::asio::post(_context, [this] { drain(); });
}

void Inbox::drain() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(_mutex);
        work.swap(_work);
    }
    for (auto& w : work)
        w();
}

Inbox& ServerState::inboxOf(const boost::asio::any_io_executor& executor) {
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    for (auto& inbox : inboxes) {
        if (&static_cast<boost::asio::execution_context&>(inbox->context()) == &context)
            return *inbox;
    }
    throw std::logic_error("http: a connection on an I/O thread the server does not know");
}

namespace {

metrics::Registry& registry() {
    return metrics::Registry::global();
}

metrics::Gauge& openConnections() {
    static metrics::Gauge& gauge =
        registry().gauge("rewards_http_open_connections", "Open HTTP connections.");
    return gauge;
}

}  // namespace

ConnectionList::Entry ConnectionList::add(std::shared_ptr<ConnectionHandle> handle) {
    std::lock_guard lock(_mutex);
    return _handles.insert(_handles.end(), std::move(handle));
}

void ConnectionList::remove(Entry entry) {
    std::lock_guard lock(_mutex);
    _handles.erase(entry);
}

void ConnectionList::closeIdle() {
    std::lock_guard lock(_mutex);
    for (const auto& handle : _handles) {
        boost::asio::post(handle->executor, [handle] {
            if (handle->stream && handle->idle)
                handle->stream->cancel();
        });
    }
}

void countConnectionOpened() {
    openConnections().add(1);
}

void countConnectionClosed() {
    openConnections().add(-1);
}

void countConnectionRefused() {
    static metrics::Counter& refused = registry().counter(
        "rewards_http_connections_refused_total", "Connections answered 503 because too many were open.");
    refused.add();
}

void countRequest(std::string_view prefix, std::string_view route, int status, double seconds) {
    // Metrics live as long as the process, so each thread keeps what it looked up.
    thread_local std::unordered_map<std::string, metrics::Counter*> counters;
    thread_local std::unordered_map<std::string, metrics::Histogram*> latencies;
    std::string label = route.empty() ? std::string("unmatched") : std::string(route);
    std::string key = std::string(prefix) + ' ' + label + ' ' + std::to_string(status);
    auto counter = counters.find(key);
    if (counter == counters.end()) {
        auto& c = registry().counter(std::string(prefix) + "_requests_total", "HTTP requests by route and status.",
                                     {{"route", label}, {"status", std::to_string(status)}});
        counter = counters.emplace(std::move(key), &c).first;
    }
    counter->second->add();
    std::string latencyKey = std::string(prefix) + ' ' + label;
    auto latency = latencies.find(latencyKey);
    if (latency == latencies.end()) {
        auto& h = registry().histogram(std::string(prefix) + "_request_seconds", "HTTP request time by route.",
                                       metrics::latencyBuckets(), {{"route", label}});
        latency = latencies.emplace(std::move(latencyKey), &h).first;
    }
    latency->second->observe(seconds);
}

}  // namespace backend::http
