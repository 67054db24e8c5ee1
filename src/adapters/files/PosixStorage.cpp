#include "adapters/files/PosixStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace adapters {
namespace {

[[noreturn]] void fail(std::string_view what, const std::string& path, int error) {
    throw platform::StorageError(fmt::format("{} {}: {}", what, path, std::strerror(error)));
}

// Closes the descriptor on every path out; close errors that matter are checked where they matter.
class Descriptor {
  public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    int release() { return std::exchange(_fd, -1); }

  private:
    int _fd;
};

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

void writeAll(int fd, const std::vector<uint8_t>& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool PosixStorage::Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> PosixStorage::ReadAll(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        fail("cannot open", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        fail("cannot inspect", path, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw platform::StorageError(fmt::format("cannot read {}: not a regular file", path));
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    uint8_t chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read", path, errno);
        }
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

void PosixStorage::ReplaceAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string directory = directoryOf(path);
    // A unique name per replace, so replaces of one file from several threads or processes never
    // write into each other's temporary file.
    std::string temp = path + ".XXXXXX";
    Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    if (fd.get() < 0) {
        fail("cannot create a temporary file for", path, errno);
    }
    try {
        writeAll(fd.get(), bytes, path);
        if (::fsync(fd.get()) != 0) {
            fail("cannot flush", path, errno);
        }
        if (::close(fd.release()) != 0) {
            fail("cannot close", path, errno);
        }
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            fail("cannot replace", path, errno);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // The rename itself lives in the directory: flush it so the new name survives a crash.
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
        fail("cannot flush the directory of", path, errno);
    }
}

}  // namespace adapters
