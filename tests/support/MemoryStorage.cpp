/*
 * Keeps files as byte vectors in a map and imitates a replace in two steps, a temporary file and
 * then a rename. Each step has its own counter, against which the injected failures are set. The
 * mutex is released between the steps, so replaces from several threads can interleave, and the
 * last rename decides the content. Put and Get bypass the counters and failures.
 */
#include "support/MemoryStorage.h"

#include <cstdio>
#include <thread>

namespace testsupport {

bool MemoryStorage::Exists(const std::string& path) {
    std::lock_guard lock(_mutex);
    return _files.count(path) != 0;
}

std::vector<uint8_t> MemoryStorage::ReadAll(const std::string& path) {
    std::lock_guard lock(_mutex);
    // Counted before the checks, so failed reads are included.
    ++_reads;
    if (_failReads) {
        throw platform::StorageError("cannot read " + path + ": injected read failure");
    }
    const auto it = _files.find(path);
    if (it == _files.end()) {
        throw platform::StorageError("cannot open " + path + ": no such file");
    }
    return it->second;
}

void MemoryStorage::ReplaceAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Counts the replaces under way until it goes out of scope, also when a step throws. It is
    // made before the mutex is taken, so a thread waiting for the lock counts as well.
    struct Running {
        MemoryStorage& s;
        explicit Running(MemoryStorage& storage) : s(storage) {
            const int now = ++s._running;
            int seen = s._maxConcurrent.load();
            // Raises the maximum without a lock. A failed exchange reloads seen: with now at 2,
            // the loop ends if another thread has stored 3 meanwhile.
            while (now > seen && !s._maxConcurrent.compare_exchange_weak(seen, now)) {
            }
        }
        ~Running() { --s._running; }
    } running(*this);

    std::string temp;
    {
        std::lock_guard lock(_mutex);
        const int n = ++_writes;
        char unique[8];
        // The remainder keeps the number at six digits, which fit the buffer with the terminator
        // and which RemoveTemporaryFiles relies on.
        std::snprintf(unique, sizeof unique, "%06d", n % 1000000);
        temp = path + ".tmp-" + unique;  // one per replace, named as the real storage names them
        if (_failWriteAt && n == *_failWriteAt) {
            // Leaves a half-written temporary file behind, 2 bytes of 5, while the target keeps
            // its old content.
            _files[temp].assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
            throw platform::StorageError("cannot write " + path + ": no space left on device (injected)");
        }
        _files[temp] = bytes;
    }
    // Lets another replace run between the two steps, so overlapping replaces show in the count.
    std::this_thread::yield();
    std::lock_guard lock(_mutex);
    const int n = ++_renames;
    if (_failRenameAt && n == *_failRenameAt) {
        // Unlike a failed write, a failed rename leaves no temporary file; the target is untouched
        // here too.
        _files.erase(temp);
        throw platform::StorageError("cannot replace " + path + ": injected rename failure");
    }
    _files[path] = std::move(_files[temp]);
    _files.erase(temp);
}

void MemoryStorage::Rename(const std::string& from, const std::string& to) {
    std::lock_guard lock(_mutex);
    const auto it = _files.find(from);
    if (it == _files.end()) {
        throw platform::StorageError("cannot rename " + from + ": no such file");
    }
    // The bytes are taken out before the target is assigned, so renaming a file to its own name
    // keeps it. An existing target is overwritten.
    std::vector<uint8_t> bytes = std::move(it->second);
    _files.erase(it);
    _files[to] = std::move(bytes);
}

void MemoryStorage::Remove(const std::string& path) {
    std::lock_guard lock(_mutex);
    _files.erase(path);
}

void MemoryStorage::RemoveTemporaryFiles(const std::string& directory) {
    std::lock_guard lock(_mutex);
    const std::string prefix = directory + "/";
    for (auto it = _files.begin(); it != _files.end();) {
        const std::string& path = it->first;
        const std::size_t mark = path.rfind(".tmp-");
        const bool inDirectory =
            path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos;
        // Matches only files directly in the directory whose name ends in ".tmp-" and six
        // characters: for "save", "save/a.tmp-000003" goes and "save/old/a.tmp-000003" stays. The
        // npos test is needed because npos + 11 wraps to 10 and would match a path of that length.
        if (inDirectory && mark != std::string::npos && path.size() == mark + 5 + 6) {
            it = _files.erase(it);
        } else {
            ++it;
        }
    }
}

void MemoryStorage::FailNthWrite(int n) {
    std::lock_guard lock(_mutex);
    // Counts from now: after 3 writes, n = 1 makes the 4th fail. Later writes succeed again, and a
    // new call replaces the earlier setting.
    _failWriteAt = _writes + n;
}

void MemoryStorage::FailNthRename(int n) {
    std::lock_guard lock(_mutex);
    _failRenameAt = _renames + n;
}

void MemoryStorage::FailReads(bool fail) {
    std::lock_guard lock(_mutex);
    _failReads = fail;
}

void MemoryStorage::Put(const std::string& path, std::vector<uint8_t> bytes) {
    std::lock_guard lock(_mutex);
    _files[path] = std::move(bytes);
}

std::optional<std::vector<uint8_t>> MemoryStorage::Get(const std::string& path) const {
    std::lock_guard lock(_mutex);
    const auto it = _files.find(path);
    // A missing file gives nullopt, an empty one an empty vector.
    return it == _files.end() ? std::nullopt : std::optional(it->second);
}

std::vector<std::string> MemoryStorage::Paths() const {
    std::lock_guard lock(_mutex);
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : _files) {
        paths.push_back(path);
    }
    return paths;
}

int MemoryStorage::Reads() const {
    std::lock_guard lock(_mutex);
    return _reads;
}

int MemoryStorage::Writes() const {
    std::lock_guard lock(_mutex);
    return _writes;
}

}  // namespace testsupport
