// rewards-earning-pace: one rewards-server on loopback with the default pace of earning (an ad counts
// after 5 s, a survey after 15% of its stated length and never under 5 s). For S seconds four
// accounts earn through ads and surveys only, each as fast as the server lets anything count:
//   parallel - T connections serving, waiting out and completing ads and spinning, and T more doing
//              the same with the best-paying survey offered, all at once;
//   ads      - one connection, ads back to back;
//   surveys  - one connection, the best-paying survey offered, back to back;
//   mixed    - one connection, an ad, then a survey, and so on.
// It prints what each was paid, in coins and extrapolated to an hour, beside the ceiling that the
// settings give (economy::earningCeiling).
#include <httplib.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "backend/ServiceConfig.h"
#include "backend/economy/Ceiling.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

class Caller {
  public:
    explicit Caller(const std::string& baseUrl) : _client(baseUrl) {
        _client.set_read_timeout(60, 0);
        _client.set_keep_alive(true);
    }
    // The function's data, or null when it was refused.
    json call(const std::string& fn, const json& data, const std::string& token) {
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        auto res =
            _client.Post("/v1/functions/" + fn, headers, json{{"data", data}}.dump(), "application/json");
        if (!res || res->status != 200)
            return nullptr;
        return json::parse(res->body)["data"];
    }
    json post(const std::string& path, const json& body) {
        auto res = _client.Post(path, body.dump(), "application/json");
        if (!res || res->status != 200)
            throw std::runtime_error(path + ": refused");
        return json::parse(res->body);
    }

  private:
    httplib::Client _client;
};

struct Tally {
    std::atomic<long> ads{0}, surveys{0}, adCoins{0}, surveyCoins{0}, refused{0};
};

std::atomic<long> ops{0};
std::string op() {
    return "op" + std::to_string(++ops);
}

