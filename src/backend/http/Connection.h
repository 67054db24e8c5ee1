// One accepted connection of the API server, served as a coroutine on the I/O thread that owns
// its socket: requests are read under deadlines, handed to the worker pool and answered in order.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "backend/http/ServerState.h"

namespace backend::http {

// Serves the connection until the peer closes it, a deadline passes, keep-alive ends or the
// server stops. With `tls` set the connection begins with a TLS handshake.
boost::asio::awaitable<void> serveConnection(ServerState& state, boost::asio::ip::tcp::socket socket,
                                             boost::asio::ssl::context* tls);

// Answers 503 on a connection the server has no room for, and closes it.
boost::asio::awaitable<void> refuseConnection(ServerState& state, boost::asio::ip::tcp::socket socket,
                                              boost::asio::ssl::context* tls);

}  // namespace backend::http
