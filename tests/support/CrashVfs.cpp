#include "support/CrashVfs.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace testsupport::crashvfs {

namespace {

struct Op {
    bool truncate = false;
    sqlite3_int64 offset = 0;  // the new size, for a truncation
    std::string data;
};

// The writes a file has not synced yet, oldest first. Shared by every handle open on the file, as
// the operating system's cache is: a connection reads what another wrote before it syncs.
struct Pending {
    std::vector<Op> ops;
    int handles = 0;
};

struct FileState {
    sqlite3_file* real = nullptr;
    std::string key;  // the file's full path, or a name of its own for a nameless temporary file
    Pending* pending = nullptr;
};

// What SQLite allocates for each open file of this VFS (szOsFile bytes).
struct CrashFile {
    sqlite3_file base;
    FileState* state;
};

std::mutex lock;                        // every read, write, truncation, size and sync of every file
std::set<FileState*> openFiles;         // guarded by lock
std::map<std::string, Pending> byFile;  // guarded by lock
long nameless = 0;                      // guarded by lock
sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs crashVfs;

FileState& stateOf(sqlite3_file* file) {
    return *reinterpret_cast<CrashFile*>(file)->state;
}

const sqlite3_io_methods* realMethods(FileState& s) {
    return s.real->pMethods;
}

int apply(FileState& s, const Op& op) {
    if (op.truncate)
        return realMethods(s)->xTruncate(s.real, op.offset);
    return realMethods(s)->xWrite(s.real, op.data.data(), static_cast<int>(op.data.size()), op.offset);
}

int flush(FileState& s) {
    for (const auto& op : s.pending->ops) {
        if (int rc = apply(s, op); rc != SQLITE_OK)
            return rc;
    }
    s.pending->ops.clear();
    return SQLITE_OK;
}

int logicalSize(FileState& s, sqlite3_int64* size) {
    if (int rc = realMethods(s)->xFileSize(s.real, size); rc != SQLITE_OK)
        return rc;
    for (const auto& op : s.pending->ops)
        *size = op.truncate ? op.offset : std::max<sqlite3_int64>(*size, op.offset + op.data.size());
    return SQLITE_OK;
}

int xClose(sqlite3_file* file) {
    std::lock_guard guard(lock);
    FileState* s = reinterpret_cast<CrashFile*>(file)->state;
    // The last handle's close: the writes stay in the operating system's cache, and count as
    // reaching the disk (a crash later in the run cannot take them back).
    if (--s->pending->handles == 0) {
        flush(*s);
        byFile.erase(s->key);
    }
    int rc = realMethods(*s)->xClose(s->real);
    sqlite3_free(s->real);
    openFiles.erase(s);
    delete s;
    return rc;
}

int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    std::lock_guard guard(lock);
    FileState& s = stateOf(file);
    if (s.pending->ops.empty())
        return realMethods(s)->xRead(s.real, buffer, amount, offset);
    auto* out = static_cast<char*>(buffer);
    std::memset(out, 0, static_cast<std::size_t>(amount));
    int rc = realMethods(s)->xRead(s.real, out, amount, offset);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return rc;
    const sqlite3_int64 end = offset + amount;
    for (const auto& op : s.pending->ops) {
        if (op.truncate) {
            if (op.offset < end)
                std::memset(out + std::max<sqlite3_int64>(op.offset - offset, 0), 0,
                            static_cast<std::size_t>(end - std::max(op.offset, offset)));
            continue;
        }
        sqlite3_int64 from = std::max(offset, op.offset);
        sqlite3_int64 to = std::min<sqlite3_int64>(end, op.offset + op.data.size());
        if (from < to)
            std::memcpy(out + (from - offset), op.data.data() + (from - op.offset),
                        static_cast<std::size_t>(to - from));
    }
    sqlite3_int64 size = 0;
    if (int sizeRc = logicalSize(s, &size); sizeRc != SQLITE_OK)
        return sizeRc;
    return end > size ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

int xWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    std::lock_guard guard(lock);
    stateOf(file).pending->ops.push_back(
        {false, offset, std::string(static_cast<const char*>(data), amount)});
    return SQLITE_OK;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
    std::lock_guard guard(lock);
    stateOf(file).pending->ops.push_back({true, size, {}});
    return SQLITE_OK;
}

