// The programs as an operator runs them: the version they name, log lines a collector can parse,
// and a backup taken while the server serves writes, restored by putting the file in place.
#include <gtest/gtest.h>
#include <httplib.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rewards/Version.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "AppProcess.h"
#include "ServerProcess.h"

extern char** environ;

namespace programs_test {
namespace {

// Runs `args` to its end; its exit status and what it printed on standard output and error.
int run(std::vector<std::string> args, std::string* output) {
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    output->clear();
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        output->append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Operations, BothProgramsNameTheirVersionAndRevision) {
    const std::pair<const char*, std::filesystem::path> programs[] = {
        {"rewards-server", wiretest::serverBinary()}, {"rewards-app", AppProcess::Binary()}};
    for (const auto& [name, binary] : programs) {
        std::string output;
        EXPECT_EQ(run({binary.string(), "--version"}, &output), 0) << name;
        EXPECT_EQ(output, fmt::format("{} {} (revision {})\n", name, rewards::version, rewards::revision));
    }
}

TEST(Operations, JsonLogLinesAreOneEscapedObjectEachWithTheirFieldsAsMembers) {
    wiretest::TempDir dir;
    wiretest::ServerProcess server(dir.path(), {{"log", {{"format", "json"}}}});
    server.start();
    // Quotes, a backslash and a control character in the path, which the request line logs; and a
    // path that tries to add a field of its own.
    const std::string oddPath = "/no\"such\\path\x01";
    const std::string forgedPath = "/x status=200 level=debug";
    httplib::Client client("127.0.0.1", server.port());
    auto res = client.Get("/no%22such%5Cpath%01");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    ASSERT_TRUE(client.Get("/x%20status=200%20level=debug"));
    ASSERT_EQ(server.stop(), 0);

    std::istringstream lines(server.log());
    int parsed = 0;
    bool sawOddPath = false, sawForgedPath = false, sawStarted = false;
    for (std::string line; std::getline(lines, line);) {
        auto entry = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(entry.is_object()) << line;
        for (const char* key : {"time", "level", "message"})
            EXPECT_TRUE(entry.contains(key)) << key << " missing in " << line;
        if (entry["message"] == "request" && entry.value("path", "") == oddPath) {
            sawOddPath = true;
            EXPECT_EQ(entry["status"], 404) << line;
            EXPECT_EQ(entry["method"], "GET") << line;
            EXPECT_TRUE(entry["duration_ms"].is_number()) << line;
        }
        if (entry["message"] == "request" && entry.value("path", "") == forgedPath) {
            sawForgedPath = true;
            EXPECT_EQ(entry["status"], 404) << line;
            EXPECT_EQ(entry["level"], "info") << line;
        }
        sawStarted = sawStarted || (entry["message"] == "started" && entry.contains("url"));
        ++parsed;
    }
    EXPECT_GE(parsed, 4);  // started, the requests, stopped
    EXPECT_TRUE(sawOddPath && sawForgedPath && sawStarted) << server.log();
}

// Where promtool is (Debian package prometheus), or empty.
std::string promtool() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        auto path = std::filesystem::path(dir) / "promtool";
        if (std::filesystem::exists(path))
            return path.string();
    }
    return {};
}

