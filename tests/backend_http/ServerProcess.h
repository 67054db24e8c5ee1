// A real rewards-server process for end-to-end tests: its own temporary data directory and
// configuration, listening on a free loopback port, stopped with SIGTERM like an operator would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace wiretest {

// A directory removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return _path; }

  private:
    std::filesystem::path _path;
};

std::filesystem::path serverBinary();

class ServerProcess {
  public:
    // `settings` is merged over the test defaults (cheap password hashing, quiet log, port 0).
    explicit ServerProcess(const std::filesystem::path& dir,
                           nlohmann::json settings = nlohmann::json::object());
    ~ServerProcess();  // kills a server the test left running

    // Starts the server through `launcher` (a program and its first arguments, which runs the rest of
    // its command line) from the next start on; the signals of stop() and pid() go to the launcher.
    void runUnder(std::vector<std::string> launcher) { _launcher = std::move(launcher); }
    // Starts the server and waits until it accepts connections. `port` 0 = a free one.
    void start(int port = 0);
    // Runs the server on `port` expecting it to exit by itself (within 30 s); returns the exit status
    // and, in `output`, what it wrote.
    int runToExit(int port, std::string* output);
    // SIGTERM, then waits for the exit; returns the exit status (-1 when it did not exit normally).
    int stop();
    // Runs `rewards-server --config <file> admin <args...>`; returns its exit status and output.
    int admin(const std::vector<std::string>& args, std::string* output = nullptr,
              const std::string& input = {});

    int port() const { return _port; }
    pid_t pid() const { return _pid; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(_port); }
    const std::filesystem::path& dataDir() const { return _dataDir; }
    std::string log() const;  // what the server wrote, for failure messages

  private:
    std::filesystem::path _dir;
    std::filesystem::path _dataDir;
    std::filesystem::path _config;
    std::filesystem::path _portFile;
    std::filesystem::path _logFile;
    std::vector<std::string> _launcher;
    pid_t _pid = -1;
    int _port = 0;
};

// The verification links in the data directory's mail outbox, oldest first.
std::vector<std::string> verificationLinks(const std::filesystem::path& dataDir);
// The links to `path` ("/auth/reset", "/identity/verify", ...) in the outbox, oldest first.
std::vector<std::string> mailedLinks(const std::filesystem::path& dataDir, const std::string& path);
// The mail files in the outbox.
std::size_t outboxSize(const std::filesystem::path& dataDir);

}  // namespace wiretest
