/*
 * Runs the server binary as a child process and reads what it leaves on disk. The constructor only
 * writes a merged JSON configuration; start() spawns the child and learns its port from a file the
 * child writes, and stop() or the destructor ends it. A positive `_pid` means a child that has not
 * been reaped yet, and the signalling and waiting rest on that. One-off runs, such as admin
 * commands, share the same configuration but keep their pid local. The free functions at the end
 * scan the data directory's outbox for mail.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace wiretest {

namespace {

using Clock = std::chrono::steady_clock;

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Objects merge key by key, anything else replaces the old value. Merging {"http":
// {"maxConnections": 20}} over the defaults therefore keeps the address, port and threads of
// "http" and adds one key, while a number or an array is overwritten whole.
void mergeInto(nlohmann::json& base, const nlohmann::json& over) {
    for (const auto& [key, value] : over.items()) {
        if (value.is_object() && base.contains(key) && base[key].is_object())
            mergeInto(base[key], value);
        else
            base[key] = value;
    }
}

// Runs `args` with stdout and stderr into `logFile` (appended), stdin from `inputFile` if set.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& logFile,
            const std::filesystem::path& inputFile = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the opening of descriptor 1: stderr becomes a duplicate of it, so both streams
    // append to the same file in the order written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!inputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
    std::vector<char*> argv;
    // The pointers borrow from `args`, which outlives the call. posix_spawn takes argv[0] as a
    // path and does not search PATH, so a launcher needs a path too.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// The exit status, or -1 when the process did not exit normally or not before the deadline.
int waitExit(pid_t pid, std::chrono::milliseconds timeout, bool* exited = nullptr) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Asked before the deadline is checked, so a timeout of zero still takes one look. Success
        // also reaps the child: its pid may be reused afterwards and must not be signalled or
        // waited for again.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (exited)
                *exited = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() > deadline) {
            if (exited)
                *exited = false;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a child's state
    }
}

}  // namespace

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        _path = base / ("wire-test-" + std::to_string(rd()) + std::to_string(rd()));
        // False means the name already exists, so another one is drawn; a directory left by
        // someone else is never adopted.
        if (std::filesystem::create_directory(_path))
            break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
}

std::filesystem::path serverBinary() {
    const auto relative = std::filesystem::path("programs") / "rewards-server" / "rewards-server";
    if (const char* dir = std::getenv("REWARDS_BINARY_DIR"))
        return std::filesystem::path(dir) / relative;
    // Without the variable: the build directory that holds this test binary holds the server too.
    std::error_code ec;
    // Climbs from the running executable: for /b/tests/x/run it tries /b/tests/x, then /b/tests,
    // then /b. The root needs its own check because its parent is itself and the path would never
    // become empty.
    for (auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path(); !ec && !dir.empty();
         dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / relative))
            return dir / relative;
        if (dir == dir.root_path())
            break;
    }
    throw std::runtime_error("rewards-server not found: set REWARDS_BINARY_DIR to the build directory");
}

ServerProcess::ServerProcess(const std::filesystem::path& dir, nlohmann::json settings)
    : _dir(dir),
      _dataDir(dir / "data"),
      _config(dir / "server.json"),
      _portFile(dir / "port"),
      _logFile(dir / "server.log") {
    std::filesystem::create_directories(dir);
    nlohmann::json config = {
        {"dataDir", _dataDir.string()},
        {"argon2", {{"timeCost", 1}, {"memoryKiB", 1024}}},
        // A stop waits for idle keep-alive connections to time out; a short wait keeps restarts quick.
        {"http", {{"address", "127.0.0.1"}, {"port", 0}, {"threads", 16}, {"keepAliveTimeoutMs", 1000}}},
        {"log", {{"level", "info"}}},
    };
    mergeInto(config, settings);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any child reads it.
    std::ofstream(_config) << config.dump(2);
}

ServerProcess::~ServerProcess() {
    if (_pid > 0) {
        // SIGKILL cannot be ignored, and the wait that follows reaps the child so that no zombie
        // stays behind.
        kill(_pid, SIGKILL);
        waitExit(_pid, std::chrono::seconds(10));
    }
}

void ServerProcess::start(int port) {
    if (_pid > 0)
        throw std::logic_error("the server is already running");
    std::error_code ec;
    // A port file from an earlier run would end the wait below at once and yield the old port.
    std::filesystem::remove(_portFile, ec);
    std::vector<std::string> args = _launcher;
    for (std::string arg :
         {serverBinary().string(), std::string("--config"), _config.string(), std::string("--port"),
          std::to_string(port), std::string("--port-file"), _portFile.string()})
        args.push_back(std::move(arg));
    _pid = spawn(args, _logFile);
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(_portFile)) {
        bool exited = false;
        waitExit(_pid, std::chrono::milliseconds(0), &exited);
        if (exited) {
            // The child has been reaped, so the pid is forgotten before throwing. When the start
            // merely takes too long, `_pid` stays set and the destructor kills the child.
            _pid = -1;
            throw std::runtime_error("rewards-server exited at start:\n" + log());
        }
        if (Clock::now() > deadline)
            throw std::runtime_error("rewards-server did not start in time:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    _port = std::stoi(readAll(_portFile));
}

int ServerProcess::runToExit(int port, std::string* output) {
    auto outFile = _dir / "run.out";
    std::error_code ec;
    std::filesystem::remove(outFile, ec);
    // Neither `_launcher` nor `_pid` is involved, so stop() and the destructor know nothing of
    // this child; it is ended and reaped right here.
    pid_t pid = spawn({serverBinary().string(), "--config", _config.string(), "--port", std::to_string(port)},
                      outFile);
    bool exited = false;
    int status = waitExit(pid, std::chrono::seconds(30), &exited);
    if (!exited) {
        kill(pid, SIGKILL);
        waitExit(pid, std::chrono::seconds(10));
    }
    if (output)
        *output = readAll(outFile);
    return exited ? status : -1;
}

int ServerProcess::stop() {
    if (_pid <= 0)
        return -1;
    kill(_pid, SIGTERM);
    bool exited = false;
    int status = waitExit(_pid, std::chrono::seconds(30), &exited);
    // After a timeout `_pid` is kept, so a second stop() or the destructor can still reach the
    // process.
    if (exited)
        _pid = -1;
    return status;
}

int ServerProcess::admin(const std::vector<std::string>& args, std::string* output,
                         const std::string& input) {
    std::vector<std::string> argv{serverBinary().string(), "--config", _config.string(), "admin"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto outFile = _dir / "admin.out";
    std::filesystem::remove(outFile);
    std::filesystem::path inFile;
    // Without input the path stays empty and the child inherits the test's own stdin.
    if (!input.empty()) {
        inFile = _dir / "admin.in";
        std::ofstream(inFile) << input;
    }
    pid_t pid = spawn(argv, outFile, inFile);
    int status = waitExit(pid, std::chrono::seconds(60));
    if (output)
        *output = readAll(outFile);
    return status;
}

std::string ServerProcess::log() const {
    return readAll(_logFile);
}

std::vector<std::string> verificationLinks(const std::filesystem::path& dataDir) {
    return mailedLinks(dataDir, "/auth/verify");
}

std::vector<std::string> mailedLinks(const std::filesystem::path& dataDir, const std::string& path) {
    std::vector<std::filesystem::path> files;
    // With an error code a missing outbox gives an empty iteration instead of an exception, hence
    // no links.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir / "outbox", ec)) {
        if (entry.path().extension() == ".eml")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // names start with the time of sending
    const std::string marker = path + "?token=";
    std::vector<std::string> links;
    for (const auto& file : files) {
        std::string text = readAll(file);
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            auto start = text.rfind("http", at);
            auto end = text.find_first_of(" \r\n", at);
            if (start != std::string::npos)
                links.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        }
    }
    return links;
}

}  // namespace wiretest

namespace wiretest {

// Counts only the .eml entries, and answers 0 when the outbox does not exist.
std::size_t outboxSize(const std::filesystem::path& dataDir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir / "outbox", ec))
        n += entry.path().extension() == ".eml";
    return n;
}

}  // namespace wiretest
