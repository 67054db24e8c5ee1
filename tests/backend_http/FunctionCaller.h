// A script's view of the server: JSON posted to an endpoint, and callable functions with their result
// data unwrapped. Each Caller holds one connection; make one per thread.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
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

}  // namespace wiretest
