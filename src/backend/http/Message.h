// The request and the answer as the route handlers see them, independent of the server that
// carries them over the wire.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace backend::http {

// Header names compare without regard to case, as HTTP asks.
struct HeaderNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

using Headers = std::map<std::string, std::string, HeaderNameLess>;

struct Request {
    std::string method;                        // "GET", "POST", ...
    std::string path;                          // decoded, without the query
    std::map<std::string, std::string> query;  // decoded; the first of a repeated name wins
    Headers headers;
    std::string body;
    std::string clientAddress;  // the peer's IP address, as text
    // The values of the route pattern's {parameters}, in order.
    std::vector<std::string> captures;
    // What a route answered in the background left for its answer (the function's result, say).
    std::shared_ptr<void> pending;

    // The header's value, or "" when absent.
    const std::string& header(std::string_view name) const;
    // The query parameter's value, or "" when absent.
    const std::string& param(const std::string& name) const;
};

struct Response {
    int status = 200;
    std::string contentType;  // empty: no body type is sent
    std::string body;
    Headers headers;  // beside Content-Type and Content-Length

    // Replaces any earlier value of the header.
    void setHeader(std::string name, std::string value);
    void setBody(std::string content, std::string type);
};

// "%41+b" -> "A b" when `plusIsSpace` (query strings), "A+b" otherwise (paths). Invalid escapes stay.
std::string urlDecoded(std::string_view text, bool plusIsSpace);

// Splits "a=1&b=x%20y" into decoded names and values; the first of a repeated name wins.
std::map<std::string, std::string> parsedQuery(std::string_view query);

}  // namespace backend::http
