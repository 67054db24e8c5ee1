// rewards-app started as a player starts it, in console mode: commands go to its standard input,
// and its screen output is collected in a file the test reads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace programs_test {

class AppProcess {
  public:
    AppProcess(const std::filesystem::path& dataDir, std::vector<std::string> extraArgs = {});
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    void Send(const std::string& commandLine);
    // Everything the app printed so far.
    std::string Output() const;
    // Waits until the output after `from` holds `text`; returns the offset after it, or npos.
    std::size_t WaitFor(const std::string& text, std::size_t from = 0,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Closes the input and waits for the exit code (-1 when it had to be killed).
    int Finish(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // SIGKILL, and waits for the end.
    void Kill();
    // Waits for the exit code with the input left open (-1 when the app is still running then).
    int WaitForExit(std::chrono::milliseconds limit);

    static std::filesystem::path Binary();

  private:
    pid_t _pid = -1;
    int _stdin = -1;
    std::filesystem::path _outFile;
};

}  // namespace programs_test
