/*
 * Passes work from other threads to the I/O threads, tracks open connections for shutdown and
 * records the HTTP metrics. A closure given to an Inbox is queued, and the first of a burst has
 * the I/O context run a drain that takes the whole queue. ConnectionList guards its list with a
 * mutex, but a handle's `stream` and `idle` are read only in closures posted to that handle's
 * executor.
 */
#include "backend/http/ServerState.h"

#include <stdexcept>
#include <string>

#include <boost/asio/post.hpp>

#include "backend/metrics/Registry.h"
#include "backend/util/WakeBatch.h"

namespace backend::http {

void Inbox::deliver(std::function<void()> work) {
    bool first = false;
    {
        std::lock_guard lock(_mutex);
        // Read under the same lock as the push, so one delivery per burst schedules the drain:
        // three deliveries before it runs see empty, filled, filled, and only the first wakes the
        // thread.
        first = _work.empty();
        _work.push_back(std::move(work));
    }
    // Within a commit's answers, the I/O thread is woken once they have all been handed over.
    if (first)
        util::WakeBatch::wake(this, [](void* inbox) {
            auto* self = static_cast<Inbox*>(inbox);
            // The closure holds a raw pointer, so the inbox must outlive everything posted to its
            // context.
            boost::asio::post(self->_context, [self] { self->drain(); });
        });
}

void Inbox::drain() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(_mutex);
        // The work runs outside the lock, so it may call deliver on this inbox without a deadlock;
        // the queue is empty again by then, and such a delivery schedules a drain of its own.
        work.swap(_work);
    }
    for (auto& w : work)
        w();
}

Inbox& ServerState::inboxOf(const boost::asio::any_io_executor& executor) {
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    for (auto& inbox : inboxes) {
        // Both sides are compared as the base type, since the executor's query yields only an
        // execution_context.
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
    // List iterators survive other insertions and removals, so the entry stays good until its
    // owner passes it to remove, once.
    return _handles.insert(_handles.end(), std::move(handle));
}

void ConnectionList::remove(Entry entry) {
    std::lock_guard lock(_mutex);
    _handles.erase(entry);
}

void ConnectionList::closeIdle() {
    std::lock_guard lock(_mutex);
    for (const auto& handle : _handles) {
        // The lambda's copy of the shared pointer keeps the handle alive even if remove drops it
        // from the list before the closure runs.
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
    // Metrics live as long as the process, so each thread keeps what it looked up: a few dozen
    // routes and statuses at most, found again without building a key for every request.
    struct Known {
        std::string prefix;
        std::string route;
        int status;
        metrics::Counter* counter;
        metrics::Histogram* latency;
    };
    thread_local std::vector<Known> known;
    // An index rather than a pointer, because push_back may move the elements. Repeats of one
    // route and status hit it without a scan.
    thread_local std::size_t last = 0;
    auto same = [&](const Known& k) { return k.status == status && k.route == route && k.prefix == prefix; };
    const Known* hit = last < known.size() && same(known[last]) ? &known[last] : nullptr;
    for (std::size_t i = 0; !hit && i < known.size(); ++i) {
        if (same(known[i])) {
            hit = &known[i];
            last = i;
        }
    }
    if (!hit) {
        const std::string label = route.empty() ? std::string("unmatched") : std::string(route);
        auto& counter =
            registry().counter(std::string(prefix) + "_requests_total", "HTTP requests by route and status.",
                               {{"route", label}, {"status", std::to_string(status)}});
        auto& latency =
            registry().histogram(std::string(prefix) + "_request_seconds", "HTTP request time by route.",
                                 metrics::latencyBuckets(), {{"route", label}});
        // The cache keeps the route as given, empty for no match, and not the label "unmatched";
        // otherwise `same` would miss it on the next request.
        known.push_back({std::string(prefix), std::string(route), status, &counter, &latency});
        last = known.size() - 1;
        hit = &known.back();
    }
    hit->counter->add();
    hit->latency->observe(seconds);
}

}  // namespace backend::http
