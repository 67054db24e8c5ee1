/*
 * Runs the HTTP server: it binds a port, accepts connections and spreads them over I/O threads
 * that run one io_context each. The constructor loads TLS and binds, so configuration errors and a
 * port in use surface before a thread exists. Requests go through a router pointer that first
 * names a router answering 503 and is switched once a service or custom routes are attached.
 * start() launches the accept loop and the threads; stop() closes the acceptor, lets the open work
 * end and joins everything.
 */
#include "backend/http/ApiServer.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/Service.h"
#include "backend/http/Connection.h"
#include "backend/http/JsonIo.h"
#include "backend/http/Routes.h"
#include "backend/http/ServerState.h"

#include "base/TsanSuppressions.h"

#if defined(REWARDS_THREAD_SANITIZER)
// The ThreadSanitizer runtime looks this function up by name. Being weak, it gives way to another
// definition in the program instead of clashing with it at link time.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return base::kTsanSuppressions;
}
#endif

namespace backend::http {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Guard = asio::executor_work_guard<asio::io_context::executor_type>;

// File descriptors kept for storage, logs and the listening socket beside the connections.
constexpr std::size_t reservedDescriptors = 64;

// A wildcard address can be listened on but is no address to connect to, so loopback stands in for
// it. An IPv6 address needs brackets to keep its colons apart from the port: "::1" becomes
// "[::1]".
std::string hostForUrl(const std::string& address) {
    if (address.empty() || address == "0.0.0.0" || address == "::")
        return "127.0.0.1";
    if (address.find(':') != std::string::npos)
        return "[" + address + "]";
    return address;
}

// Connections past the descriptor limit would fail to be accepted at all; below it they get a 503.
std::size_t connectionCap(std::size_t configured) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return configured;
    // A limit of 1024 leaves 960 for connections. A small limit is halved instead, so that 100
    // gives 50 and the subtraction cannot go below zero.
    auto usable =
        limit.rlim_cur > reservedDescriptors * 2 ? limit.rlim_cur - reservedDescriptors : limit.rlim_cur / 2;
    return std::min<std::size_t>(configured, usable);
}

// Completion handler for the spawned coroutines; the pointer is null when one ended normally.
void logFailure(std::exception_ptr error) {
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        spdlog::error("HTTP connection failed: {}", e.what());
    }
}

}  // namespace

int defaultHttpThreads() {
    // hardware_concurrency() may return 0 when the number is unknown. One core gives 16 threads, 4
    // give 32, and 32 or more give 256.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(8u * cores, 16u, 256u));
}

int defaultIoThreads() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The member order matters: members are destroyed in reverse, so the acceptor is gone before the
// io_context it was made on.
struct ApiServer::Impl {
    HttpSettings settings;
    int ioThreads = 1;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    // Every TLS context loaded, the newest last: connections made with an older one may still use it
    // after a reload, so none is freed before the server. New connections take `tls`.
    std::mutex tlsMutex;
    std::vector<std::unique_ptr<asio::ssl::context>> tlsContexts;
    // Null means plain HTTP. Being atomic, it lets the accept loop read it without the mutex,
    // which guards the growth of the list above.
    std::atomic<asio::ssl::context*> tls{nullptr};
    std::optional<tcp::acceptor> acceptor;
    std::unique_ptr<ServerState> state;
    Router startingRouter;
    Router serviceRouter;
    // Keep run() from returning while a context has nothing to do; clearing them lets the threads
    // finish.
    std::vector<Guard> guards;
    std::vector<std::thread> threads;
    int port = 0;
    bool started = false;
    bool stopped = false;

    void loadTls();
    std::unique_ptr<asio::ssl::context> makeTls(const std::filesystem::path& cert,
                                                const std::filesystem::path& key) const;
    void bind();
    asio::awaitable<void> acceptLoop();
};

// Returns a finished context or throws, so a caller never publishes one with half its files
// loaded.
std::unique_ptr<asio::ssl::context> ApiServer::Impl::makeTls(const std::filesystem::path& cert,
                                                             const std::filesystem::path& key) const {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    boost::system::error_code error;
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                             asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use,
                         error);
    context->use_certificate_chain_file(cert.string(), error);
    if (!error)
        context->use_private_key_file(key.string(), asio::ssl::context::pem, error);
    if (error)
        throw std::runtime_error(fmt::format("cannot load the TLS certificate {} or key {}: {}", cert.string(),
                                             key.string(), error.message()));
    return context;
}

void ApiServer::Impl::loadTls() {
    const auto& s = settings;
    // Refuses one file without the other, rather than quietly serving plain HTTP.
    if (s.tlsCertFile.empty() != s.tlsKeyFile.empty())
        throw std::runtime_error("TLS needs both a certificate file and a key file");
    if (s.tlsCertFile.empty())
        return;
    tlsContexts.push_back(makeTls(s.tlsCertFile, s.tlsKeyFile));
    tls.store(tlsContexts.back().get());
}

