#include "backend/http/ApiServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <spdlog/spdlog.h>

#include "backend/Service.h"
#include "backend/http/JsonIo.h"
#include "backend/http/Routes.h"

#if defined(__SANITIZE_THREAD__)
// The packaged HTTP library is not built for ThreadSanitizer, so the atomics that guard its lazily
// made statics are invisible and its first-use initialisation reads as a race. Ignore the memory
// calls made from inside that library; every access of our own code is still checked. Weak: the
// client and the server side both carry it and may end up in one program.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    // The packaged logging library is not instrumented either: its one-time registry set-up on one
    // thread and a later log line on another look unordered to the sanitizer.
    return "called_from_lib:libcpp-httplib.so\nrace:spdlog::details::registry::registry\n";
}
#endif

namespace backend::http {

namespace {

// The library listens with a backlog of 5, which drops connection bursts into SYN retries that
// cost a second each; listen() again on the bound socket widens it.
template <class Base>
class WideBacklog : public Base {
  public:
    using Base::Base;
    void widenBacklog(int backlog) { ::listen(this->svr_sock_, backlog); }
    // The library closes the socket only when its accept loop ends; one that never ran leaves it open.
    void closeUnstarted() {
        auto sock = this->svr_sock_.exchange(INVALID_SOCKET);
        if (sock != INVALID_SOCKET)
            ::close(sock);
    }
};

using PlainServer = WideBacklog<httplib::Server>;
using TlsServer = WideBacklog<httplib::SSLServer>;

// When the request began, for the access log; set by the thread that handles the request.
thread_local std::chrono::steady_clock::time_point requestStart;

const char* reasonFor(int status) {
    switch (status) {
        case 400:
            return "the request is malformed";
        case 404:
            return "no such endpoint";
        case 405:
            return "method not allowed";
        case 413:
            return "the request body is too large";
        case 414:
            return "the request address is too long";
        case 416:
            return "range not satisfiable";
        case 431:
            return "the request headers are too large";
        default:
            return status >= 500 ? "the server could not complete the request" : "the request was refused";
    }
}

const char* kindFor(int status) {
    switch (status) {
        case 404:
            return "not-found";
        case 413:
            return "too-large";
        default:
            return status >= 500 ? "internal" : "invalid-argument";
    }
}

std::string hostForUrl(const std::string& address) {
    if (address.empty() || address == "0.0.0.0" || address == "::")
        return "127.0.0.1";
    if (address.find(':') != std::string::npos)
        return "[" + address + "]";
    return address;
}

}  // namespace

int defaultHttpThreads() {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(8u * cores, 16u, 256u));
}

struct ApiServer::Impl {
    HttpSettings settings;
    std::unique_ptr<httplib::Server> server;
    int port = 0;
    bool tls = false;
    std::thread thread;
    bool started = false;
    Router router;

    void configure(Service& service);
};

ApiServer::ApiServer(HttpSettings settings) : _impl(std::make_unique<Impl>()) {
    auto& impl = *_impl;
    impl.settings = std::move(settings);
    const auto& s = impl.settings;
    if (s.tlsCertFile.empty() != s.tlsKeyFile.empty())
        throw std::runtime_error("TLS needs both a certificate file and a key file");
    impl.tls = !s.tlsCertFile.empty();
    if (impl.tls) {
        auto server = std::make_unique<TlsServer>(s.tlsCertFile.c_str(), s.tlsKeyFile.c_str());
        if (!server->is_valid())
            throw std::runtime_error(fmt::format("cannot load the TLS certificate {} or key {}",
                                                 s.tlsCertFile.string(), s.tlsKeyFile.string()));
        impl.server = std::move(server);
    } else {
        impl.server = std::make_unique<PlainServer>();
    }
    // Before binding: accepted connections inherit the option from the listening socket. An answer
    // goes out as head and body; waiting for the first to be acknowledged costs a delayed ACK (40 ms).
    impl.server->set_tcp_nodelay(true);
    if (s.port < 0 || s.port > 65535)
        throw std::runtime_error(fmt::format("invalid port {}", s.port));
    if (s.port == 0) {
        impl.port = impl.server->bind_to_any_port(s.address);
        if (impl.port <= 0)
            throw std::runtime_error(fmt::format("cannot bind {} to a free port", s.address));
    } else {
        if (!impl.server->bind_to_port(s.address, s.port))
            throw std::runtime_error(fmt::format("cannot bind {}:{}", s.address, s.port));
        impl.port = s.port;
    }
    if (impl.tls) {
        static_cast<TlsServer&>(*impl.server).widenBacklog(s.listenBacklog);
    } else {
        static_cast<PlainServer&>(*impl.server).widenBacklog(s.listenBacklog);
    }
}

