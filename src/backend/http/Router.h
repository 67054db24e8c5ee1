// The table of endpoints: route files register a handler per method and path pattern, the server
// hands every parsed request to handle(). A pattern is a path whose segments may be "{name}", which
// matches one segment of 1-64 characters out of A-Z a-z 0-9 _ - (the value lands in
// Request::captures). Registration happens before serving; handle() is then safe on any thread.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/http/ClientAddress.h"
#include "backend/http/Message.h"

namespace backend::http {

using Handler = std::function<void(const Request&, Response&)>;

// Where a route runs. Quick routes only read (no commit, password hash or mail): on the connection's
// I/O thread when the router says they cannot block there (storage reads that stay local), else on
// a small pool that stays busy; Blocking routes may wait for milliseconds (a group commit gathers
// as many writes as there are threads waiting), so they always run on the larger worker pool.
enum class Lane { Quick, Blocking };
// A route whose lane depends on the request: called with the path's captured values.
using LaneChooser = std::function<Lane(const std::vector<std::string>& captures)>;

// A route that hands its work over (a write the storage runs in the background) instead of holding
// a thread while it waits. `start` runs where the connection is served, so it must not block: it
// hands `finished` on with the work, or throws; `finished` is then called once, from any thread,
// with the work's exception or nothing. `answer` makes the response from that, back where the
// connection is served.
// `start` may leave what `answer` needs in Request::pending. On a route with parameters, `applies`
// says per request (from the captured values) whether it is answered in the background at all.
using Finished = std::function<void(std::exception_ptr)>;
struct BackgroundHandler {
    std::function<void(Request&, Finished)> start;
    std::function<void(const Request&, Response&, std::exception_ptr)> answer;
    std::function<bool(const std::vector<std::string>& captures)> applies;
};

class Router {
  public:
    void get(const std::string& pattern, Handler handler, Lane lane = Lane::Blocking) {
        add("GET", pattern, std::move(handler), lane);
    }
    void post(const std::string& pattern, Handler handler, Lane lane = Lane::Blocking) {
        add("POST", pattern, std::move(handler), lane);
    }
    void post(const std::string& pattern, Handler handler, LaneChooser chooseLane) {
        add("POST", pattern, std::move(handler), Lane::Blocking, std::move(chooseLane));
    }
    // `handler` on the Blocking lane, or `background` when background routes are on.
    void post(const std::string& pattern, Handler handler, BackgroundHandler background);
    // As above, `handler` on the lane `chooseLane` picks for the requests `background` does not apply to.
    void post(const std::string& pattern, Handler handler, LaneChooser chooseLane, BackgroundHandler background);
    // Before serving: from then on Request::clientAddress is the client behind these proxies.
    void trustProxies(TrustedProxies proxies) { _proxies = std::move(proxies); }
    // Before serving: whether the Quick routes' handlers may run on an I/O thread (they never
    // wait for anything but local memory and files).
    void runQuickInline(bool inlined) { _quickInline = inlined; }
    bool quickInline() const { return _quickInline; }
    // Before serving: whether routes with a background handler use it (the storage writes in the
    // background).
    void runInBackground(bool enabled) { _inBackground = enabled; }
    // Throws std::logic_error when the method and pattern are registered already.
    // A chooser, when given, decides the lane of each request instead of `lane`.
    void add(const std::string& method, const std::string& pattern, Handler handler,
             Lane lane = Lane::Blocking, LaneChooser chooseLane = {});

    // The lane of the route the request matches; Quick when none does (the answer is an error).
    Lane laneOf(const Request& req) const;

    // Answers requests that match no route (instead of the 404 error).
    void fallback(Handler handler) { _fallback = std::move(handler); }

    // Runs the handler of the matching route (HEAD runs the GET route; the server drops the body).
    // No route: 404 with the error body. A handler that throws: 500 with a generic message, the
    // details logged. Returns the matched pattern, for metrics and logs; "" when nothing matched.
    std::string_view handle(Request& req, Response& res) const;

    // The request's route is answered in the background (it has a background handler, and they
    // are on). Then start() instead of handle(): it runs the route's `start` and returns the matched
    // pattern; `finished` is called exactly once, with the exception when `start` threw. Once it
    // has been, answer() makes the response as the route's `answer` does (a throw there: 500).
    bool inBackground(const Request& req) const;
    std::string_view start(Request& req, Finished finished) const;
    void answer(const Request& req, std::exception_ptr outcome, Response& res) const;

  private:
    struct Route {
        std::string method;
        std::string pattern;
        std::vector<std::string> segments;  // of the pattern, for parameterised routes
        Handler handler;
        Lane lane;
        LaneChooser chooseLane;
        BackgroundHandler background;
    };
    const Route* backgroundRoute(const Request& req) const;
    const Route* find(const std::string& method, const std::string& path,
                      std::vector<std::string>& captures) const;

    TrustedProxies _proxies;
    std::unordered_map<std::string, Route> _exact;  // key: "METHOD path"
    std::vector<Route> _parameterised;
    Handler _fallback;
    bool _quickInline = false;
    bool _inBackground = false;
};

}  // namespace backend::http
