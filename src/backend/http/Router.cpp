/*
 * Finds the route for a method and path and runs its handler, turning what the handler throws into
 * an error answer. Patterns without parameters sit in a hash map that is tried first; the others
 * are scanned in a list. A request takes one of two ways: handle() runs it to the end, or, when
 * inBackground() says so, start() hands the work on and answer() builds the response later. Each
 * step looks the route up again in tables without a lock, so registration must be over before
 * serving starts.
 */
#include "backend/http/Router.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "backend/http/JsonIo.h"

namespace backend::http {

namespace {

constexpr std::size_t maxParameterLength = 64;

// More than two characters means the braces hold a name, so "{}" is a literal segment. The name is
// not stored separately: values are captured by position.
bool isParameter(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

bool parameterChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A value that fails here makes the route not match, so the handler never sees it. "a-1" passes;
// "a.b" and an empty segment do not.
bool validParameter(std::string_view value) {
    if (value.empty() || value.size() > maxParameterLength)
        return false;
    for (char c : value)
        if (!parameterChar(c))
            return false;
    return true;
}

// Empty pieces are kept: "/a/b" gives "", "a", "b", and "/a/" gives "", "a", "". A trailing slash
// therefore makes a different path. find() splits request paths the same way, and the two must
// stay in step for the counts to agree.
std::vector<std::string> segmentsOf(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        out.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// Runs a route's handler: a throw becomes a 500 with a generic message, the details logged; a
// ServiceError that escaped its route keeps its kind (503 for storage that is briefly away).
template <class Fn>
void answerOrFail(const Request& req, Response& res, Fn&& run) {
    try {
        run();
    } catch (const ServiceError& e) {
        // Starts from a fresh response, so headers or a body the handler had already set do not go
        // out with the error.
        res = Response{};
        answerServiceError(res, e);
    } catch (const std::exception& e) {
        res = Response{};
        answerInternalError(req, res, e.what());
    } catch (...) {
        res = Response{};
        answerInternalError(req, res, "unknown exception");
    }
}

}  // namespace

void Router::add(const std::string& method, const std::string& pattern, Handler handler, Lane lane,
                 LaneChooser chooseLane) {
    Route route{method, pattern, segmentsOf(pattern), std::move(handler), lane, std::move(chooseLane), {}};
    bool parameterised = false;
    for (const auto& segment : route.segments)
        parameterised = parameterised || isParameter(segment);
    if (!parameterised) {
        // An exact route is found by its key alone, so its segments are not needed.
        route.segments.clear();
        // The key has the form "GET /identity/keys"; find() must build it the same way. emplace
        // leaves an existing entry in place and reports false, which becomes the error.
        if (!_exact.emplace(method + " " + pattern, std::move(route)).second)
            throw std::logic_error(fmt::format("route {} {} registered twice", method, pattern));
        return;
    }
    // Compares the pattern text, so "/a/{x}" and "/a/{y}" count as different routes; find() then
    // takes the one registered first.
    for (const auto& existing : _parameterised)
        if (existing.method == method && existing.pattern == pattern)
            throw std::logic_error(fmt::format("route {} {} registered twice", method, pattern));
    _parameterised.push_back(std::move(route));
}

// The result points into the route tables, so a later registration may invalidate it. captures is
// written just when a parameterised route matches; otherwise it keeps what it held.
const Router::Route* Router::find(const std::string& method, const std::string& path,
                                  std::vector<std::string>& captures) const {
    // Every request looks its route up a few times (its lane, whether it runs in the background, its
    // handler): the key is built in a buffer of the thread's own, not allocated each time.
    thread_local std::string key;
    key.assign(method).append(" ").append(path);
    if (auto it = _exact.find(key); it != _exact.end())
        return &it->second;
    if (_parameterised.empty())
        return nullptr;
    // These views point into `path` and are good for this call alone; the clear keeps the capacity
    // for the next one.
    thread_local std::vector<std::string_view> segments;
    segments.clear();
    for (std::size_t start = 0; start <= path.size();) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        segments.emplace_back(path.data() + start, slash - start);
        start = slash + 1;
    }
    for (const auto& route : _parameterised) {
        if (route.method != method || route.segments.size() != segments.size())
            continue;
        bool matches = true;
        for (std::size_t i = 0; i < segments.size() && matches; ++i)
            matches = isParameter(route.segments[i]) ? validParameter(segments[i])
                                                     : route.segments[i] == segments[i];
        if (!matches)
            continue;
        // Filled after the whole pattern has matched, so a route that fails halfway leaves no
        // values behind.
        captures.clear();
        for (std::size_t i = 0; i < segments.size(); ++i)
            if (isParameter(route.segments[i]))
                captures.emplace_back(segments[i]);
        return &route;
    }
    return nullptr;
}

void Router::post(const std::string& pattern, Handler handler, BackgroundHandler background) {
    post(pattern, std::move(handler), LaneChooser{}, std::move(background));
}

void Router::post(const std::string& pattern, Handler handler, LaneChooser chooseLane,
                  BackgroundHandler background) {
    // Registers first and attaches the background handler afterwards. A duplicate throws here,
    // before the existing route's background handler could be replaced.
    add("POST", pattern, std::move(handler), Lane::Blocking, std::move(chooseLane));
    if (auto it = _exact.find("POST " + pattern); it != _exact.end()) {
        it->second.background = std::move(background);
        return;
    }
    for (auto& route : _parameterised)
        if (route.method == "POST" && route.pattern == pattern)
            route.background = std::move(background);
}

const Router::Route* Router::backgroundRoute(const Request& req) const {
    if (!_inBackground)
        return nullptr;
    std::vector<std::string> captures;
    const Route* route = find(req.method, req.path, captures);
    if (!route || !route->background.start)
        return nullptr;
    // Without `applies`, the background handler takes all of the route's requests.
    return !route->background.applies || route->background.applies(captures) ? route : nullptr;
}

bool Router::inBackground(const Request& req) const {
    return backgroundRoute(req) != nullptr;
}

// Call it after inBackground() returned true for this request: the route is used without a null
// check. The address is rewritten in place from the peer to the client, so a request goes through
// start() or handle() once, not both.
std::string_view Router::start(Request& req, Finished finished) const {
    req.clientAddress = _proxies.clientOf(req.clientAddress, req.header("X-Forwarded-For"));
    const Route* route = find(req.method, req.path, req.captures);
    // Called once: by the work, or here when `start` threw before handing it on.
    auto once = std::make_shared<std::atomic<bool>>(false);
    // Copies of this callback share one flag through the pointer. The exchange lets a single
    // caller through, even if the work finishes on another thread while `start` throws here.
    auto finishOnce = [once, finished = std::move(finished)](std::exception_ptr outcome) {
        if (!once->exchange(true))
            finished(std::move(outcome));
    };
    try {
        route->background.start(req, finishOnce);
    } catch (...) {
        finishOnce(std::current_exception());
    }
    return route->pattern;
}

// start() has already put the captured values in the request, so those found here are dropped. The
// outcome goes to the route's `answer`, which decides what a failure looks like; what it throws
// itself becomes an error answer.
void Router::answer(const Request& req, std::exception_ptr outcome, Response& res) const {
    std::vector<std::string> captures;
    const Route* route = find(req.method, req.path, captures);
    answerOrFail(req, res, [&] { route->background.answer(req, res, std::move(outcome)); });
}

Lane Router::laneOf(const Request& req) const {
    std::vector<std::string> captures;
    const Route* route = find(req.method == "HEAD" ? std::string("GET") : req.method, req.path, captures);
    if (!route)
        return Lane::Quick;
    // A chooser, when set, overrides the fixed lane.
    return route->chooseLane ? route->chooseLane(captures) : route->lane;
}

std::string_view Router::handle(Request& req, Response& res) const {
    req.clientAddress = _proxies.clientOf(req.clientAddress, req.header("X-Forwarded-For"));
    const Route* route = find(req.method == "HEAD" ? std::string("GET") : req.method, req.path, req.captures);
    if (!route && _fallback) {
        _fallback(req, res);
        return {};
    }
    if (!route) {
        // The decoded path may hold bytes that are not UTF-8, which writeJson replaces instead of
        // throwing.
        writeError(res, 404, "not-found", fmt::format("no such endpoint: {} {}", req.method, req.path));
        return {};
    }
    answerOrFail(req, res, [&] { route->handler(req, res); });
    // The view refers to the router's own copy of the pattern, so it stays valid after the request
    // is gone.
    return route->pattern;
}

}  // namespace backend::http
