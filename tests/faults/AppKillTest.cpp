// The app is killed with SIGKILL while its saves overlap, again and again. After every kill the
// record file reads as one whole record (its seal matches its values) that is no older than the
// last save the app saw end.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "FaultSupport.h"
#include "ServerProcess.h"  // TempDir
#include "adapters/files/PosixStorage.h"
#include "app/models/UserData.h"
#include "app/services/RecordFiles.h"
#include "app/services/SaveService.h"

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
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    std::string program = FAULT_RECORD_SAVER, floorText = std::to_string(floor);
    std::string dirText = dir, saltText = salt;
    char* argv[] = {program.data(), dirText.data(), saltText.data(), floorText.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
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
    const std::string file =
        Assets::Services::RecordFiles::PlainPath(dir.path().string(), "saver@kill.example");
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

        Assets::Models::UserData record;
        ASSERT_NO_THROW(record = Assets::Models::UserData::Deserialize(storage.ReadAll(file)))
            << "run " << k << ": the record file does not read";
        EXPECT_EQ(record.SC, Assets::Services::SaveService::SealOf(record, salt)) << "run " << k;
        EXPECT_GE(record.Coins, lastAcked) << "run " << k << ": older than a save that had ended";
        EXPECT_LT(record.Coins, floor + 1'000'000) << "run " << k;
    }
}

}  // namespace
}  // namespace faulttest