void ApiServer::Impl::bind() {
    const auto& s = settings;
    if (s.port < 0 || s.port > 65535)
        throw std::runtime_error(fmt::format("invalid port {}", s.port));
    boost::system::error_code error;
    tcp::resolver resolver(*contexts.front());
    auto endpoints = resolver.resolve(s.address, std::to_string(s.port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error || endpoints.empty())
        throw std::runtime_error(fmt::format("cannot bind {}: {}", s.address, error.message()));
    // Binds the first address the resolver gives, even if a name has several.
    tcp::endpoint endpoint = *endpoints.begin();
    acceptor.emplace(*contexts.front());
    acceptor->open(endpoint.protocol());
    // Reusing an address whose last connections are still closing is fine; sharing a port with a
    // live listener (SO_REUSEPORT) is not: two servers would split the requests between them.
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(endpoint, error);
    // Has its own exception type so that a caller can tell a busy port from other failures.
    if (error == asio::error::address_in_use)
        throw PortInUse(fmt::format("port {} is in use", s.port));
    if (error)
        throw std::runtime_error(
            s.port == 0 ? fmt::format("cannot bind {} to a free port: {}", s.address, error.message())
                        : fmt::format("cannot bind {}:{}: {}", s.address, s.port, error.message()));
    // From here the system queues incoming connections, though nobody accepts them until start().
    acceptor->listen(s.listenBacklog);
    // Port 0 asks the system for a free one, so the real number is known only after binding.
    port = acceptor->local_endpoint().port();
}

asio::awaitable<void> ApiServer::Impl::acceptLoop() {
    for (std::size_t next = 0;; ++next) {
        // Takes the contexts in turn: with 4 of them, accepts 0 to 5 go to 0, 1, 2, 3, 0, 1. The
        // new socket belongs to its context, and so to the one thread running it.
        auto& context = *contexts[next % contexts.size()];
        auto [error, socket] = co_await acceptor->async_accept(context, asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted || !acceptor->is_open() || state->stopping.load())
            co_return;
        if (error) {
            // Out of descriptors or memory: wait a little rather than spin on the same failure.
            spdlog::warn("accepting a connection failed: {}", error.message());
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Read once, so a connection keeps the TLS context it began with even if a reload follows.
        asio::ssl::context* tlsContext = tls.load();
        // fetch_add returns the count before this connection: with a cap of 100, the 100th sees 99
        // and is served, while the next sees 100, is taken off the count again and is refused.
        if (state->open.fetch_add(1) >= state->connectionCap) {
            state->open.fetch_sub(1);
            asio::co_spawn(context, refuseConnection(*state, std::move(socket), tlsContext), logFailure);
            continue;
        }
        asio::co_spawn(context, serveConnection(*state, std::move(socket), tlsContext), logFailure);
    }
}

ApiServer::ApiServer(HttpSettings settings) : _impl(std::make_unique<Impl>()) {
    auto& impl = *_impl;
    impl.settings = std::move(settings);
    try {
        // A malformed proxy list is rethrown as runtime_error, the type the other configuration
        // failures here use.
        impl.serviceRouter.trustProxies(TrustedProxies(impl.settings.trustedProxies));
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(e.what());
    }
    impl.ioThreads = impl.settings.ioThreads > 0 ? impl.settings.ioThreads : defaultIoThreads();
    for (int i = 0; i < impl.ioThreads; ++i)
        impl.contexts.push_back(std::make_unique<asio::io_context>(1));
    impl.loadTls();
    impl.bind();
    const int workers = impl.settings.threads > 0 ? impl.settings.threads : defaultHttpThreads();
    const int quick = impl.settings.quickThreads > 0 ? impl.settings.quickThreads : defaultIoThreads();
    impl.state = std::make_unique<ServerState>(impl.settings, quick, workers);
    impl.state->connectionCap = connectionCap(impl.settings.maxConnections);
    for (auto& context : impl.contexts)
        impl.state->inboxes.push_back(std::make_unique<Inbox>(*context));
    // There is no service to ask yet, hence the null pointer.
    addProbeRoutes(impl.startingRouter, nullptr);
    impl.startingRouter.runQuickInline(true);  // its probes and refusals touch nothing
    impl.startingRouter.fallback([](const Request&, Response& res) {
        writeError(res, 503, "unavailable", "the server is starting; try again shortly");
    });
    impl.state->router.store(&impl.startingRouter);
}

// The threads must be joined before they are destroyed, or the program would terminate. A second
// stop() returns at once.
ApiServer::~ApiServer() {
    stop();
}

int ApiServer::port() const {
    return _impl->port;
}

bool ApiServer::usesTls() const {
    return _impl->tls.load() != nullptr;
}

void ApiServer::reloadTls(const std::filesystem::path& certFile, const std::filesystem::path& keyFile) {
    auto& impl = *_impl;
    if (!usesTls())
        throw std::runtime_error("the server does not serve TLS; a restart turns it on");
    if (certFile.empty() || keyFile.empty())
        throw std::runtime_error("TLS needs both a certificate file and a key file");
    // Loaded before anything is changed, so a bad file throws and the server goes on with its
    // present certificate.
    auto context = impl.makeTls(certFile, keyFile);
    std::lock_guard lock(impl.tlsMutex);
    impl.tlsContexts.push_back(std::move(context));
    impl.tls.store(impl.tlsContexts.back().get());
}

bool ApiServer::responsive(std::chrono::milliseconds timeout) const {
    auto& impl = *_impl;
    if (!running())
        return false;
    // A no-op on every I/O thread: each must run it, so none is stuck in a handler.
    auto done = std::make_shared<std::promise<void>>();
    auto left = std::make_shared<std::atomic<std::size_t>>(impl.contexts.size());
    auto answered = done->get_future();
    for (auto& context : impl.contexts) {
        asio::post(*context, [done, left] {
            if (left->fetch_sub(1) == 1)
                done->set_value();
        });
    }
    return answered.wait_for(timeout) == std::future_status::ready;
}

std::string ApiServer::baseUrl() const {
    return fmt::format("{}://{}:{}", usesTls() ? "https" : "http", hostForUrl(_impl->settings.address),
                       _impl->port);
}

const HttpSettings& ApiServer::settings() const {
    return _impl->settings;
}

void ApiServer::start() {
    auto& impl = *_impl;
    if (impl.started)
        throw std::logic_error("the server has already been started");
    impl.started = true;
    // The guards must exist before the threads: a context without work would let its run() return
    // at once.
    for (auto& context : impl.contexts)
        impl.guards.push_back(asio::make_work_guard(*context));
    asio::co_spawn(*impl.contexts.front(), impl.acceptLoop(), logFailure);
    for (auto& context : impl.contexts)
        impl.threads.emplace_back([&io = *context] { io.run(); });
    spdlog::info(
        "serving {} with {} I/O threads, {} workers for reads that may wait and {} for the rest, at most {} "
        "connections",
        baseUrl(), impl.ioThreads,
        impl.settings.quickThreads > 0 ? impl.settings.quickThreads : defaultIoThreads(),
        impl.settings.threads > 0 ? impl.settings.threads : defaultHttpThreads(), impl.state->connectionCap);
}

// May come before or after start(); until then requests get the starting router's 503. A second
// call throws, since it would change a router already in use.
void ApiServer::attach(Service& service) {
    auto& impl = *_impl;
    if (impl.state->router.load() == &impl.serviceRouter)
        throw std::logic_error("a service is attached already");
    addProbeRoutes(impl.serviceRouter, &service);
    addAccountRoutes(impl.serviceRouter, service);
    addDataRoutes(impl.serviceRouter, service);
    addIdentityRoutes(impl.serviceRouter, service);
    impl.serviceRouter.runQuickInline(service.readsStayLocal());
    impl.serviceRouter.runInBackground(service.writesInBackground());
    // Stored last: an I/O thread may load the pointer at any moment, and it must find a router
    // with its routes and settings complete.
    impl.state->router.store(&impl.serviceRouter, std::memory_order_release);
}

// Serves routes of the caller's own instead of a service's; the pointer is again switched after
// they are added.
void ApiServer::attachRoutes(const std::function<void(Router&)>& addRoutes) {
    auto& impl = *_impl;
    if (impl.state->router.load() == &impl.serviceRouter)
        throw std::logic_error("routes are attached already");
    addRoutes(impl.serviceRouter);
    impl.state->router.store(&impl.serviceRouter, std::memory_order_release);
}

void ApiServer::start(Service& service) {
    // Attached first, so no request meets the starting router.
    attach(service);
    start();
}

void ApiServer::stop() {
    auto& impl = *_impl;
    if (impl.stopped)
        return;
    impl.stopped = true;
    impl.state->stopping.store(true);
    // Without threads nobody else uses the acceptor and nothing needs joining, so it is closed
    // right here.
    if (!impl.started) {
        impl.acceptor->close();
        return;
    }
    // The accept loop runs on the first context, and an Asio acceptor must not be used from two
    // threads at once, so the close is posted there. It ends the pending accept and with it the
    // loop.
    asio::post(*impl.contexts.front(), [&impl] {
        boost::system::error_code ignored;
        impl.acceptor->close(ignored);
    });
    impl.state->connections.closeIdle();
    // With the guards gone, run() returns once a context has no work left, so the joins wait for
    // connections still being served.
    impl.guards.clear();
    for (auto& thread : impl.threads)
        thread.join();
    // Joined after the I/O threads, when no connection handler is left running on them.
    impl.state->quickWorkers.join();
    impl.state->workers.join();
}

bool ApiServer::running() const {
    // False from the moment stop() begins, even while it is still joining threads.
    return _impl->started && !_impl->stopped;
}

}  // namespace backend::http