// A sync makes the writes durable. The real file is not flushed: this process never loses power,
// it only pretends to, and the operating system keeps what reached it.
int xSync(sqlite3_file* file, int) {
    std::lock_guard guard(lock);
    return flush(stateOf(file));
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
    std::lock_guard guard(lock);
    return logicalSize(stateOf(file), size);
}

int xLock(sqlite3_file* f, int level) {
    return realMethods(stateOf(f))->xLock(stateOf(f).real, level);
}
int xUnlock(sqlite3_file* f, int level) {
    return realMethods(stateOf(f))->xUnlock(stateOf(f).real, level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return realMethods(stateOf(f))->xCheckReservedLock(stateOf(f).real, out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    if (op == SQLITE_FCNTL_SIZE_HINT)
        return SQLITE_OK;  // would grow the real file behind the pending writes' back
    return realMethods(stateOf(f))->xFileControl(stateOf(f).real, op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return realMethods(stateOf(f))->xSectorSize(stateOf(f).real);
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return realMethods(stateOf(f))->xDeviceCharacteristics(stateOf(f).real);
}
// The wal-index is shared memory, rebuilt from the log by the first connection after a crash.
int xShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return realMethods(stateOf(f))->xShmMap(stateOf(f).real, page, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realMethods(stateOf(f))->xShmLock(stateOf(f).real, offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
    realMethods(stateOf(f))->xShmBarrier(stateOf(f).real);
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    return realMethods(stateOf(f))->xShmUnmap(stateOf(f).real, deleteFlag);
}

// Version 2: no memory-mapped reads, which would pass the pending writes by.
const sqlite3_io_methods methods = {
    2,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    nullptr,
    nullptr,
};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* f = reinterpret_cast<CrashFile*>(file);
    f->base.pMethods = nullptr;
    auto* real = static_cast<sqlite3_file*>(sqlite3_malloc(realVfs->szOsFile));
    if (!real)
        return SQLITE_NOMEM;
    std::memset(real, 0, static_cast<std::size_t>(realVfs->szOsFile));
    int rc = realVfs->xOpen(realVfs, name, real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (real->pMethods)
            real->pMethods->xClose(real);
        sqlite3_free(real);
        return rc;
    }
    std::lock_guard guard(lock);
    std::string key = name ? std::string(name) : "nameless " + std::to_string(++nameless);
    Pending& pending = byFile[key];
    ++pending.handles;
    f->state = new FileState{real, key, &pending};
    openFiles.insert(f->state);
    f->base.pMethods = &methods;
    return SQLITE_OK;
}

}  // namespace

void install() {
    realVfs = sqlite3_vfs_find(nullptr);
    crashVfs = *realVfs;
    crashVfs.szOsFile = sizeof(CrashFile);
    crashVfs.zName = "crash";
    crashVfs.pNext = nullptr;
    crashVfs.xOpen = xOpen;
    sqlite3_vfs_register(&crashVfs, 1);
}

void crash(Loss loss, std::uint64_t seed, int exitCode) {
    lock.lock();  // never let go: no other thread touches a file again
    std::mt19937_64 random(seed);
    std::set<Pending*> done;
    for (FileState* s : openFiles) {
        if (!done.insert(s->pending).second)
            continue;  // another handle of the same file
        std::vector<Op> kept;
        if (loss != Loss::Everything) {
            for (auto& op : s->pending->ops) {
                if (random() % 2)
                    kept.push_back(std::move(op));
            }
        }
        if (loss == Loss::RandomTorn && !kept.empty() && !kept.back().truncate) {
            auto& last = kept.back().data;
            last.resize(
                std::min(last.size(), static_cast<std::size_t>(random() % (last.size() / 512 + 1)) * 512));
        }
        for (const auto& op : kept)
            apply(*s, op);
    }
    ::_exit(exitCode);
}

}  // namespace testsupport::crashvfs