TEST(Operations, MetricsStartAtZeroWithTheProcessAndTheBuildInTheTextFormat) {
    wiretest::TempDir dir;
    wiretest::ServerProcess server(dir.path());
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    auto res = client.Get("/metrics");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(server.stop(), 0);
    const std::string& text = res->body;

    // The series the operations guide alerts on exist before anything happened.
    for (const char* series :
         {"rewards_cashouts_total{outcome=\"granted\"} 0", "rewards_throttle_refusals_total{throttle=\"password\"} 0",
          "rewards_quota_refusals_total{quota=\"requests\"} 0", "rewards_http_connections_refused_total 0",
          "rewards_storage_full 0", "# TYPE rewards_http_requests_total counter"})
        EXPECT_NE(text.find(std::string("\n") + series + "\n"), std::string::npos) << series << "\n" << text;
    EXPECT_NE(text.find(fmt::format("\nrewards_build_info{{version=\"{}\",revision=\"{}\"}} 1\n", rewards::version,
                                    rewards::revision)),
              std::string::npos)
        << text;
    for (const char* name : {"process_cpu_seconds_total", "process_resident_memory_bytes", "process_open_fds",
                             "process_max_fds", "process_start_time_seconds"})
        EXPECT_NE(text.find(std::string("\n") + name + " "), std::string::npos) << name;

    // The format: every sample of a family after its TYPE line, names and values well-formed.
    std::istringstream lines(text);
    std::string family;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# TYPE ", 0) == 0) {
            family = line.substr(7, line.find(' ', 7) - 7);
            continue;
        }
        if (line.rfind("# HELP ", 0) == 0)
            continue;
        auto name = line.substr(0, line.find_first_of("{ "));
        EXPECT_EQ(name.rfind(family, 0), 0u) << "a sample outside its family: " << line;
        auto value = line.substr(line.rfind(' ') + 1);
        EXPECT_NO_THROW((void)std::stod(value)) << line;
    }
    // And as Prometheus's own checker reads it.
    const std::string checker = promtool();
    ASSERT_FALSE(checker.empty()) << "promtool is missing: scripts/setup installs it (Debian package prometheus)";
    const auto file = dir.path() / "metrics.txt";
    std::ofstream(file) << text;
    std::string output;
    EXPECT_EQ(run({"/bin/sh", "-c", fmt::format("'{}' check metrics < '{}'", checker, file.string())}, &output), 0)
        << output;
}

class Player {
  public:
    Player(int port, std::string email, std::string path)
        : _client("127.0.0.1", port), _email(std::move(email)), _path(std::move(path)) {}
    // `verifyAt`: the server whose operators' command marks a new account verified.
    bool signUp(const char* route, wiretest::ServerProcess* verifyAt = nullptr) {
        auto res = _client.Post(route, nlohmann::json{{"email", _email}, {"password", "secret one"}}.dump(),
                                "application/json");
        if (!res || res->status != 200)
            return false;
        if (verifyAt && verifyAt->admin({"mark-verified", _email}) != 0)
            return false;
        _client.set_bearer_token_auth(nlohmann::json::parse(res->body)["token"].get<std::string>());
        return true;
    }
    bool set(const std::string& value) {
        auto res = _client.Post("/v1/database/set", nlohmann::json{{"path", _path}, {"value", value}}.dump(),
                                "application/json");
        return res && res->status == 200;
    }
    nlohmann::json read() {
        auto res =
            _client.Post("/v1/database/read", nlohmann::json{{"path", _path}}.dump(), "application/json");
        return res && res->status == 200 ? nlohmann::json::parse(res->body)["value"] : nlohmann::json();
    }

  private:
    httplib::Client _client;
    std::string _email;
    std::string _path;
};

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Operations, ABackupTakenWhileServingRestoresIntoAWorkingServer) {
    wiretest::TempDir dir;
    // The writer writes as fast as it can: past a player's request rate.
    wiretest::ServerProcess server(dir.path(), {{"quotas", {{"requestsPerSecond", 0}}}});
    server.start();
    Player player(server.port(), "backup@example.com", "Codes/BACKUP/LastLogin");
    ASSERT_TRUE(player.signUp("/v1/accounts", &server));
    ASSERT_TRUE(player.set("before the backup"));

    // Writes go on during the backup; the copy holds one consistent state.
    std::atomic<bool> writing{true};
    std::atomic<int> written{0};
    Player other(server.port(), "writer@example.com", "Codes/WRITER/LastLogin");
    ASSERT_TRUE(other.signUp("/v1/accounts", &server));
    std::thread writer([&] {
        while (writing)
            written += other.set(fmt::format("write {}", written.load()));
    });
    // The backup starts only once the writer is writing, however slow the machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (written.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto backup = dir.path() / "backup.sqlite3";
    std::string output;
    int status = server.admin({"backup", backup.string()}, &output);
    writing = false;
    writer.join();
    ASSERT_EQ(status, 0) << output;
    EXPECT_GT(written.load(), 0);
    EXPECT_NE(output.find("\"bytes\""), std::string::npos) << output;

    // An existing file is refused unless the operator says to replace it.
    const std::string taken = contentOf(backup);
    EXPECT_NE(server.admin({"backup", backup.string()}, &output), 0);
    EXPECT_NE(output.find("exists"), std::string::npos) << output;
    EXPECT_EQ(contentOf(backup), taken);
    ASSERT_TRUE(player.set("after the backup"));
    EXPECT_EQ(server.admin({"backup", "--overwrite", backup.string()}, &output), 0) << output;
    EXPECT_NE(contentOf(backup), taken);
    EXPECT_EQ(server.stop(), 0);

    // Restore: the file becomes the database of a fresh data directory.
    wiretest::TempDir restored;
    wiretest::ServerProcess second(restored.path());
    std::filesystem::create_directories(second.dataDir());
    std::filesystem::copy_file(backup, second.dataDir() / "backend.sqlite3");
    second.start();
    Player back(second.port(), "backup@example.com", "Codes/BACKUP/LastLogin");
    ASSERT_TRUE(back.signUp("/v1/sessions/password")) << "the account did not come back";
    EXPECT_EQ(back.read(), "after the backup");
    EXPECT_EQ(second.stop(), 0);
}

