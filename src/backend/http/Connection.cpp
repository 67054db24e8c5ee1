#include "backend/http/Connection.h"

#include <array>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/http/JsonIo.h"

namespace backend::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
using WireRequest = bhttp::request<bhttp::string_body>;
using WireResponse = bhttp::response<bhttp::string_body>;

beast::tcp_stream& lowest(beast::tcp_stream& s) {
    return s;
}
beast::tcp_stream& lowest(beast::ssl_stream<beast::tcp_stream>& s) {
    return s.next_layer();
}

Request toRequest(WireRequest& in, const std::string& client) {
    Request req;
    req.method = std::string(in.method_string());
    std::string_view target = in.target();
    auto question = target.find('?');
    req.path = urlDecoded(target.substr(0, question), false);
    if (question != std::string_view::npos)
        req.query = parsedQuery(target.substr(question + 1));
    for (const auto& field : in)
        req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    req.body = std::move(in.body());
    req.clientAddress = client;
    return req;
}

WireResponse toWire(Response&& out, unsigned version, bool head) {
    WireResponse res{static_cast<bhttp::status>(out.status), version};
    for (auto& [name, value] : out.headers)
        res.set(name, value);
    if (!out.contentType.empty())
        res.set(bhttp::field::content_type, out.contentType);
    if (res.find(bhttp::field::cache_control) == res.end())
        res.set(bhttp::field::cache_control, "no-store");
    const std::size_t length = out.body.size();
    if (!head)
        res.body() = std::move(out.body);
    res.content_length(length);
    return res;
}

// The answers for a request the server refuses before any route sees it.
WireResponse refusal(int status, const std::string& kind, const std::string& message) {
    Response out;
    writeError(out, status, kind, message);
    auto res = toWire(std::move(out), 11, false);
    res.keep_alive(false);
    return res;
}

// A parse error of the request itself, not the peer leaving or a deadline passing.
bool isMalformed(const beast::error_code& error) {
    static const auto& parseErrors = bhttp::make_error_code(bhttp::error::bad_target).category();
    return error.category() == parseErrors && error != bhttp::error::end_of_stream &&
           error != bhttp::error::partial_message;
}

bool isProbe(std::string_view route) {
    return route == "/health" || route == "/ready";
}

template <class Stream>
class Session {
  public:
    Session(ServerState& state, Stream& stream, ConnectionHandle& handle, std::string client)
        : _state(state), _s(state.settings), _stream(stream), _handle(handle), _client(std::move(client)) {}

    asio::awaitable<void> run() {
        for (std::size_t served = 0;; ++served) {
            if (!co_await awaitRequest(served == 0))
                co_return;
            bhttp::request_parser<bhttp::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(_s.maxHeaderBytes));
            parser.body_limit(_s.maxBodyBytes);
            lowest(_stream).expires_after(_s.readTimeout);
            auto [headError, headBytes] = co_await bhttp::async_read_header(_stream, _buffer, parser, noThrow);
            if (headError) {
                co_await refuseMalformed(headError);
                co_return;
            }
            const auto began = Clock::now();
            if (!co_await readBody(parser))
                co_return;
            WireRequest wire = parser.release();
            const bool head = wire.method() == bhttp::verb::head;
            const unsigned version = wire.version();
            bool keepAlive = wire.keep_alive();
            Request req = toRequest(wire, _client);
            Response out;
            std::string_view route = co_await dispatch(req, out);
            const int status = out.status;
            WireResponse res = toWire(std::move(out), version, head);
            keepAlive = keepAlive && !_state.stopping.load() && served + 1 < _s.keepAliveMaxRequests;
            res.keep_alive(keepAlive);
            lowest(_stream).expires_after(_s.writeTimeout);
            auto [writeError, written] = co_await bhttp::async_write(_stream, res, noThrow);
            const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
            countRequest(route, status, seconds);
            logRequest(req, route, status, seconds);
            if (writeError || !keepAlive)
                co_return;
        }
    }

  private:
    // Waits for the first bytes of the next request: false when the peer left, the connection
    // stayed idle too long or the server is stopping.
    asio::awaitable<bool> awaitRequest(bool first) {
        if (_buffer.size() > 0)
            co_return true;
        if (_state.stopping.load())
            co_return false;
        _handle.idle = true;
        lowest(_stream).expires_after(first ? _s.readTimeout : _s.keepAliveTimeout);
        auto [error, n] = co_await _stream.async_read_some(_buffer.prepare(4096), noThrow);
        _handle.idle = false;
        if (error)
            co_return false;
        _buffer.commit(n);
        co_return true;
    }

    asio::awaitable<bool> readBody(bhttp::request_parser<bhttp::string_body>& parser) {
        if (parser.is_done())
            co_return true;
        if (bhttp::token_list(parser.get()[bhttp::field::expect]).exists("100-continue")) {
            WireResponse goOn{bhttp::status::continue_, parser.get().version()};
            lowest(_stream).expires_after(_s.writeTimeout);
            auto [error, n] = co_await bhttp::async_write(_stream, goOn, noThrow);
            if (error)
                co_return false;
        }
        // A body may take the head's time plus its length at a slow but honest rate.
        const std::uint64_t length = parser.content_length().value_or(_s.maxBodyBytes);
        const auto allowance =
            std::chrono::milliseconds(length * 1000 / std::max<std::size_t>(1, _s.minBodyBytesPerSecond));
        lowest(_stream).expires_after(_s.readTimeout + allowance);
        auto [error, n] = co_await bhttp::async_read(_stream, _buffer, parser, noThrow);
        if (error) {
            co_await refuseMalformed(error);
            co_return false;
        }
        co_return true;
    }

    // The service blocks, so it runs on the worker pool; the coroutine resumes on its I/O thread.
    asio::awaitable<std::string_view> dispatch(Request& req, Response& out) {
        const Router* router = _state.router.load(std::memory_order_acquire);
        std::string_view route;
        co_await asio::co_spawn(
            _state.workers,
            [&]() -> asio::awaitable<void> {
                route = router->handle(req, out);
                co_return;
            },
            asio::use_awaitable);
        co_return route;
    }

    // Answers what can still be answered (too large, malformed); a deadline or a vanished peer
    // only closes the connection.
    asio::awaitable<void> refuseMalformed(beast::error_code error) {
        WireResponse res;
        if (error == bhttp::error::body_limit)
            res = refusal(413, "too-large",
                          fmt::format("the request body is too large (at most {} bytes)", _s.maxBodyBytes));
        else if (error == bhttp::error::header_limit)
            res = refusal(431, "invalid-argument", "the request headers are too large");
        else if (isMalformed(error))
            res = refusal(400, "invalid-argument", "the request is malformed");
        else
            co_return;
        lowest(_stream).expires_after(_s.writeTimeout);
        auto [writeError, written] = co_await bhttp::async_write(_stream, res, noThrow);
        countRequest({}, res.result_int(), 0);
        if (!writeError)
            co_await drain();
    }

    // Closing on a peer that is still sending resets the connection and can throw our answer away
    // before it is read; so read and drop what is still coming, within a bound of time and size.
    asio::awaitable<void> drain() {
        lowest(_stream).expires_after(std::min<std::chrono::milliseconds>(_s.readTimeout, std::chrono::seconds(2)));
        std::size_t left = 2 * _s.maxBodyBytes + 64 * 1024;
        std::array<char, 16 * 1024> scratch;
        while (left > 0) {
            auto [error, n] = co_await _stream.async_read_some(asio::buffer(scratch), noThrow);
            if (error)
                break;
            left -= std::min(left, n);
        }
    }

    void logRequest(const Request& req, std::string_view route, int status, double seconds) {
        if (!_s.logRequests)
            return;
        // The path only: query strings carry link tokens.
        auto level = isProbe(route) ? spdlog::level::debug : spdlog::level::info;
        spdlog::log(level, "request method={} path={} status={} duration_ms={:.3f} client={}", req.method,
                    req.path, status, seconds * 1000.0, _client);
    }

    ServerState& _state;
    const HttpSettings& _s;
    Stream& _stream;
    ConnectionHandle& _handle;
    std::string _client;
    beast::flat_buffer _buffer;
};

