// A service in a fresh temporary data directory, with cheap password hashing and a clock the test
// moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "backend/Service.h"
#include "backend/admin/Admin.h"

namespace backend::test {

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        do {
            _path = base / ("backend-test-" + std::to_string(rd()) + std::to_string(rd()));
        } while (!std::filesystem::create_directory(_path));
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return _path; }

  private:
    std::filesystem::path _path;
};

struct ManualClock {
    std::atomic<std::int64_t> millis{1'700'000'000'000};
    void advanceSeconds(std::int64_t s) { millis += s * 1000; }
};

// A test binary that runs these tests on another storage engine sets this: it answers the
// databaseUrl for a data directory, the same one each time it is asked for the same directory.
inline std::function<std::string(const std::filesystem::path&)>& storageForTests() {
    static std::function<std::string(const std::filesystem::path&)> pick;
    return pick;
}

inline ServiceConfig testConfig(const std::filesystem::path& dataDir, ManualClock& clock) {
    ServiceConfig config;
    config.dataDir = dataDir;
    if (storageForTests())
        config.databaseUrl = storageForTests()(dataDir);
    config.argon2 = {1, 8 * 1024, 1};
    config.nowMillis = [&clock] { return clock.millis.load(); };
    config.publicBaseUrl = "http://127.0.0.1:9";
    config.maintenanceInterval = std::chrono::seconds(0);  // tests sweep when they mean to
    config.quotas.requestsPerSecond = 0;                   // the clock stands still: no bucket would refill
    return config;
}

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override { open(); }

    void open() {
        service.reset();
        ServiceConfig config = testConfig(dir.path(), clock);
        configure(config);
        service = std::make_unique<Service>(config);
    }

    // Fixtures change the settings here.
    virtual void configure(ServiceConfig&) {}

    Session newPlayer(const std::string& email, const std::string& password = "secret1") {
        return service->createAccount(email, password, "test-client");
    }

    // A player whose address is verified, as every player is who reached the game.
    Session verifiedPlayer(const std::string& email, const std::string& password = "secret1") {
        Session session = newPlayer(email, password);
        service->admin().markEmailVerified(email);
        session.user.emailVerified = true;
        return session;
    }

    // Returns the kind of the ServiceError `fn` throws; fails the test when it throws nothing.
    template <class F>
    static std::optional<ErrorKind> errorOf(F&& fn, std::string* message = nullptr) {
        try {
            fn();
        } catch (const ServiceError& e) {
            if (message)
                *message = e.what();
            return e.kind();
        }
        return std::nullopt;
    }

    // One ad served and watched for its minimum time; answers the completion token.
    std::string watchAd(const Session& player) {
        const std::string op = "watch-" + std::to_string(++_watched);
        auto served = service->callFunction(player.token, "adServe", {{"unit", "Rewarded_Android"}});
        clock.advanceSeconds(6);
        return service->callFunction(player.token, "adComplete",
                                     {{"op", op}, {"adId", served["adId"]}})["token"];
    }

    std::vector<std::filesystem::path> outbox() {
        std::vector<std::filesystem::path> files;
        auto dirPath = dir.path() / "outbox";
        if (std::filesystem::exists(dirPath))
            for (const auto& e : std::filesystem::directory_iterator(dirPath))
                if (e.path().extension() == ".eml")
                    files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // The link token of the newest mail holding a link to `path` ("/auth/verify", "/auth/reset",
    // "/identity/verify"); empty when there is none.
    std::string lastLinkToken(const std::string& path = "/auth/verify") {
        auto files = outbox();
        const std::string marker = path + "?token=";
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            std::string text = slurp(*it);
            auto at = text.find(marker);
            if (at == std::string::npos)
                continue;
            auto start = at + marker.size();
            auto end = text.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", start);
            return text.substr(start, end - start);
        }
        ADD_FAILURE() << "no mail with a link to " << path;
        return {};
    }

    TempDir dir;
    ManualClock clock;
    int _watched = 0;
    std::unique_ptr<Service> service;
};

}  // namespace backend::test