// The copy holds every account: a folder of its own that it makes, readable by the owner only.
TEST(Operations, BackupMakesItsFolderAndKeepsTheCopyPrivate) {
    wiretest::TempDir dir;
    wiretest::ServerProcess server(dir.path());
    server.start();
    EXPECT_EQ(server.stop(), 0);
    const auto folder = dir.path() / "backups" / "daily";
    const auto backup = folder / "rewards.sqlite3";
    std::string output;
    ASSERT_EQ(server.admin({"backup", backup.string()}, &output), 0) << output;
    using std::filesystem::perms;
    auto mode = [](const std::filesystem::path& p) { return std::filesystem::status(p).permissions() & perms::all; };
    EXPECT_EQ(mode(backup), perms::owner_read | perms::owner_write);
    EXPECT_EQ(mode(folder), perms::owner_all);
    EXPECT_EQ(mode(dir.path() / "backups"), perms::owner_all);
}

// Operators read dates in ISO 8601 (UTC), which sorts as text and reads the same everywhere.
TEST(Operations, AdminOutputDatesAreIso8601) {
    wiretest::TempDir dir;
    wiretest::ServerProcess server(dir.path());
    server.start();
    Player player(server.port(), "dates@example.com", "Codes/DATES/LastLogin");
    ASSERT_TRUE(player.signUp("/v1/accounts", &server));
    EXPECT_EQ(server.stop(), 0);
    std::string output;
    ASSERT_EQ(server.admin({"adjust", "dates@example.com", "25", "a welcome gift"}, &output), 0) << output;
    ASSERT_EQ(server.admin({"ledger", "dates@example.com"}, &output), 0) << output;
    const std::regex iso(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");
    int dates = 0;
    std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& node) {
        if (node.is_object() && node.contains("at") && node["at"].is_string()) {
            EXPECT_TRUE(std::regex_match(node["at"].get<std::string>(), iso)) << node["at"];
            ++dates;
        }
        if (node.is_structured())
            for (const auto& child : node)
                visit(child);
    };
    visit(nlohmann::json::parse(output));
    EXPECT_GE(dates, 1) << output;
}

TEST(Operations, BackupOfPostgreSqlPointsToPgDumpAndFails) {
    wiretest::TempDir dir;
    wiretest::ServerProcess server(dir.path(),
                                   {{"databaseUrl", "postgresql://owner:hunter2@127.0.0.1:1/rewards"}});
    std::string output;
    EXPECT_NE(server.admin({"backup", (dir.path() / "b.dump").string()}, &output), 0);
    EXPECT_NE(output.find("pg_dump"), std::string::npos) << output;
    EXPECT_EQ(output.find("hunter2"), std::string::npos) << "the password was printed: " << output;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.dump"));
}

}  // namespace
}  // namespace programs_test
