#include "adapters/device/BrowserOpener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace adapters {

BrowserOpener::BrowserOpener(platform::Log* log, std::string opener)
    : _log(log), _opener(std::move(opener)) {}

bool BrowserOpener::IsWebAddress(const std::string& url) {
    std::string lowered(url.substr(0, 8));
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const bool scheme = lowered.rfind("https://", 0) == 0 || lowered.rfind("http://", 0) == 0;
    const bool clean =
        std::none_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    return scheme && clean && url.size() > 8;
}

bool BrowserOpener::Open(const std::string& url) {
    if (!IsWebAddress(url)) {
        if (_log)
            _log->Error("refused to open a non-web address");
        return false;
    }
    if (_log)
        _log->Info("opening " + url);
    std::vector<char*> argv{_opener.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, _opener.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        if (_log)
            _log->Error("no browser opener available: " + _opener);
        return false;
    }
    // The opener returns soon after handing the address to a browser, and fails as soon when there is
    // none: a failure within this wait is reported; one still running by then is taken as a browser
    // on its way and reaped off the frame.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return true;
            if (_log)
                _log->Error("no browser could open the address (" + _opener + " failed)");
            return false;
        }
        if (done < 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace adapters
