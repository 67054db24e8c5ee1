// What the listener and every connection of one ApiServer share. The connection list and the
// counters are thread-safe; `router` is swapped once the service is attached.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "backend/http/HttpSettings.h"
#include "backend/http/Router.h"

namespace backend::http {

// One open connection as the server sees it when stopping. `stream` and `idle` are only touched
// on `executor` (a single-threaded I/O context), so a closure posted there may read them.
struct ConnectionHandle {
    boost::asio::any_io_executor executor;
    boost::beast::tcp_stream* stream = nullptr;
    bool idle = false;  // waiting for the next request, none begun
};

// Work handed to one I/O thread from other threads: the answers of writes made in the background.
// Only the first of a burst posts to the thread's event loop, which wakes it; the rest join that
// burst, so a commit answering many connections wakes each I/O thread once, not once per answer.
class Inbox {
  public:
    explicit Inbox(boost::asio::io_context& context) : _context(context) {}
    boost::asio::io_context& context() const { return _context; }
    // Any thread; `work` runs on the I/O thread. The event loop keeps running until it has.
    void deliver(std::function<void()> work);

  private:
    void drain();

    boost::asio::io_context& _context;
    std::mutex _mutex;
    std::vector<std::function<void()>> _work;  // guarded by _mutex
};

class ConnectionList {
  public:
    using Entry = std::list<std::shared_ptr<ConnectionHandle>>::iterator;
    Entry add(std::shared_ptr<ConnectionHandle> handle);
    void remove(Entry entry);
    // Closes the idle connections; the others close after the request they are on.
    void closeIdle();

  private:
    std::mutex _mutex;
    std::list<std::shared_ptr<ConnectionHandle>> _handles;
};

struct ServerState {
    ServerState(HttpSettings s, int quickThreads, int workerThreads)
        : settings(std::move(s)),
          quickWorkers(static_cast<std::size_t>(quickThreads)),
          workers(static_cast<std::size_t>(workerThreads)) {}

    const HttpSettings settings;
    std::atomic<const Router*> router{nullptr};
    boost::asio::thread_pool quickWorkers;  // runs the Quick routes
    boost::asio::thread_pool workers;       // runs the service's other, blocking calls
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> open{0};
    std::size_t connectionCap = 0;
    ConnectionList connections;
    std::vector<std::unique_ptr<Inbox>> inboxes;  // one per I/O thread, made before serving

    // The inbox of the I/O thread that runs `executor`.
    Inbox& inboxOf(const boost::asio::any_io_executor& executor);
};

// Per-request and per-connection figures in the global metrics registry.
void countConnectionOpened();
void countConnectionClosed();
void countConnectionRefused();
// `route` is the matched pattern ("" for none), never the raw path, so the label set stays small.
// Counted as `<prefix>_requests_total` and `<prefix>_request_seconds` (HttpSettings::metricsPrefix).
void countRequest(std::string_view prefix, std::string_view route, int status, double seconds);

}  // namespace backend::http
