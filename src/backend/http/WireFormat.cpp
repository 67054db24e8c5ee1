/*
 * Turns Beast's parsed request into the neutral Request, and a Response into the full text of an
 * HTTP answer. framingRefusal judges the head alone and returns a reason or nothing, while refusal
 * builds an error Response and sends it through serialized like any other answer. The functions
 * share no state.
 */
#include "backend/http/WireFormat.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>
#include <iterator>
#include <string_view>

#include "backend/http/JsonIo.h"

namespace backend::http {

namespace {

// Headers come from our own handlers; a line break in one would split the answer, so it is dropped.
bool safeHeaderText(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

std::optional<std::string> framingRefusal(const boost::beast::http::request_header<boost::beast::http::fields>& head) {
    namespace bhttp = boost::beast::http;
    const auto codings = head.equal_range(bhttp::field::transfer_encoding);
    if (codings.first == codings.second)
        return std::nullopt;
    if (head.count(bhttp::field::content_length) > 0)
        return "the request has both Transfer-Encoding and Content-Length";
    // Fields of the same name form one range, so a second element means the header was sent twice.
    if (std::next(codings.first) != codings.second)
        return "the request has more than one Transfer-Encoding";
    std::string_view value(codings.first->value().data(), codings.first->value().size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    // The whole trimmed value is compared, ignoring case: " Chunked" passes, "gzip, chunked" does
    // not.
    if (!boost::beast::iequals(value, "chunked"))
        return "the request's Transfer-Encoding must be \"chunked\"";
    return std::nullopt;
}

Request toRequest(WireRequest& in, const std::string& clientAddress) {
    Request req;
    req.method = std::string(in.method_string());
    std::string_view target = in.target();
    // The split comes before decoding, so an encoded question mark (%3F) in the path cannot start
    // the query.
    auto question = target.find('?');
    req.path = urlDecoded(target.substr(0, question), false);
    if (question != std::string_view::npos)
        req.query = parsedQuery(target.substr(question + 1));
    for (const auto& field : in)
        req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    // Moved, not copied: `in` must not be used for its body afterwards.
    req.body = std::move(in.body());
    req.clientAddress = clientAddress;
    return req;
}

std::string serialized(Response&& out, unsigned version, bool head, bool keepAlive) {
    std::string text;
    // The 160 is only room set aside for the status line and headers; longer ones make the string
    // grow.
    text.reserve(160 + out.body.size());
    text += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    text += std::to_string(out.status);
    text += ' ';
    text += boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(out.status));
    text += "\r\n";
    auto line = [&text](std::string_view name, std::string_view value) {
        text.append(name).append(": ").append(value).append("\r\n");
    };
    for (const auto& [name, value] : out.headers)
        if (safeHeaderText(name) && safeHeaderText(value))
            line(name, value);
    if (!out.contentType.empty() && safeHeaderText(out.contentType))
        line("Content-Type", out.contentType);
    if (out.headers.find("Cache-Control") == out.headers.end())
        line("Cache-Control", "no-store");
    line("Content-Length", std::to_string(out.body.size()));
    // A header is written only where the wish differs from the version's default: HTTP/1.1 stays
    // open unless told "close", HTTP/1.0 closes unless told "keep-alive".
    if (!keepAlive && version >= 11)
        line("Connection", "close");
    else if (keepAlive && version == 10)
        line("Connection", "keep-alive");
    text += "\r\n";
    if (!head)
        text += out.body;
    return text;
}

std::string refusal(int status, const std::string& kind, const std::string& message) {
    Response out;
    writeError(out, status, kind, message);
    // Version 1.1, not a HEAD answer, not kept alive: the text carries the body and "Connection:
    // close".
    return serialized(std::move(out), 11, false, false);
}

}  // namespace backend::http
