// The JSON tree, callable functions and remote configuration.
#include <fmt/format.h>

#include "backend/Service.h"
#include "backend/http/JsonIo.h"
#include "backend/http/Routes.h"

namespace backend::http {

namespace {

// The returned reference points into `body`, so it must not outlive it. Only a missing key throws;
// a key that is present with a null value is returned like any other.
const nlohmann::json& member(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end())
        throw ServiceError(ErrorKind::InvalidArgument, fmt::format("\"{}\" is missing", name));
    return *it;
}

// A function call's "data" (an empty object when absent).
nlohmann::json functionData(const Request& req) {
    auto body = objectBody(req);
    auto it = body.find("data");
    // `body` is a local of this function, so its element is moved out rather than copied. An
    // explicit "data": null stays null; only an absent key becomes {}.
    return it == body.end() ? nlohmann::json::object() : std::move(*it);
}

// Wraps `fn`, which maps a request and its parsed body to a JSON value, as a POST handler. Parsing
// and `fn` both run inside guarded() and before writeJson(), so a throw from either leaves no 200
// written. A route that names no lane is Blocking and runs on the worker pool; Quick work may run
// on the I/O thread itself, so it must not block.
template <class Fn>
void postJson(Router& router, const std::string& pattern, Fn fn, Lane lane = Lane::Blocking) {
    router.post(
        pattern,
        [fn = std::move(fn)](const Request& req, Response& res) {
            guarded(req, res, [&] { writeJson(res, 200, fn(req, objectBody(req))); });
        },
        lane);
}

}  // namespace

// The handlers keep `service` by reference, so it must outlive every request the router serves.
void addDataRoutes(Router& router, Service& service) {
    postJson(
        router, "/v1/database/read",
        [&service](const Request& req, const nlohmann::json& body) {
            auto value = service.read(bearerToken(req), requiredText(body, "path"));
            // The tree holds no nulls, so null says "absent".
            return nlohmann::json{{"value", value ? std::move(*value) : nlohmann::json()}};
        },
        Lane::Quick);
    // The most frequent write: where the storage allows, no thread waits for its commit.
    router.post(
        "/v1/database/set",
        [&service](const Request& req, Response& res) {
            guarded(req, res, [&] {
                auto body = objectBody(req);
                service.set(bearerToken(req), requiredText(body, "path"), member(body, "value"));
                writeJson(res, 200, nlohmann::json::object());
            });
        },
        BackgroundHandler{[&service](const Request& req, Finished finished) {
                              auto body = objectBody(req);
                              service.setInBackground(bearerToken(req), requiredText(body, "path"),
                                                      member(body, "value"), std::move(finished));
                          },
                          [](const Request& req, Response& res, std::exception_ptr outcome) {
                              // The background failure is rethrown inside guarded(), so it is
                              // answered the same way as a throw from the plain handler above.
                              guarded(req, res, [&] {
                                  if (outcome)
                                      std::rethrow_exception(outcome);
                                  writeJson(res, 200, nlohmann::json::object());
                              });
                          },
                          {}});
    postJson(router, "/v1/database/new-key", [&service](const Request& req, const nlohmann::json& body) {
        return nlohmann::json{{"key", service.newKey(bearerToken(req), requiredText(body, "path"))}};
    });
    // Here "json" is a string holding JSON text, as in {"path": "a", "json": "{\"b\":1}"}, and is
    // passed on as text, where set takes "value" already parsed.
    postJson(router, "/v1/database/set-raw", [&service](const Request& req, const nlohmann::json& body) {
        service.setRawJson(bearerToken(req), requiredText(body, "path"), requiredText(body, "json"));
        return nlohmann::json::object();
    });
    // The economy's writes (spins, bets, ads, ...) go to the storage's writer whole where it takes
    // them, like a tree set; the others run on a lane by what they do.
    router.post(
        "/v1/functions/{name}",
        [&service](const Request& req, Response& res) {
            guarded(req, res, [&] {
                auto result = service.callFunction(bearerToken(req), req.captures.at(0), functionData(req));
                writeJson(res, 200, {{"data", std::move(result)}});
            });
        },
        [&service](const std::vector<std::string>& captures) {
            // Chosen per function name: captures.at(0) is the {name} part of the path.
            return service.isBriefRead(captures.at(0)) ? Lane::Quick : Lane::Blocking;
        },
        BackgroundHandler{
            [&service](Request& req, Finished finished) {
                // The result needs a home that outlasts this call: the request and the running
                // work share it, the work fills it, and the answer step below reads it.
                auto result = std::make_shared<nlohmann::json>();
                // Must come before the call, which takes `result` by move.
                req.pending = result;
                service.callFunctionInBackground(bearerToken(req), req.captures.at(0), functionData(req),
                                                 std::move(result), std::move(finished));
            },
            [](const Request& req, Response& res, std::exception_ptr outcome) {
                guarded(req, res, [&] {
                    if (outcome)
                        std::rethrow_exception(outcome);
                    // Reached only without an error. The cast must name the type stored in
                    // `pending` at the start, and the value is moved out, so it can be read just
                    // once.
                    auto& result = *std::static_pointer_cast<nlohmann::json>(req.pending);
                    writeJson(res, 200, {{"data", std::move(result)}});
                });
            },
            [&service](const std::vector<std::string>& captures) {
                return service.callsInBackground(captures.at(0));
            }});
    // Reads no bearer token: the values depend on the body's environmentId and, when given,
    // userId.
    postJson(
        router, "/v1/remote-config",
        [&service](const Request&, const nlohmann::json& body) {
            auto values =
                service.fetchRemoteConfig(requiredText(body, "environmentId"), optionalText(body, "userId"));
            return nlohmann::json{{"values", values}};
        },
        Lane::Quick);
}

}  // namespace backend::http
