/*
 * Runs the app as a child process with a pipe as its standard input and files for its output and
 * errors. Send writes command lines into the pipe, and WaitFor polls the output file for the app's
 * response, starting from an offset so that a test can step through a session. The exit is awaited
 * with the input closed or left open, and the destructor kills a child that is still running. A
 * value of -1 marks a process already reaped or an input already closed.
 */
#include "AppProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace programs_test {

std::filesystem::path AppProcess::Binary() {
    const char* dir = std::getenv("REWARDS_BINARY_DIR");
    return std::filesystem::path(dir ? dir : ".") / "programs" / "rewards-app" / "rewards-app";
}

// The output files stand beside the data directory, not in it: for "x/data" they are "x/data.out"
// and "x/data.err".
AppProcess::AppProcess(const std::filesystem::path& dataDir, std::vector<std::string> extraArgs)
    : _outFile(dataDir.string() + ".out") {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    // The child must not keep the writing end, or it would never see the end of its input after
    // the parent closes its own.
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, _outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dataDir.string() + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{Binary().string(), "--console", "--data-dir", dataDir.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // These pointers lead into the strings of args, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    if (rc != 0) {
        // The destructor doesn't run when a constructor throws, so the pipe has to be closed here.
        close(pipeFds[1]);
        throw std::runtime_error("cannot start " + Binary().string());
    }
    _stdin = pipeFds[1];
}

AppProcess::~AppProcess() {
    if (_stdin >= 0)
        close(_stdin);
    if (_pid > 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
}

void AppProcess::Send(const std::string& commandLine) {
    const std::string line = commandLine + "\n";
    if (write(_stdin, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("the app stopped reading its input");
    }
}

std::string AppProcess::Output() const {
    std::ifstream in(_outFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Text of 3 characters found at offset 10 gives 13, ready to be passed as the next start. The
// search comes before the time check, so even a limit of zero looks once.
std::size_t AppProcess::WaitFor(const std::string& text, std::size_t from,
                                std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string out = Output();
        const std::size_t at = out.find(text, std::min(from, out.size()));
        if (at != std::string::npos)
            return at + text.size();
        if (std::chrono::steady_clock::now() > until)
            return std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void AppProcess::Kill() {
    if (_pid > 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
        _pid = -1;
    }
}

// Closing the pipe gives the app the end of its input, and nothing can be sent afterwards. If the
// time runs out the result is -1 and the child is left to Kill or the destructor.
int AppProcess::Finish(std::chrono::milliseconds limit) {
    if (_stdin >= 0) {
        close(_stdin);
        _stdin = -1;
    }
    return WaitForExit(limit);
}

int AppProcess::WaitForExit(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            // A child ended by a signal is reported as in a shell: SIGKILL, number 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

}  // namespace programs_test
