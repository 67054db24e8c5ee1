/*
 * Implements header and query lookup for requests, the setters of responses and the decoding of
 * URL text. parsedQuery() cuts a query string into pairs and lets urlDecoded() decode each half,
 * giving the map that Request::param() reads. Lookups return references, either into the request
 * or to one shared empty string, so they copy nothing.
 */
#include "backend/http/Message.h"

#include <algorithm>

namespace backend::http {

namespace {

// ASCII letters only and independent of the locale, so header order cannot change with the
// environment.
char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Lives as long as the program, so header() and param() can return a reference to it when nothing
// is found.
const std::string emptyText;

}  // namespace

// "Content-Type" and "content-type" are each not less than the other, so the map holds them as one
// key.
bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lowered(x) < lowered(y); });
}

const std::string& Request::header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? emptyText : it->second;
}

const std::string& Request::param(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? emptyText : it->second;
}

void Response::setHeader(std::string name, std::string value) {
    // Replacing a value keeps the name's first spelling, since the existing key stays.
    headers.insert_or_assign(std::move(name), std::move(value));
}

void Response::setBody(std::string content, std::string type) {
    body = std::move(content);
    contentType = std::move(type);
}

std::string urlDecoded(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Needs two characters after the '%', so a cut-off escape such as "100%" or "%4" is copied
        // unchanged.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%41" gives 4 * 16 + 1 = 65, "A". The decoded character skips the '+' rule
                // below, so "%2B" stays a plus even in a query, and "%2541" becomes "%41" without
                // a second decoding.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::map<std::string, std::string> parsedQuery(std::string_view query) {
    std::map<std::string, std::string> params;
    while (!query.empty()) {
        auto amp = query.find('&');
        // Pairs are split before decoding, so "%26" or "%3D" inside a value does not act as a
        // separator.
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty())
            continue;
        // The first '=' divides, so "a=b=c" gives "a" the value "b=c". A name without '=' gets "".
        auto eq = pair.find('=');
        std::string name = urlDecoded(pair.substr(0, eq), true);
        std::string value =
            eq == std::string_view::npos ? std::string{} : urlDecoded(pair.substr(eq + 1), true);
        // emplace() does not overwrite, which is what makes the first of a repeated name win.
        params.emplace(std::move(name), std::move(value));
    }
    return params;
}

}  // namespace backend::http
