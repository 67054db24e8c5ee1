// A save on a full disk fails without harming the previous record, and the app goes on saving once
// there is room. The steps run in a helper process, which may mount a small private file system.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ServerProcess.h"  // TempDir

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

}  // namespace
}  // namespace faulttest
