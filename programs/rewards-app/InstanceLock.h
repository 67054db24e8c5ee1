// One app per data directory: two apps on the same records, key store and embedded database would
// overwrite each other's saves. The lock is an flock on <dataDir>/app.lock, which also holds the
// holder's process id for the message; the system releases it when the process ends, however it
// ends, so a crash leaves no stale lock.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace rewardsapp {

// Another process holds the data directory; what() says which and what to do.
class DataDirInUse : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class InstanceLock {
  public:
    // Creates the data directory when missing. Throws DataDirInUse when another process holds it,
    // std::runtime_error when the lock file cannot be made.
    explicit InstanceLock(const std::filesystem::path& dataDir);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

  private:
    int _fd = -1;
};

}  // namespace rewardsapp
