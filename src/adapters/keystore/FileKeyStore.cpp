/*
 * Keeps 256-bit keys in one file per alias and caches those already used in memory. A lookup tries
 * the cache, then the file, and creates a random key only when no file exists. The mutex covers
 * each whole operation, so threads of one process agree on a key; between processes, the atomic
 * link of a finished file decides. Failures are thrown as std::runtime_error and leave nothing in
 * the cache.
 */
#include "adapters/keystore/FileKeyStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "adapters/files/PosixPaths.h"

namespace adapters {
namespace {

// The error number is a parameter because cleanup calls between the failure and this one may
// overwrite errno.
[[noreturn]] void fail(std::string_view what, const std::string& file, int error) {
    throw std::runtime_error(fmt::format("key store: {} {}: {}", what, file, std::strerror(error)));
}

// The alias becomes a file name, so '/' must not occur and a leading '.' is refused, which also
// rules out "..".
bool validAlias(const std::string& alias) {
    if (alias.empty() || alias.size() > 64 || alias[0] == '.') {
        return false;
    }
    for (const char c : alias) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Closes the descriptor on each way out of the scope, including the exceptions thrown by fail().
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

FileKeyStore::FileKeyStore(std::string directory) : _directory(std::move(directory)) {}

void FileKeyStore::DeleteKey(const std::string& alias) {
    if (!validAlias(alias)) {
        throw std::runtime_error(fmt::format("key store: '{}' is not a valid key alias", alias));
    }
    std::lock_guard lock(_mutex);
    // The cached copy goes first, so even when unlink fails the next lookup consults the file
    // again. A file that does not exist counts as deleted.
    _keys.erase(alias);
    const std::string file = _directory + "/" + alias + ".key";
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error(fmt::format("key store: cannot delete {}: {}", file, std::strerror(errno)));
    }
}

platform::Key256 FileKeyStore::GetOrCreateKey(const std::string& alias) {
    if (!validAlias(alias)) {
        throw std::runtime_error(fmt::format("key store: '{}' is not a valid key alias", alias));
    }
    std::lock_guard lock(_mutex);
    if (const auto it = _keys.find(alias); it != _keys.end()) {
        return it->second;
    }
    makeDirectories(_directory, 0700);
    const std::string file = _directory + "/" + alias + ".key";
    platform::Key256 key{};
    struct stat st {};
    // lstat also sees a dangling symbolic link as existing. It then goes to readKey, which refuses
    // links, and not to createKey.
    if (::lstat(file.c_str(), &st) == 0) {
        key = readKey(file);
    } else if (errno == ENOENT) {
        key = createKey(file);
    } else {
        fail("cannot inspect", file, errno);
    }
    _keys.emplace(alias, key);
    return key;
}

platform::Key256 FileKeyStore::readKey(const std::string& file) {
    Fd fd{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (fd.fd < 0) {
        fail("cannot open", file, errno);
    }
    // The checks look at the opened descriptor, so they hold for the very file that is read below,
    // even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) {
        fail("cannot inspect", file, errno);
    }
    // A key others can read, or one planted by someone else, protects nothing: refuse it rather than
    // use it.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        throw std::runtime_error(fmt::format("key store: {} is not a private file of this user (mode {:o})",
                                             file, st.st_mode & 07777));
    }
    platform::Key256 key{};
    if (st.st_size != static_cast<off_t>(key.size())) {
        throw std::runtime_error(fmt::format("key store: {} does not hold a 256-bit key", file));
    }
    // read may deliver fewer bytes than asked for, so it is repeated until the key is full. A
    // return of 0 means that the file ended early and is reported as EIO.
    std::size_t done = 0;
    while (done < key.size()) {
        const ssize_t n = ::read(fd.fd, key.data() + done, key.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("cannot read", file, n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    return key;
}

platform::Key256 FileKeyStore::createKey(const std::string& file) {
    platform::Key256 key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        throw std::runtime_error("key store: no random bytes for a new key");
    }
    // Written whole under a temporary name, then linked into place: another process creating the same
    // key at the same moment makes the link fail, and then its key is the one to use.
    std::string temp = file + ".XXXXXX";
    {
        // mkostemp writes the chosen name back into temp, which the link and unlink below need.
        // The file lies beside its target because a hard link cannot cross file systems.
        Fd fd{::mkostemp(temp.data(), O_CLOEXEC)};  // mode 0600
        if (fd.fd < 0) {
            fail("cannot create", file, errno);
        }
        // Flushed before it is linked, so the final name does not appear ahead of the key's bytes
        // on disk.
        const bool written =
            ::write(fd.fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd.fd) == 0;
        if (!written) {
            const int error = errno;
            ::unlink(temp.c_str());
            OPENSSL_cleanse(key.data(), key.size());
            fail("cannot write", file, error);
        }
    }
    // link fails when the target exists, whereas rename would replace a key that another process
    // may already be using.
    const int linked = ::link(temp.c_str(), file.c_str());
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        OPENSSL_cleanse(key.data(), key.size());
        if (linkError == EEXIST) {
            return readKey(file);
        }
        fail("cannot store", file, linkError);
    }
    // The new directory entry needs its own flush to survive a crash. If this fails the call
    // throws, but the file stays and the next lookup reads it.
    Fd dir{::open(_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 || ::fsync(dir.fd) != 0) {
        fail("cannot flush the directory of", file, errno);
    }
    return key;
}

}  // namespace adapters
