// The wire side of Request and Response: a parsed request turned into the neutral type, and an
// answer written out as HTTP/1.1 bytes (so any thread can produce them, and send them).
#pragma once

#include <optional>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "backend/http/Message.h"

namespace backend::http {

using WireRequest = boost::beast::http::request<boost::beast::http::string_body>;

Request toRequest(WireRequest& in, const std::string& clientAddress);

// Why a request's body framing is refused, from its head: a Transfer-Encoding other than exactly
// "chunked" (one field, one coding), or both Transfer-Encoding and Content-Length. A proxy in
// front may read such a body differently from us, so one request could pass as two.
std::optional<std::string> framingRefusal(
    const boost::beast::http::request_header<boost::beast::http::fields>& head);

// Status line, the answer's headers (Cache-Control: no-store unless it set one), Content-Length and
// the body (left out for HEAD, its length still given). `keepAlive` false asks the client to close.
std::string serialized(Response&& out, unsigned version, bool head, bool keepAlive);

// An error body for a request the server refuses before any route sees it; the connection closes.
std::string refusal(int status, const std::string& kind, const std::string& message);

}  // namespace backend::http
