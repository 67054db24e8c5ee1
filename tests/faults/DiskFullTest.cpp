// A full disk, for the app and for the server. A save on a full disk fails without harming the
// previous record, and the app goes on saving once there is room: the steps run in a helper process,
// which may mount a small private file system. The server on a small file system that fills up
// refuses writes with 507 while it is full, keeps answering reads, loses nothing it acknowledged,
// and accepts writes again by itself soon after space comes back: even when only a little comes
// back, many more writes than that little could hold in the write-ahead log go on being accepted.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ServerProcess.h"
#include "WireTestSupport.h"

extern char** environ;

namespace faulttest {
namespace {

TEST(DiskFull, APreviousRecordSurvivesAFailedSaveAndTheAppGoesOn) {
    wiretest::TempDir dir;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = FAULT_DISK_FULL_SAVER, dataDir = dir.path().string();
    char* argv[] = {program.data(), dataDir.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(rc, 0) << "cannot start " << program;
    std::string output;
    char chunk[512];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    for (const char* step :
         {"OK the first save lands", "OK the save on a full disk fails", "OK the previous record is intact",
          "OK the failure reached the log", "OK the session keeps its values",
          "OK with room again, the next save lands", "OK the record loads"})
        EXPECT_NE(output.find(step), std::string::npos) << "missing \"" << step << "\" in:\n" << output;
    RecordProperty("disk", output.substr(0, output.find('\n')));
}

class Player {
  public:
    // Verified through the link mailed to `outbox`.
    Player(int port, const std::filesystem::path& outbox) : _client("127.0.0.1", port) {
        auto res = _client.Post("/v1/accounts", R"({"email":"full@disk.example","password":"secret one"})",
                                "application/json");
        if (!res || res->status != 200)
            throw std::runtime_error("sign-up failed");
        _client.set_bearer_token_auth(nlohmann::json::parse(res->body)["token"].get<std::string>());
        auto mail = _client.Post("/v1/accounts/me/verification", "{}", "application/json");
        auto links = wiretest::mailedLinks(outbox.parent_path(), "/auth/verify");
        if (!mail || mail->status != 200 || links.size() != 1 || wiretest::openLink(links[0]) != 200)
            throw std::runtime_error("cannot verify the account");
        _client.set_bearer_token_auth(nlohmann::json::parse(res->body)["token"].get<std::string>());
    }

    // The status of a write of `value`, with the error body when it was refused; -1 without answer.
    int set(const std::string& path, const std::string& value, nlohmann::json* error = nullptr) {
        auto res = _client.Post("/v1/database/set", nlohmann::json{{"path", path}, {"value", value}}.dump(),
                                "application/json");
        if (!res)
            return -1;
        if (error && res->status != 200)
            *error = nlohmann::json::parse(res->body, nullptr, false);
        return res->status;
    }

    std::string body(const std::string& path) {
        auto res = _client.Get(path);
        return res ? res->body : std::string();
    }

    int status(const std::string& path) {
        auto res = _client.Get(path);
        return res ? res->status : -1;
    }

    std::optional<std::string> read(const std::string& path) {
        auto res =
            _client.Post("/v1/database/read", nlohmann::json{{"path", path}}.dump(), "application/json");
        if (!res || res->status != 200)
            return std::nullopt;
        auto value = nlohmann::json::parse(res->body)["value"];
        return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
    }

  private:
    httplib::Client _client;
};

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Codes are six of A-Z and 0-9; each write claims a code of its own, so each has its own path.
std::string pathFor(int n) {
    return fmt::format("Codes/F{:05d}/LastLogin", n);
}

TEST(DiskFull, TheServerRefusesWritesWhileFullAndResumesByItselfWhenThereIsRoom) {
    wiretest::TempDir dir;
    // One account fills the disk: far past a player's quota and request rate.
    // The outbox lies outside the small disk, where the test can read the verification link.
    const auto outbox = dir.path() / "mail" / "outbox";
    wiretest::ServerProcess server(
        dir.path(),
        {{"quotas", {{"requestsPerSecond", 0}, {"maxTreeBytes", 1 << 30}, {"maxTreeChildren", 1 << 30}}},
         {"mail", {{"outboxDir", outbox.string()}}}});
    const auto state = dir.path() / "disk-state";
    server.runUnder({FAULT_SMALL_DISK, "16m", server.dataDir().string(), state.string()});
    try {
        server.start();
    } catch (const std::exception& e) {
        if (server.log().find("cannot mount") != std::string::npos)
            GTEST_SKIP() << "no small file system here: " << server.log();
        throw;
    }
    int changes = 0;
    auto disk = [&](int signal, const char* wanted) {
        ::kill(server.pid(), signal);
        std::string expected = fmt::format("{} {}", wanted, ++changes);
        ASSERT_TRUE(wiretest::waitUntil([&] { return readAll(state) == expected; })) << readAll(state);
    };
    Player player(server.port(), outbox);
    const std::string filler(40, 'v');  // LastLogin holds at most 64 bytes
    std::map<std::string, std::string> acknowledged;
    int next = 0;
    auto write = [&](nlohmann::json* error = nullptr) {
        std::string path = pathFor(next), value = fmt::format("{}-{}", next, filler);
        ++next;
        int status = player.set(path, value, error);
        if (status == 200)
            acknowledged[path] = value;
        return status;
    };
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(write(), 200);

    // The server gives back a reserve of space when the disk fills, so the first writes may still
    // land: the disk is filled again after each until writes are refused.
    disk(SIGUSR1, "full");
    int refused = 0, accepted = 0;
    for (int i = 0; i < 200 && refused < 20; ++i) {
        nlohmann::json error;
        int status = write(&error);
        ASSERT_TRUE(status == 200 || status == 507) << status << " " << error.dump() << "\n" << server.log();
        if (status == 507) {
            ++refused;
            EXPECT_EQ(error["error"]["status"], "storage-full");
            EXPECT_NE(error["error"]["message"].get<std::string>().find("storage is full"),
                      std::string::npos);
        } else {
            ++accepted;
            disk(SIGUSR1, "full");
        }
    }
    EXPECT_GE(refused, 20) << "writes went on being accepted on a full disk";
    EXPECT_EQ(player.status("/ready"), 503) << "a full disk is not ready for writes";
    EXPECT_NE(player.body("/metrics").find("\nrewards_storage_full 1\n"), std::string::npos);
    EXPECT_EQ(player.read(pathFor(0)), acknowledged[pathFor(0)]) << "reads stop on a full disk";

    disk(SIGUSR2, "room");
    auto freed = std::chrono::steady_clock::now();
    bool resumed = wiretest::waitUntil([&] { return write() == 200; });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - freed).count();
    ASSERT_TRUE(resumed) << server.log();
    EXPECT_LT(seconds, 5.0) << "writes took long to resume once there was room";
    EXPECT_EQ(player.status("/ready"), 200);
    EXPECT_NE(player.body("/metrics").find("\nrewards_storage_full 0\n"), std::string::npos);
    int refusedAfter = 0;
    for (int i = 0; i < 400; ++i)
        refusedAfter += write() != 200;
    EXPECT_EQ(refusedAfter, 0) << "the log took the freed space again" << server.log();

    int lost = 0;
    for (const auto& [path, value] : acknowledged)
        lost += player.read(path) != value;
    EXPECT_EQ(lost, 0) << "acknowledged writes lost";
    EXPECT_EQ(server.stop(), 0) << server.log();
    RecordProperty("refusedWhileFull", refused);
    RecordProperty("acceptedWhileFull", accepted);
    RecordProperty("acknowledged", static_cast<int>(acknowledged.size()));
    RecordProperty("secondsToResume", fmt::format("{:.3f}", seconds));
    std::printf(
        "disk full: %d refused and %d accepted while full; writes resumed %.3f s after space came "
        "back; %zu acknowledged, %d lost\n",
        refused, accepted, seconds, acknowledged.size(), lost);
}

// A server started on a disk that is still full is not ready (before, /ready answered 200 until
// the first write failed), and becomes ready by itself once there is room.
TEST(DiskFull, AServerStartedOnAFullDiskIsNotReadyUntilThereIsRoom) {
    wiretest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "db");
    wiretest::ServerProcess server(
        dir.path(), {{"databaseUrl", "sqlite:" + (dir.path() / "db" / "backend.sqlite3").string()},
                     {"signingKeyFile", (dir.path() / "signing-key.pem").string()},
                     {"mail", {{"outboxDir", (dir.path() / "outbox").string()}}}});
    const auto state = dir.path() / "disk-state";
    // The data directory's disk is filled before the server starts (the helper frees from that file).
    const std::string filler = (server.dataDir() / ".filler").string();
    server.runUnder({FAULT_SMALL_DISK, "8m", server.dataDir().string(), state.string(), "/bin/sh", "-c",
                     "head -c 16777216 /dev/zero > '" + filler + "' 2>/dev/null; exec \"$0\" \"$@\""});
    try {
        server.start();
    } catch (const std::exception& e) {
        if (server.log().find("cannot mount") != std::string::npos)
            GTEST_SKIP() << "no small file system here: " << server.log();
        throw;
    }
    Player player(server.port(), dir.path() / "outbox");
    EXPECT_EQ(player.status("/ready"), 503) << "a server started on a full disk said it was ready";
    EXPECT_NE(player.body("/ready").find("is full"), std::string::npos) << player.body("/ready");
    for (int i = 1; i <= 3; ++i) {  // 512 KiB each
        ::kill(server.pid(), SIGUSR2);
        std::string expected = fmt::format("room {}", i);
        ASSERT_TRUE(wiretest::waitUntil([&] { return readAll(state) == expected; })) << readAll(state);
    }
    EXPECT_TRUE(wiretest::waitUntil([&] { return player.status("/ready") == 200; })) << player.body("/ready");
    EXPECT_EQ(server.stop(), 0) << server.log();
}

}  // namespace
}  // namespace faulttest
