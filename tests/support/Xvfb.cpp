/*
 * Starts an Xvfb server on the first display number that works and points DISPLAY at it. The
 * constructor walks through the numbers, skips those with a lock file, and waits for each server
 * it spawns to create its socket or exit. Only a server that became ready is stored in _pid, which
 * the destructor uses to stop it; otherwise _problem holds the reason.
 */
#include "support/Xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace testsupport {

// The process id spreads the starting points, so parallel test processes seldom collide: pid 12345
// starts at 140 + 145 = 285.
Xvfb::Xvfb(std::string screen) {
    // Display numbers far from the usual ones; a taken number shows up as its lock file.
    for (int n = 140 + static_cast<int>(getpid() % 200); n < 1000; ++n) {
        const std::string lock = fmt::format("/tmp/.X{}-lock", n);
        if (std::filesystem::exists(lock))
            continue;
        _display = fmt::format(":{}", n);
        std::vector<std::string> args{"Xvfb",         _display,    "-screen", "0",
                                      screen,         "-nolisten", "tcp",     "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // posix_spawnp searches PATH and returns the error number itself instead of setting errno.
        const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            _problem = "Xvfb is not installed";
            return;
        }
        // Ready once its socket exists; gone when it exits (a race for the number, for example).
        const std::string socket = fmt::format("/tmp/.X11-unix/X{}", n);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Already reaped, so the cleanup after the loop must not signal this id, which the
                // system may reuse.
                pid = -1;
                break;
            }
            if (std::filesystem::exists(socket)) {
                _pid = pid;
                // Changes the environment of the whole process, so windows opened later, and child
                // processes, use this display.
                setenv("DISPLAY", _display.c_str(), 1);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    _problem = "no display could be started";
}

Xvfb::~Xvfb() {
    if (_pid > 0) {
        kill(_pid, SIGTERM);
        waitpid(_pid, nullptr, 0);
    }
}

}  // namespace testsupport