ApiServer::~ApiServer() {
    stop();
}

int ApiServer::port() const {
    return _impl->port;
}

bool ApiServer::usesTls() const {
    return _impl->tls;
}

std::string ApiServer::baseUrl() const {
    return fmt::format("{}://{}:{}", _impl->tls ? "https" : "http", hostForUrl(_impl->settings.address),
                       _impl->port);
}

const HttpSettings& ApiServer::settings() const {
    return _impl->settings;
}

void ApiServer::Impl::configure(Service& service) {
    auto& srv = *server;
    const auto& s = settings;
    const int threads = s.threads > 0 ? s.threads : defaultHttpThreads();
    srv.new_task_queue = [threads] {
        // The server takes ownership of the queue it is handed.
        return std::make_unique<httplib::ThreadPool>(static_cast<std::size_t>(threads)).release();
    };
    srv.set_payload_max_length(s.maxBodyBytes);
    srv.set_read_timeout(s.readTimeout);
    srv.set_write_timeout(s.writeTimeout);
    srv.set_keep_alive_timeout(
        std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(s.keepAliveTimeout).count()));
    srv.set_keep_alive_max_count(std::max<std::size_t>(1, s.keepAliveMaxRequests));

    srv.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
        requestStart = std::chrono::steady_clock::now();
        res.set_header("Cache-Control", "no-store");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Answers the library makes itself (unknown endpoint, oversized body, bad request line) get
    // the same error body as the service's own.
    srv.set_error_handler(httplib::Server::HandlerWithResponse(
        [maxBody = s.maxBodyBytes](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            std::string message = reasonFor(res.status);
            if (res.status == 404)
                message = fmt::format("no such endpoint: {} {}", req.method, req.path);
            else if (res.status == 413)
                message = fmt::format("the request body is too large (at most {} bytes)", maxBody);
            Response answer;
            writeError(answer, res.status, kindFor(res.status), message);
            res.set_content(answer.body, answer.contentType);
            return httplib::Server::HandlerResponse::Handled;
        }));
    if (s.logRequests) {
        srv.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            // The path only: query strings carry link tokens.
            auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - requestStart)
                              .count();
            spdlog::info("request method={} path={} status={} duration_ms={:.3f} client={}", req.method,
                         req.path, res.status, static_cast<double>(micros) / 1000.0, req.remote_addr);
        });
    }

    router.get("/health", [](const Request&, Response& res) {
        writeJson(res, 200, {{"status", "ok"}, {"api", apiVersion}});
    });
    addAccountRoutes(router, service);
    addDataRoutes(router, service);
    addIdentityRoutes(router, service);
    auto dispatch = [this](const httplib::Request& in, httplib::Response& out) {
        Request req;
        req.method = in.method;
        req.path = in.path;
        for (const auto& [name, value] : in.params)
            req.query.emplace(name, value);
        for (const auto& [name, value] : in.headers)
            req.headers.emplace(name, value);
        req.body = in.body;
        req.clientAddress = in.remote_addr;
        Response res;
        router.handle(req, res);
        out.status = res.status;
        for (const auto& [name, value] : res.headers) {
            out.headers.erase(name);
            out.set_header(name, value);
        }
        out.set_content(res.body, res.contentType);
    };
    srv.Get(".*", dispatch);
    srv.Post(".*", dispatch);
}

void ApiServer::start(Service& service) {
    auto& impl = *_impl;
    if (impl.started)
        throw std::logic_error("the server has already been started");
    impl.started = true;
    impl.configure(service);
    httplib::Server* srv = impl.server.get();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    impl.thread = std::thread([srv, finished] {
        if (!srv->listen_after_bind())
            spdlog::error("the HTTP server stopped with an error");
        finished->store(true);
    });
    // stop() is a no-op until the accept loop runs, so wait for it (or for its end).
    while (!srv->is_running() && !finished->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    spdlog::info("serving {} with {} workers", baseUrl(),
                 impl.settings.threads > 0 ? impl.settings.threads : defaultHttpThreads());
}

void ApiServer::stop() {
    auto& impl = *_impl;
    if (!impl.started) {
        if (impl.tls)
            static_cast<TlsServer&>(*impl.server).closeUnstarted();
        else
            static_cast<PlainServer&>(*impl.server).closeUnstarted();
        return;
    }
    impl.server->stop();
    if (impl.thread.joinable())
        impl.thread.join();
}

bool ApiServer::running() const {
    return _impl->server->is_running();
}

}  // namespace backend::http
