// A script's view of the server: JSON posted to an endpoint, and callable functions with their result
// data unwrapped. Each Caller holds one connection; make one per thread.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace wiretest {

struct Answer {
    int status = -1;  // -1: no answer at all
    nlohmann::json body;
};

class Caller {
  public:
    explicit Caller(const std::string& baseUrl) : _client(baseUrl) { _client.set_read_timeout(30, 0); }

    Answer post(const std::string& path, const nlohmann::json& body, const std::string& token = {}) {
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        auto res = _client.Post(path, headers, body.dump(), "application/json");
        if (!res)
            return {};
        return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
    }

    // A function's result data, or the error answer as it came.
    Answer call(const std::string& fn, const nlohmann::json& data, const std::string& token) {
        auto a = post("/v1/functions/" + fn, {{"data", data}}, token);
        if (a.status == 200)
            a.body = a.body["data"];
        return a;
    }

  private:
    httplib::Client _client;
};

// For programs that take any refusal as a failure (benches, load scripts): an endpoint's body or a
// function's data, or an exception naming the path, the status and the body. Keeps its connection
// alive between calls.
class StrictCaller {
  public:
    explicit StrictCaller(const std::string& baseUrl, int readTimeoutSeconds = 120) : _client(baseUrl) {
        _client.set_read_timeout(readTimeoutSeconds, 0);
        _client.set_keep_alive(true);
        _client.set_tcp_nodelay(true);
    }

    nlohmann::json post(const std::string& path, const nlohmann::json& body, const std::string& token = {}) {
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        auto res = _client.Post(path, headers, body.dump(), "application/json");
        if (!res)
            throw std::runtime_error(path + ": no answer");
        if (res->status != 200)
            throw std::runtime_error(path + ": " + std::to_string(res->status) + " " + res->body);
        return nlohmann::json::parse(res->body);
    }

    nlohmann::json call(const std::string& fn, const nlohmann::json& data, const std::string& token) {
        return post("/v1/functions/" + fn, {{"data", data}}, token)["data"];
    }

  private:
    httplib::Client _client;
};

}  // namespace wiretest
