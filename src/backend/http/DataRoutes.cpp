// The JSON tree, callable functions and remote configuration.
#include <fmt/format.h>

#include "backend/Service.h"
#include "backend/http/JsonIo.h"
#include "backend/http/Routes.h"

namespace backend::http {

namespace {

const nlohmann::json& member(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end())
        throw ServiceError(ErrorKind::InvalidArgument, fmt::format("\"{}\" is missing", name));
    return *it;
}

template <class Fn>
void postJson(httplib::Server& server, const std::string& pattern, Fn fn) {
    server.Post(pattern, [fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
        guarded(req, res, [&] { writeJson(res, 200, fn(req, objectBody(req))); });
    });
}

}  // namespace

void addDataRoutes(httplib::Server& server, Service& service) {
    postJson(server, "/v1/database/read",
             [&service](const httplib::Request& req, const nlohmann::json& body) {
                 auto value = service.read(bearerToken(req), requiredText(body, "path"));
                 // The tree holds no nulls, so null says "absent".
                 return nlohmann::json{{"value", value ? std::move(*value) : nlohmann::json()}};
             });
    postJson(server, "/v1/database/set", [&service](const httplib::Request& req, const nlohmann::json& body) {
        service.set(bearerToken(req), requiredText(body, "path"), member(body, "value"));
        return nlohmann::json::object();
    });
    postJson(server, "/v1/database/new-key",
             [&service](const httplib::Request& req, const nlohmann::json& body) {
                 return nlohmann::json{{"key", service.newKey(bearerToken(req), requiredText(body, "path"))}};
             });
    postJson(server, "/v1/database/set-raw",
             [&service](const httplib::Request& req, const nlohmann::json& body) {
                 service.setRawJson(bearerToken(req), requiredText(body, "path"), requiredText(body, "json"));
                 return nlohmann::json::object();
             });
    server.Post(R"(/v1/functions/([A-Za-z0-9_-]{1,64}))",
                [&service](const httplib::Request& req, httplib::Response& res) {
                    guarded(req, res, [&] {
                        auto body = objectBody(req);
                        auto it = body.find("data");
                        nlohmann::json data = it == body.end() ? nlohmann::json::object() : *it;
                        auto result = service.callFunction(bearerToken(req), req.matches[1].str(), data);
                        writeJson(res, 200, {{"data", std::move(result)}});
                    });
                });
    postJson(server, "/v1/remote-config", [&service](const httplib::Request&, const nlohmann::json& body) {
        auto values =
            service.fetchRemoteConfig(requiredText(body, "environmentId"), optionalText(body, "userId"));
        return nlohmann::json{{"values", values}};
    });
}

}  // namespace backend::http
