// Killed with SIGKILL again and again while saving: a small saver program whose saves overlap (the
// seal is checked there), and the real rewards-app played through its console against a real
// rewards-server. After every kill the record file reads as one whole record that is no older than
// what was on disk before the kill, and no temporary file outlives the next start.
#include <gtest/gtest.h>

#include <algorithm>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "AppProcess.h"
#include "FaultSupport.h"
#include "ServerProcess.h"
#include "adapters/files/PosixStorage.h"
#include "app/models/UserData.h"
#include "app/services/RecordFiles.h"
#include "app/services/SaveService.h"

// Kills a process in a loop and reads its record file back after each kill. The saver reports
// numbers over a pipe, and the highest one read is the least balance the file may hold; the app
// has no such channel, so its lower bound is the file as read just before the kill. One data
// directory serves all runs of a test, so each start meets what the last kill left behind.
// signUpOnce has to run before the app loop, whose runs send no credentials.
extern char** environ;

namespace faulttest {
namespace {

// Starts the saver with its acknowledgements on a pipe; -1 when it could not start.
pid_t startSaver(const std::string& dir, const std::string& salt, std::int32_t floor, int* acks) {
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close the read end first: it may itself be descriptor 3.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The saver finds the pipe's write end at descriptor 3, which leaves its standard output out
    // of the protocol.
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    std::string program = FAULT_RECORD_SAVER, floorText = std::to_string(floor);
    // argv needs writable char pointers, so the const arguments are copied into locals that
    // outlive the spawn call.
    std::string dirText = dir, saltText = salt;
    char* argv[] = {program.data(), dirText.data(), saltText.data(), floorText.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now; otherwise a saver that died early would never show
    // up as end of file on the read end. *acks is set only on success, and the caller then owns
    // that descriptor.
    if (rc != 0) {
        ::close(out[0]);
        return -1;
    }
    *acks = out[0];
    return pid;
}

TEST(AppKill, TheRecordFileAlwaysReadsAsAWholeRecentRecord) {
    const int kills = rounds("REWARDS_APP_KILLS", 50);
    wiretest::TempDir dir;
    const std::string salt = "kill-test-salt";
    const std::string file = app::services::RecordFiles::PlainPath(dir.path().string(), "saver@kill.example");
    std::mt19937 random(std::random_device{}());
    adapters::PosixStorage storage;

    for (int k = 0; k < kills; ++k) {
        // Each run counts in a range of its own, above every earlier run's.
        const std::int32_t floor = (k + 1) * 1'000'000;
        int acks = -1;
        pid_t pid = startSaver(dir.path().string(), salt, floor, &acks);
        ASSERT_GT(pid, 0) << "cannot start the saver";
        const int wanted = std::uniform_int_distribution<int>(1, 12)(random);
        int seen = 0;
        std::int32_t lastAcked = 0;
        std::string buffer;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen < wanted && std::chrono::steady_clock::now() < deadline) {
            pollfd p{acks, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char chunk[256];
            ssize_t n = ::read(acks, chunk, sizeof chunk);
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (auto pos = buffer.find('\n'); pos != std::string::npos; pos = buffer.find('\n')) {
                lastAcked = std::max(lastAcked, static_cast<std::int32_t>(std::stol(buffer.substr(0, pos))));
                ++seen;
                buffer.erase(0, pos + 1);
            }
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(acks);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself in run " << k << " with " << status;
        ASSERT_GE(seen, wanted) << "run " << k << ": too few saves ended before the deadline";

        app::models::UserData record;
        ASSERT_NO_THROW(record = app::models::UserData::Deserialize(storage.ReadAll(file)))
            << "run " << k << ": the record file does not read";
        EXPECT_EQ(record.SC, app::services::SaveService::SealOf(record, salt)) << "run " << k;
        EXPECT_GE(record.Coins, lastAcked) << "run " << k << ": older than a save that had ended";
        EXPECT_LT(record.Coins, floor + 1'000'000) << "run " << k;
    }
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using programs_test::AppProcess;

std::optional<app::models::UserData> readRecord(const fs::path& file) {
    try {
        adapters::PosixStorage storage;
        return app::models::UserData::Deserialize(storage.ReadAll(file.string()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> temporaryFiles(const fs::path& dir) {
    std::vector<std::string> names;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (adapters::PosixStorage::IsTemporaryName(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    }
    return names;
}

// Signs up, verifies the address and logs in once, so that every later start signs in by itself.
void signUpOnce(const fs::path& data, const std::vector<std::string>& args,
                const wiretest::ServerProcess& server) {
    AppProcess app(data, args);
    // Each wait passes on the position it found, so the next search does not match text from an
    // earlier screen.
    std::size_t at = app.WaitFor("== AuthenticationScene ==");
    ASSERT_NE(at, std::string::npos) << app.Output();
    for (const char* line :
         {"press PrivacyAcceptButton", "type FullNameInput Kim Kill", "type EmailInput kill@example.com",
          "type PasswordInput secret123", "press SignUpButton"})
        app.Send(line);
    at = app.WaitFor("== LoginScene ==", at);
    ASSERT_NE(at, std::string::npos) << app.Output();
    at = app.WaitFor("You need to verify your email address", at);
    ASSERT_NE(at, std::string::npos) << app.Output();
    std::vector<std::string> links;
    // The mail may arrive late: up to 200 looks, 50 ms apart, allow it about ten seconds.
    for (int i = 0; i < 200 && links.empty(); ++i) {
        links = wiretest::verificationLinks(server.dataDir());
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(links.empty());
    // The link is split into port and path because the client takes the port when it is built and
    // the path with the request.
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(links.front(), parts, std::regex(R"(http://127\.0\.0\.1:(\d+)(/.*))")));
    httplib::Client client("127.0.0.1", std::stoi(parts[1]));
    ASSERT_TRUE(client.Get(parts[2].str()));
    for (const char* line : {"press PopupOkButton", "type EmailInput kill@example.com",
                             "type PasswordInput secret123", "press LoginButton"})
        app.Send(line);
    ASSERT_NE(app.WaitFor("== MainScene ==", at), std::string::npos) << app.Output();
    app.Send("quit");
    ASSERT_GE(app.WaitForExit(20s), 0) << app.Output();
}

// The real app: often killed while it starts (its sign-in loads and saves the record), and in every
// fourth run right after a spin's win, while that win is being saved.
TEST(AppKill, TheRealAppKilledDuringSavesRestartsFromAWholeRecentRecord) {
    const int kills = rounds("REWARDS_APP_KILLS", 50);
    wiretest::TempDir dir;
    fs::create_directories(dir.path() / "server");
    wiretest::ServerProcess server(dir.path() / "server");
    server.start();
    std::ofstream(dir.path() / "config.json")
        << R"({"adFillRate": 1.0, "adLoadSeconds": 0.05, "adMinimumViewSeconds": 0})";
    const fs::path data = dir.path() / "app";
    const std::vector<std::string> args{"--config", (dir.path() / "config.json").string(), "--backend",
                                        server.baseUrl()};
    ASSERT_NO_FATAL_FAILURE(signUpOnce(data, args, server));
    const fs::path records = data / "records";
    const fs::path file = records / "killdata.klmn";
    ASSERT_TRUE(readRecord(file).has_value());

    std::mt19937 random(std::random_device{}());
    int spins = 0, leftAfterKill = 0;
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE(testing::Message() << "run " << k);
        const std::vector<std::string> leftByEarlierRuns = temporaryFiles(records);
        AppProcess app(data, args);
        if (k % 4 == 3) {
            // A whole spin: the kill lands while its win is saved.
            ASSERT_NE(app.WaitFor("== MainScene =="), std::string::npos) << app.Output();
            // This run's own first save may be under way by now; only what was there before it
            // started must be gone.
            for (const auto& name : temporaryFiles(records))
                EXPECT_EQ(std::count(leftByEarlierRuns.begin(), leftByEarlierRuns.end(), name), 0)
                    << name << " was left by an earlier run";
            std::size_t at = app.Output().size();
            bool won = false;
            for (int attempt = 0; attempt < 20 && !won; ++attempt) {
                app.Send("tap Wheel");
                const std::size_t ad = app.WaitFor("You can close this ad now", at, 5s);
                if (ad == std::string::npos) {
                    app.Send("press PopupOkButton");  // the ad was not ready yet
                    at = app.Output().size();
                    std::this_thread::sleep_for(100ms);
                    continue;
                }
                app.Send("act close");
                won = app.WaitFor("You won ", ad, 20s) != std::string::npos;
                at = app.Output().size();
            }
            ASSERT_TRUE(won) << app.Output();
            ++spins;
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        } else {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 1500)(random)));
        }
        const auto before = readRecord(file);
        ASSERT_TRUE(before.has_value()) << "the record file does not read before the kill";
        app.Kill();

        const auto after = readRecord(file);
        ASSERT_TRUE(after.has_value()) << "the record file does not read after the kill";
        EXPECT_GE(after->Coins, before->Coins) << "older than the record on disk before the kill";
        EXPECT_FALSE(after->C) << "an honest record flagged";
        leftAfterKill += temporaryFiles(records).empty() ? 0 : 1;
    }
    const auto last = readRecord(file);
    ASSERT_TRUE(last.has_value());
    EXPECT_GT(last->Coins, 0) << "the spins paid";
    RecordProperty("kills", kills);
    RecordProperty("spins", spins);
    RecordProperty("temporary_files_left_by_a_kill", leftAfterKill);
    std::printf(
        "%d kills (%d right after a win), final balance %d; %d kills left a temporary file, each "
        "removed by the next start\n",
        kills, spins, last->Coins, leftAfterKill);
}

}  // namespace
}  // namespace faulttest