std::string peerAddress(const tcp::socket& socket) {
    beast::error_code error;
    auto endpoint = socket.remote_endpoint(error);
    return error ? std::string() : endpoint.address().to_string();
}

// Registers the connection for the server's stop and counts it while it is open.
class Registration {
  public:
    Registration(ServerState& state, beast::tcp_stream& stream) : _state(state) {
        _handle = std::make_shared<ConnectionHandle>();
        _handle->executor = stream.get_executor();
        _handle->stream = &stream;
        _entry = state.connections.add(_handle);
        countConnectionOpened();
    }
    ~Registration() {
        _handle->stream = nullptr;
        _state.connections.remove(_entry);
        _state.open.fetch_sub(1);
        countConnectionClosed();
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ConnectionHandle& handle() { return *_handle; }

  private:
    ServerState& _state;
    std::shared_ptr<ConnectionHandle> _handle;
    ConnectionList::Entry _entry;
};

}  // namespace

asio::awaitable<void> serveConnection(ServerState& state, tcp::socket socket, asio::ssl::context* tls) {
    const std::string client = peerAddress(socket);
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (!tls) {
        beast::tcp_stream stream(std::move(socket));
        Registration registration(state, stream);
        co_await Session<beast::tcp_stream>(state, stream, registration.handle(), client).run();
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    Registration registration(state, stream.next_layer());
    stream.next_layer().expires_after(state.settings.readTimeout);
    auto [handshakeError] = co_await stream.async_handshake(asio::ssl::stream_base::server, noThrow);
    if (handshakeError)
        co_return;
    co_await Session<beast::ssl_stream<beast::tcp_stream>>(state, stream, registration.handle(), client).run();
    stream.next_layer().expires_after(state.settings.writeTimeout);
    co_await stream.async_shutdown(noThrow);
}

asio::awaitable<void> refuseConnection(ServerState& state, tcp::socket socket, asio::ssl::context* tls) {
    countConnectionRefused();
    auto res = refusal(503, "unavailable", "the server has too many open connections; try again shortly");
    const auto deadline = std::min<std::chrono::milliseconds>(state.settings.writeTimeout, std::chrono::seconds(1));
    beast::error_code ignored;
    if (!tls) {
        beast::tcp_stream stream(std::move(socket));
        stream.expires_after(deadline);
        co_await bhttp::async_write(stream, res, noThrow);
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    stream.next_layer().expires_after(deadline);
    auto [handshakeError] = co_await stream.async_handshake(asio::ssl::stream_base::server, noThrow);
    if (!handshakeError)
        co_await bhttp::async_write(stream, res, noThrow);
}

}  // namespace backend::http
