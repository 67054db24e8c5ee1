// A writer process is killed with SIGKILL in the middle of its writes; after reopening, every write
// it reported as acknowledged is there.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "TestService.h"
#include "backend/admin/Admin.h"

// Starts a separate writer program, reads the numbers it acknowledges through a pipe, kills it and
// opens its data directory again to compare. The writer books one coin per number and reports a
// number only after the service has returned, so a number read here promises a ledger entry.
// posix_spawn takes the environment from this variable.
extern char** environ;

namespace backend::test {
namespace {

TEST(Durability, AcknowledgedWritesSurviveAKilledProcess) {
    TempDir dir;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close the read end first: it may itself be descriptor 3, the writer's acknowledgement channel.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The writer prints to descriptor 3, so the pipe's write end is placed there.
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    std::string program = BACKEND_DURABILITY_WRITER;
    std::string dataDir = dir.path().string();
    char* argv[] = {program.data(), dataDir.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // Read acknowledgements until enough have arrived (or the deadline passes), then kill mid-write.
    constexpr long wanted = 300;
    // Starting at -1 makes 0 the first number expected.
    long lastAck = -1;
    std::string buffer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // poll waits at most a second, so the deadline is checked even when the writer is silent.
    while (lastAck < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        char chunk[256];
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        // End of file means the writer is gone; the parent closed its own write end, so none is
        // left open.
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // A read may end inside a number. After "12\n1" the 12 is taken and "1" waits for the next
        // chunk.
        for (auto pos = buffer.find('\n'); pos != std::string::npos; pos = buffer.find('\n')) {
            long ack = std::stol(buffer.substr(0, pos));
            EXPECT_EQ(ack, lastAck + 1);
            lastAck = ack;
            buffer.erase(0, pos + 1);
        }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    // An exit of its own would mean the crash was never tested.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended by itself";
    ASSERT_GE(lastAck, wanted) << "too few acknowledged writes before the deadline";

    ManualClock clock;
    Service reopened(testConfig(dir.path(), clock));
    const nlohmann::json ledger = reopened.admin().ledger("owner@crash.example");
    std::vector<bool> seen(static_cast<std::size_t>(lastAck + 1), false);
    std::int64_t sum = 0;
    for (const auto& entry : ledger["entries"]) {
        sum += entry["amount"].get<std::int64_t>();
        const std::string reference = entry["reference"].get<std::string>();
        ASSERT_EQ(reference.rfind("operator:", 0), 0u) << reference;
        // "operator:" has 9 characters, so "operator:17" gives 17.
        const long i = std::stol(reference.substr(9));
        // Later entries may exist, because the kill can fall between a booking and the reading of
        // its number.
        if (i <= lastAck)
            seen[static_cast<std::size_t>(i)] = true;
    }
    for (long i = 0; i <= lastAck; ++i)
        EXPECT_TRUE(seen[static_cast<std::size_t>(i)]) << "acknowledged write " << i << " is lost";
    EXPECT_EQ(ledger["balance"].get<std::int64_t>(), sum) << "the balance is the sum of its entries";
    EXPECT_EQ(reopened.signInWithPassword("owner@crash.example", "secret1", "t").user.email,
              "owner@crash.example");
}

}  // namespace
}  // namespace backend::test
