#include "backend/http/Connection.h"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "backend/http/WireFormat.h"
#include "backend/util/LogFields.h"

namespace backend::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
using WireResponse = bhttp::response<bhttp::string_body>;

beast::tcp_stream& lowest(beast::tcp_stream& s) {
    return s;
}
beast::tcp_stream& lowest(beast::ssl_stream<beast::tcp_stream>& s) {
    return s.next_layer();
}

// The descriptor a worker may write a finished answer to at once; TLS answers go through the stream.
int directDescriptor(beast::tcp_stream& s) {
    return s.socket().native_handle();
}
int directDescriptor(beast::ssl_stream<beast::tcp_stream>&) {
    return -1;
}

struct Answer {
    std::string bytes;
    std::size_t sent = 0;  // already written by the worker
    int status = 0;
    std::string_view route;
    double seconds = 0;  // from the complete head to the answer made
};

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
        : _state(state),
          _s(state.settings),
          _stream(stream),
          _handle(handle),
          _client(std::move(client)),
          _inbox(state.inboxOf(handle.executor)) {}

    asio::awaitable<void> run() {
        for (std::size_t served = 0;; ++served) {
            if (!co_await awaitRequest(served == 0))
                co_return;
            bhttp::request_parser<bhttp::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(_s.maxHeaderBytes));
            parser.body_limit(_s.maxBodyBytes);
            lowest(_stream).expires_after(_s.readTimeout);
            auto [headError, headBytes] =
                co_await bhttp::async_read_header(_stream, _buffer, parser, noThrow);
            if (headError) {
                co_await refuseMalformed(headError);
                co_return;
            }
            if (auto why = framingRefusal(parser.get())) {
                co_await refuseFraming(*why);
                co_return;
            }
            const auto began = Clock::now();
            if (!co_await readBody(parser))
                co_return;
            WireRequest wire = parser.release();
            const bool head = wire.method() == bhttp::verb::head;
            const unsigned version = wire.version();
            const bool keepAlive =
                wire.keep_alive() && !_state.stopping.load() && served + 1 < _s.keepAliveMaxRequests;
            Request req = toRequest(wire, _client);
            Answer answer = co_await dispatch(req, version, head, keepAlive, began);
            boost::system::error_code writeError;
            if (answer.sent < answer.bytes.size()) {
                lowest(_stream).expires_after(_s.writeTimeout);
                auto [error, n] = co_await asio::async_write(
                    _stream,
                    asio::buffer(answer.bytes.data() + answer.sent, answer.bytes.size() - answer.sent),
                    noThrow);
                writeError = error;
            }
            logRequest(req, answer.route, answer.status, answer.seconds);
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

    // A call that may block runs on a worker pool; the coroutine resumes on its I/O thread. The
    // worker also writes the answer when the socket takes it at once, so the client does not wait
    // for the hop back. Nothing else touches the socket meanwhile: this coroutine is its only user
    // and has no operation pending on it. A read that cannot block runs here: the two thread
    // hops would cost more than the read.
    asio::awaitable<Answer> dispatch(Request& req, unsigned version, bool head, bool keepAlive,
                                     Clock::time_point began) {
        const Router* router = _state.router.load(std::memory_order_acquire);
        Answer answer;
        auto finish = [&](Response out) {
            answer.status = out.status;
            answer.bytes = serialized(std::move(out), version, head, keepAlive);
            // Counted before the client can see the answer, so its next request sees the count.
            answer.seconds = std::chrono::duration<double>(Clock::now() - began).count();
            countRequest(_s.metricsPrefix, answer.route, answer.status, answer.seconds);
        };
        auto answerWith = [&](const Router& r) {
            Response out;
            answer.route = r.handle(req, out);
            finish(std::move(out));
        };
        if (router->inBackground(req)) {
            // No thread waits: the work's end resumes this coroutine on its own I/O thread.
            Outcome outcome = co_await startInBackground(*router, req, answer.route);
            Response out;
            router->answer(req, std::move(outcome.error), out);
            finish(std::move(out));
            co_return answer;
        }
        const Lane lane = router->laneOf(req);
        if (lane == Lane::Quick && router->quickInline()) {
            answerWith(*router);
            co_return answer;
        }
        auto& pool = lane == Lane::Quick ? _state.quickWorkers : _state.workers;
        const int fd = directDescriptor(_stream);
        co_await asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
                answerWith(*router);
                if (fd >= 0) {
                    ssize_t n =
                        ::send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    answer.sent = n > 0 ? static_cast<std::size_t>(n) : 0;
                }
                co_return;
            },
            asio::use_awaitable);
        co_return answer;
    }

    struct Outcome {
        std::exception_ptr error;
    };

    asio::awaitable<Outcome> startInBackground(const Router& router, Request& req, std::string_view& route) {
        auto executor = co_await asio::this_coro::executor;
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
            [&](auto handler) {
                auto resume = std::make_shared<decltype(handler)>(std::move(handler));
                // Held until the work has answered: the I/O thread's event loop does not end meanwhile.
                auto tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
                // Called once, on the thread that finished the work: what it holds moves on to the
                // I/O thread, to be let go of there rather than on a busy storage writer.
                route =
                    router.start(req, [resume, tracked, inbox = &_inbox](std::exception_ptr error) mutable {
                        inbox->deliver([resume = std::move(resume), tracked = std::move(tracked),
                                        error = std::move(error)]() mutable {
                            auto& waiting = *resume;
                            std::move(waiting)(Outcome{std::move(error)});
                        });
                    });
            },
            asio::use_awaitable);
    }

    // Answers what can still be answered (too large, malformed); a deadline or a vanished peer
    // only closes the connection.
    asio::awaitable<void> refuseMalformed(beast::error_code error) {
        int status = 400;
        std::string res;
        if (error == bhttp::error::body_limit) {
            status = 413;
            res = refusal(status, "too-large",
                          fmt::format("the request body is too large (at most {} bytes)", _s.maxBodyBytes));
        } else if (error == bhttp::error::header_limit) {
            status = 431;
            res = refusal(status, "invalid-argument", "the request headers are too large");
        } else if (isMalformed(error)) {
            res = refusal(status, "invalid-argument", "the request is malformed");
        } else {
            co_return;
        }
        countRequest(_s.metricsPrefix, {}, status, 0);
        lowest(_stream).expires_after(_s.writeTimeout);
        auto [writeError, written] = co_await asio::async_write(_stream, asio::buffer(res), noThrow);
        if (!writeError)
            co_await drain();
    }

    // A body whose framing is ambiguous is not read: refused, and the connection closed.
    asio::awaitable<void> refuseFraming(const std::string& why) {
        const std::string res = refusal(400, "invalid-argument", why);
        countRequest(_s.metricsPrefix, {}, 400, 0);
        lowest(_stream).expires_after(_s.writeTimeout);
        auto [writeError, written] = co_await asio::async_write(_stream, asio::buffer(res), noThrow);
        if (!writeError)
            co_await drain();
    }

    // Closing on a peer that is still sending resets the connection and can throw our answer away
    // before it is read; so read and drop what is still coming, within a bound of time and size.
    asio::awaitable<void> drain() {
        lowest(_stream).expires_after(
            std::min<std::chrono::milliseconds>(_s.readTimeout, std::chrono::seconds(2)));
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
        spdlog::log(level, "request method={} path={} status={} duration_ms={:.3f} client={}",
                    util::LogValue{req.method}, util::LogValue{req.path}, status, seconds * 1000.0,
                    util::LogValue{_client});
    }

    ServerState& _state;
    const HttpSettings& _s;
    Stream& _stream;
    ConnectionHandle& _handle;
    std::string _client;
    Inbox& _inbox;  // where the answers of background work come back to this connection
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
    co_await Session<beast::ssl_stream<beast::tcp_stream>>(state, stream, registration.handle(), client)
        .run();
    stream.next_layer().expires_after(state.settings.writeTimeout);
    co_await stream.async_shutdown(noThrow);
}

asio::awaitable<void> refuseConnection(ServerState& state, tcp::socket socket, asio::ssl::context* tls) {
    countConnectionRefused();
    const std::string res =
        refusal(503, "unavailable", "the server has too many open connections; try again shortly");
    const auto deadline =
        std::min<std::chrono::milliseconds>(state.settings.writeTimeout, std::chrono::seconds(1));
    beast::error_code ignored;
    if (!tls) {
        beast::tcp_stream stream(std::move(socket));
        stream.expires_after(deadline);
        co_await asio::async_write(stream, asio::buffer(res), noThrow);
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    stream.next_layer().expires_after(deadline);
    auto [handshakeError] = co_await stream.async_handshake(asio::ssl::stream_base::server, noThrow);
    if (!handshakeError)
        co_await asio::async_write(stream, asio::buffer(res), noThrow);
}

}  // namespace backend::http
