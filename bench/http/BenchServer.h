// The rewards-server a benchmark runs against: started by the benchmark (default settings, data in a
// fresh directory under the system's temporary directory, request log off) and stopped with
// SIGTERM at exit, unless REWARDS_BENCH_URL names a running one. REWARDS_BENCH_SERVER names another
// binary to start (an earlier build, to compare); REWARDS_BENCH_DATABASE=postgresql puts the data in
// a throwaway PostgreSQL cluster instead of SQLite.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <semaphore>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef REWARDS_BENCH_WITH_POSTGRES
#include "support/PgCluster.h"
#endif

#include "RawClient.h"

extern char** environ;

namespace httpbench {

// The rewards-server this process started, stopped with SIGTERM at exit.
class BenchServer {
  public:
    // `http` is merged into the server's http settings, `settings` into the top level.
    explicit BenchServer(const nlohmann::json& http = nlohmann::json::object(),
                         const nlohmann::json& settings = nlohmann::json::object()) {
        if (const char* url = std::getenv("REWARDS_BENCH_URL")) {
            _url = url;
            return;
        }
        std::random_device rd;
        _dir = std::filesystem::temp_directory_path() / ("rewards-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(_dir);
        nlohmann::json config = {{"dataDir", (_dir / "data").string()},
                                 {"http", {{"address", "127.0.0.1"}, {"logRequests", false}}},
                                 // Many accounts from one address, each far busier than a player.
                                 {"abuse", {{"accountsPerClient", 100000}, {"mailsPerClient", 100000}}},
                                 {"quotas", {{"requestsPerSecond", 0}}},
                                 // Nobody watches the ads a benchmark is served.
                                 {"economy", {{"adMinimumViewMs", 0}}},
                                 {"log", {{"level", "warn"}}}};
        if (const char* db = std::getenv("REWARDS_BENCH_DATABASE"); db && std::string(db) == "postgresql") {
#ifdef REWARDS_BENCH_WITH_POSTGRES
            _cluster = std::make_unique<testsupport::PgCluster>();
            if (!_cluster->Available())
                throw std::runtime_error("no PostgreSQL cluster: " + _cluster->Problem());
            config["databaseUrl"] = _cluster->CreateDatabase("bench");
            config["connections"] = 16;
#else
            throw std::runtime_error("built without the PostgreSQL cluster helper");
#endif
        }
        for (const auto& [key, value] : http.items())
            config["http"][key] = value;
        // REWARDS_BENCH_HTTP: more http settings as a JSON object ({"ioThreads": 4}, say), to try them.
        if (const char* extra = std::getenv("REWARDS_BENCH_HTTP"); extra && *extra) {
            const auto more = nlohmann::json::parse(extra);
            for (const auto& [key, value] : more.items())
                config["http"][key] = value;
        }
        for (const auto& [key, value] : settings.items())
            config[key] = value;
        if (!launch(config)) {
            if (!earlierBuild())
                throw std::runtime_error("rewards-server did not start");
            // A build older than these settings refuses them as unknown (and enforces no such limits).
            config.erase("abuse");
            config.erase("quotas");
            if (!launch(config))
                throw std::runtime_error("rewards-server did not start");
        }
    }
    ~BenchServer() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
        if (!_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(_dir, ec);
        }
    }
    const std::string& url() const {
        return _url;
    }
    // Marks the address verified with the operators' command, as only verified accounts use the
    // database; nothing for a server this process did not start.
    void markVerified(const std::string& email) const {
        admin({"mark-verified", email});
    }
    // Runs one operators' command (`rewards-server admin ...`) on the started server's data.
    // At most a few at once: each opens the storage with its own pool of database sessions, and
    // dozens in parallel would pass PostgreSQL's connection limit.
    void admin(const std::vector<std::string>& command) const {
        if (_dir.empty())
            return;
        AdminSlot slot(_adminSlots);
        std::vector<std::string> args{binaryPath(), "--config", (_dir / "server.json").string(), "admin"};
        args.insert(args.end(), command.begin(), command.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int status = 0;
        // The command's answer would mix into the benchmark's own output.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("admin " + command.front() + " failed");
    }
    pid_t pid() const {
        return _pid;
    }
    int port() const {
        return std::stoi(_url.substr(_url.rfind(':') + 1));
    }

  private:
    // Starts the server on `config`: false when it exits before listening (a setting refused).
    // The port is drawn below the ephemeral range, so that no outgoing connection of the load holds
    // it; another process may take it first, so a server that exits gets a few more draws.
    bool launch(const nlohmann::json& config) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            nlohmann::json withPort = config;
            withPort["http"]["port"] = quietPort();
            if (launchOn(withPort))
                return true;
        }
        return false;
    }
    bool launchOn(const nlohmann::json& config) {
        std::ofstream(_dir / "server.json") << config.dump();
        auto portFile = _dir / "port";
        std::vector<std::string> args{binaryPath(), "--config", (_dir / "server.json").string(),
                                      "--port-file", portFile.string()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start rewards-server");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(portFile)) {
            if (waitpid(_pid, nullptr, WNOHANG) == _pid) {
                _pid = -1;
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("rewards-server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(portFile);
        int port = 0;
        in >> port;
        _url = "http://127.0.0.1:" + std::to_string(port);
        return true;
    }
    static const char* earlierBuild() {
        const char* binary = std::getenv("REWARDS_BENCH_SERVER");
        return binary && *binary ? binary : nullptr;
    }
    static std::string binaryPath() {
        return earlierBuild() ? earlierBuild() : REWARDS_SERVER_BINARY;
    }

    class AdminSlot {
      public:
        explicit AdminSlot(std::counting_semaphore<>& slots) : _slots(slots) { _slots.acquire(); }
        ~AdminSlot() { _slots.release(); }
        AdminSlot(const AdminSlot&) = delete;
        AdminSlot& operator=(const AdminSlot&) = delete;

      private:
        std::counting_semaphore<>& _slots;
    };

#ifdef REWARDS_BENCH_WITH_POSTGRES
    std::unique_ptr<testsupport::PgCluster> _cluster;  // outlives the server, which uses it
#endif
    mutable std::counting_semaphore<> _adminSlots{4};
    std::string _url;
    std::filesystem::path _dir;
    pid_t _pid = -1;
};

// CPU seconds (user + system) a process has used so far (0 when unknown).
inline double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    if (fields.size() < 13)
        return 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

// The resident memory of a process in KiB (0 when unknown).
inline long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

}  // namespace httpbench
