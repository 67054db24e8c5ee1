#include "adapters/device/BrowserOpener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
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
    // The opener returns at once after handing the address to the browser; reap it off the frame.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace adapters