void sleepMs(std::int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool ad(Caller& c, const std::string& token, std::int64_t minimumMs, Tally& t) {
    json served = c.call("adServe", {{"unit", "Rewarded_Android"}}, token);
    if (served.is_null())
        return false;
    sleepMs(minimumMs + 5);
    json done = c.call("adComplete", {{"op", op()}, {"adId", served["adId"]}}, token);
    if (done.is_null()) {
        ++t.refused;
        return false;
    }
    json spin = c.call("spinWheel", {{"op", op()}, {"token", done["token"]}}, token);
    if (spin.is_null())
        return false;
    ++t.ads;
    t.adCoins += spin["reward"].get<long>();
    return true;
}

bool survey(Caller& c, const std::string& token, const backend::EconomySettings& settings, Tally& t) {
    json offers = c.call("surveyOffers", json::object(), token);
    if (offers.is_null() || offers["offers"].empty())
        return false;
    // The best pay for the time it takes.
    const json* best = nullptr;
    double bestRate = 0;
    for (const auto& o : offers["offers"]) {
        const double rate =
            o["reward"].get<double>() /
            static_cast<double>(backend::economy::surveyMinimumMillis(settings, o["lengthSeconds"]));
        if (rate > bestRate)
            bestRate = rate, best = &o;
    }
    json served = c.call("surveyServe", {{"offer", (*best)["offerId"]}}, token);
    if (served.is_null())
        return false;
    sleepMs(backend::economy::surveyMinimumMillis(settings, (*best)["lengthSeconds"]) + 5);
    json done = c.call("surveyComplete", {{"op", op()}, {"surveyId", served["surveyId"]}}, token);
    if (done.is_null()) {
        ++t.refused;
        return false;
    }
    ++t.surveys;
    t.surveyCoins += done["reward"].get<long>();
    return true;
}

void report(const char* who, const Tally& t, double seconds) {
    const double coins = static_cast<double>(t.adCoins + t.surveyCoins);
    std::printf(
        "%-8s %4ld ads (%6ld coins) + %4ld surveys (%6ld coins) paid, %4ld refused, in %.0f s: %8.0f "
        "coins/hour\n",
        who, t.ads.load(), t.adCoins.load(), t.surveys.load(), t.surveyCoins.load(), t.refused.load(),
        seconds, coins * 3600.0 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    int threads = 8;
    CLI::App app{
        "Coins an hour one account earns over HTTP: a script with everything at once, one "
        "player one thing at a time, and the ceiling of the settings"};
    app.add_option("--seconds", seconds, "how long each account earns")->check(CLI::Range(5.0, 3600.0));
    app.add_option("--threads", threads, "the script's connections for ads, and as many for surveys")
        ->check(CLI::Range(1, 64));
    CLI11_PARSE(app, argc, argv);

    const backend::EconomySettings settings;  // the defaults a server runs with
    wiretest::TempDir root;
    wiretest::ServerProcess server(root.path(), {{"argon2", {{"timeCost", 1}, {"memoryKiB", 1024}}},
                                                 {"quotas", {{"requestsPerSecond", 0}}},
                                                 {"log", {{"level", "warn"}}}});
    server.start();
    auto account = [&](const std::string& email) {
        Caller c(server.baseUrl());
        const std::string token =
            c.post("/v1/accounts", {{"email", email}, {"password", "secret1"}})["token"];
        if (server.admin({"mark-verified", email}) != 0)
            throw std::runtime_error("mark-verified failed");
        return token;
    };
    const std::string parallelToken = account("parallel@pace.example");
    const std::string adsToken = account("ads@pace.example");
    const std::string surveysToken = account("surveys@pace.example");
    const std::string mixedToken = account("mixed@pace.example");
    const auto adMs = settings.adMinimumView.count();

    Tally parallel, ads, surveys, mixed;
    std::atomic<bool> stop{false};
    const auto began = Clock::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            Caller c(server.baseUrl());
            while (!stop.load())
                ad(c, parallelToken, adMs, parallel);
        });
        workers.emplace_back([&] {
            Caller c(server.baseUrl());
            while (!stop.load())
                if (!survey(c, parallelToken, settings, parallel))
                    sleepMs(10);
        });
    }
    workers.emplace_back([&] {
        Caller c(server.baseUrl());
        while (!stop.load())
            ad(c, adsToken, adMs, ads);
    });
    workers.emplace_back([&] {
        Caller c(server.baseUrl());
        while (!stop.load())
            if (!survey(c, surveysToken, settings, surveys))
                sleepMs(10);
    });
    workers.emplace_back([&] {
        Caller c(server.baseUrl());
        for (bool adTurn = true; !stop.load(); adTurn = !adTurn)
            adTurn ? ad(c, mixedToken, adMs, mixed) : survey(c, mixedToken, settings, mixed);
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& w : workers)
        w.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();

    const auto ceiling = backend::economy::earningCeiling(settings);
    std::printf(
        "settings: ad minimum %lld ms, survey minimum %.0f%% of the stated length and at least %lld ms\n",
        static_cast<long long>(adMs), settings.surveyMinimumFraction * 100,
        static_cast<long long>(settings.surveyMinimum.count()));
    std::printf("ceiling: %.0f coins/hour (ads only %.0f, surveys only %.0f)\n", ceiling.perHour,
                ceiling.adsPerHour, ceiling.surveysPerHour);
    report("parallel", parallel, elapsed);
    report("ads", ads, elapsed);
    report("surveys", surveys, elapsed);
    report("mixed", mixed, elapsed);
    // A wheel's luck over a short run: allow the spins' spread beside the ceiling's expected value.
    bool held = true;
    for (const Tally* t : {&parallel, &ads, &surveys, &mixed})
        held = held &&
               static_cast<double>(t->adCoins + t->surveyCoins) * 3600.0 / elapsed <= ceiling.perHour * 1.5;
    std::printf("%s: %s\n", held ? "held" : "FAILED",
                held ? "no account earned more than the ceiling (within the wheel's luck)"
                     : "an account earned more than the ceiling");
    return held ? 0 : 1;
}
