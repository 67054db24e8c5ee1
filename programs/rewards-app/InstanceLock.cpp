/*
 * Takes an exclusive lock on a file in the data directory for as long as the object lives, and
 * turns a refusal into an exception that names the holder when it can.
 */
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace rewardsapp {

InstanceLock::InstanceLock(const std::filesystem::path& dataDir) {
    std::filesystem::create_directories(dataDir);
    const auto file = dataDir / "app.lock";
    _fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The descriptor is opened close-on-exec, so a program started by the app cannot inherit it
    // and keep the lock alive.
    if (_fd < 0)
        throw std::runtime_error(fmt::format("cannot create {}: {}", file.string(), std::strerror(errno)));
    if (::flock(_fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because pread and close below may change errno.
        const int error = errno;
        char pid[32] = {};
        ssize_t n = ::pread(_fd, pid, sizeof pid - 1, 0);
        std::string holder = n > 0 ? std::string(pid, static_cast<std::size_t>(n)) : std::string();
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' '))
            holder.pop_back();
        ::close(_fd);
        // A constructor that throws gets no destructor call, so the descriptor is closed by hand
        // before either throw.
        _fd = -1;
        if (error != EWOULDBLOCK)
            throw std::runtime_error(fmt::format("cannot lock {}: {}", file.string(), std::strerror(error)));
        throw DataDirInUse(fmt::format(
            "another rewards-app{} is using the data directory {}; close it first, or start this one with "
            "another --data-dir",
            holder.empty() ? "" : " (process " + holder + ")", dataDir.string()));
    }
    // Written only once the lock is held, so a refused second app never overwrites the holder's
    // id.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Only for the message a second app shows; the lock holds without it.
    [[maybe_unused]] const bool written =
        ::ftruncate(_fd, 0) == 0 &&
        ::pwrite(_fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
}

InstanceLock::~InstanceLock() {
    if (_fd >= 0)
        ::close(_fd);
}

}  // namespace rewardsapp
