/*
 * Reads, replaces, renames and removes files, turning system errors into platform::StorageError. A
 * replace writes a temporary file beside the target, flushes it, renames it over the target and
 * then flushes the directory, so a reader finds either the old content or the new. The calls that
 * change files on this path go through FileCalls, while reading and removing use the system
 * directly. Temporary files left by an interrupted replace are recognised by name and cleared by
 * RemoveTemporaryFiles.
 */
#include "adapters/files/PosixStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace adapters {

// The call writes the chosen name back into `pattern`, which must end in XXXXXX; the caller uses
// it afterwards as the file's path.
int FileCalls::MakeTemporary(std::string& pattern) {
    return ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
}
int FileCalls::OpenDirectory(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
ssize_t FileCalls::Write(int fd, const uint8_t* data, std::size_t size) {
    return ::write(fd, data, size);
}
int FileCalls::Sync(int fd) {
    return ::fsync(fd);
}
int FileCalls::Close(int fd) {
    return ::close(fd);
}
int FileCalls::Rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}
FileCalls& FileCalls::Real() {
    static FileCalls real;
    return real;
}

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

[[noreturn]] void fail(std::string_view what, const std::string& path, int error) {
    throw platform::StorageError(fmt::format("{} {}: {}", what, path, std::strerror(error)));
}

// Closes the descriptor on every path out; close errors that matter are checked where they matter.
class Descriptor {
  public:
    explicit Descriptor(int fd, FileCalls& calls = FileCalls::Real()) : _fd(fd), _calls(calls) {}
    ~Descriptor() {
        if (_fd >= 0) {
            _calls.Close(_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    // Gives up ownership so the destructor does not close the number again, when another thread
    // may already have been given it.
    int release() { return std::exchange(_fd, -1); }

  private:
    int _fd;
    FileCalls& _calls;
};

// "data/x" gives "data", "/x" gives "/" and a bare "x" gives ".", so the result can always be
// opened as a directory.
std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// One write may take only part of the bytes, so it continues from `done`. An interrupted call is
// retried, and a zero count throws because retrying could loop forever.
void writeAll(FileCalls& calls, int fd, const std::vector<uint8_t>& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = calls.Write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", path, errno);
        }
        if (n == 0) {
            throw platform::StorageError(fmt::format("cannot write {}: the disk took no bytes", path));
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
    // The size is only a hint for the allocation; the loop reads until the end, so a file that
    // grows or shrinks meanwhile is still read as it is found.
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

// On a failure before the rename, the target is untouched and the temporary file is removed.
void PosixStorage::ReplaceAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string directory = directoryOf(path);
    // A unique name per replace, so replaces of one file from several threads or processes never
    // write into each other's temporary file.
    std::string temp = path + std::string(kTemporaryMark) + "XXXXXX";
    Descriptor fd(_calls.MakeTemporary(temp), _calls);
    if (fd.get() < 0) {
        fail("cannot create a temporary file for", path, errno);
    }
    try {
        writeAll(_calls, fd.get(), bytes, path);
        // Must come before the rename: otherwise a crash could leave the new name pointing at data
        // that never reached the disk.
        if (_calls.Sync(fd.get()) != 0) {
            fail("cannot flush", path, errno);
        }
        // Closed by hand because a late write error can surface here, and the destructor would
        // drop it.
        if (_calls.Close(fd.release()) != 0) {
            fail("cannot close", path, errno);
        }
        if (_calls.Rename(temp, path) != 0) {
            fail("cannot replace", path, errno);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // The rename itself lives in the directory: flush it so the new name survives a crash.
    Descriptor dir(_calls.OpenDirectory(directory), _calls);
    // A failure here is thrown although the new content is already in place, so an exception does
    // not prove that the old file remains.
    if (dir.get() < 0 || _calls.Sync(dir.get()) != 0) {
        fail("cannot flush the directory of", path, errno);
    }
}

void PosixStorage::Rename(const std::string& from, const std::string& to) {
    if (_calls.Rename(from, to) != 0) {
        fail("cannot rename", from, errno);
    }
    Descriptor dir(_calls.OpenDirectory(directoryOf(to)), _calls);
    if (dir.get() < 0 || _calls.Sync(dir.get()) != 0) {
        fail("cannot flush the directory of", to, errno);
    }
}

// A file that is already gone counts as removed.
void PosixStorage::Remove(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        fail("cannot remove", path, errno);
    }
}

// Six is the length of the XXXXXX part: in "a.db.tmp-Ab12Cd" the mark is at 4, and 4 + 5 + 6 is
// the full length of 15. A mark at 0 is refused, as no target name precedes it.
bool PosixStorage::IsTemporaryName(const std::string& fileName) {
    const std::size_t mark = fileName.rfind(kTemporaryMark);
    return mark != std::string::npos && mark > 0 && fileName.size() == mark + kTemporaryMark.size() + 6;
}

// Run it when no replace is under way in the directory, since a live temporary file matches as
// well. A directory that cannot be opened is passed over silently, and subdirectories are not
// entered.
void PosixStorage::RemoveTemporaryFiles(const std::string& directory) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;  // a file that cannot be removed stays, and the others still go
        if (it->is_regular_file(ignored) && IsTemporaryName(it->path().filename().string())) {
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace adapters
