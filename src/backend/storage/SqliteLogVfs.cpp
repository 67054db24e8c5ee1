#include "backend/storage/SqliteLogVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace backend::storage {

namespace {

constexpr const char* vfsName = "rewards-log";
// Writes gathered at most, so that a huge transaction does not hold its whole log in memory.
constexpr std::size_t maxGathered = std::size_t{8} << 20;
// The most handed on in one write: the layer below may write less than 128 KiB at once.
constexpr std::size_t maxWrite = std::size_t{64} << 10;

// Set once by sqliteLogVfs, before xOpen can be reached, and then only read.
sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs logVfs;

// What SQLite allocates for each open file of this layer: this, then the file of the layer below.
struct LayeredFile {
    sqlite3_file base;
    sqlite3_file* real = nullptr;
    bool log = false;
    std::string gathered;          // writes not yet handed on, the first of them at `gatheredAt`
    sqlite3_int64 gatheredAt = 0;  // (write-ahead logs only)
    bool synced = false;           // a log synced once: later flushes may be put off
};

// Where the thread's LogFlushPutOff wants the log whose flush it owes; null when none lives on
// this thread.
thread_local OwedLogFlush* owedFlush = nullptr;

// Rounds up to a multiple of 16 so that the lower file, placed right behind, is aligned. A size of
// 72 gives 87 & ~15, which is 80.
constexpr std::size_t realOffset = (sizeof(LayeredFile) + 15) & ~std::size_t{15};

LayeredFile& of(sqlite3_file* f) {
    return *reinterpret_cast<LayeredFile*>(f);
}

const sqlite3_io_methods& below(const LayeredFile& f) {
    return *f.real->pMethods;
}

sqlite3_int64 gatheredEnd(const LayeredFile& f) {
    return f.gatheredAt + static_cast<sqlite3_int64>(f.gathered.size());
}

// Writes the gathered bytes in order, at most 64 KiB at a time: 200 KiB go down as 64, 64, 64 and
// 8. With nothing gathered it does nothing and returns SQLITE_OK.
int handOn(LayeredFile& f) {
    int rc = SQLITE_OK;
    for (std::size_t done = 0; done < f.gathered.size() && rc == SQLITE_OK; done += maxWrite) {
        const std::size_t n = std::min(maxWrite, f.gathered.size() - done);
        rc = below(f).xWrite(f.real, f.gathered.data() + done, static_cast<int>(n),
                             f.gatheredAt + static_cast<sqlite3_int64>(done));
    }
    f.gathered.clear();  // after a failure too: SQLite fails the transaction, nothing may follow later
    return rc;
}

int xClose(sqlite3_file* file) {
    // The lower file is closed even when handing on failed, and the first error wins. SQLite owns
    // the memory, so the destructor is called by hand to free the string and nothing is deleted.
    LayeredFile& f = of(file);
    int handed = handOn(f);
    int closed = below(f).xClose(f.real);
    f.~LayeredFile();
    return handed != SQLITE_OK ? handed : closed;
}

int xRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    LayeredFile& f = of(file);
    // Both ranges exclude their end. With bytes 1000 to 5000 gathered, a read of 100 bytes at 900
    // stops at 1000 and goes straight down, while one of 101 bytes forces the hand-over.
    if (!f.gathered.empty() && offset < gatheredEnd(f) && offset + amount > f.gatheredAt) {
        if (int rc = handOn(f); rc != SQLITE_OK)
            return rc;
    }
    return below(f).xRead(f.real, out, amount, offset);
}

int xWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    LayeredFile& f = of(file);
    if (!f.log)
        return below(f).xWrite(f.real, data, amount, offset);
    const auto* bytes = static_cast<const char*>(data);
    const auto size = static_cast<std::size_t>(amount);
    if (!f.gathered.empty() && offset >= f.gatheredAt && offset + amount <= gatheredEnd(f)) {
        // A frame of this transaction written again (SQLite rewrites a page it logged already).
        std::memcpy(f.gathered.data() + (offset - f.gatheredAt), bytes, size);
        return SQLITE_OK;
    }
    // Only a write that starts exactly where the gathered bytes end can join them. A gap, a
    // partial overlap or an overfull buffer falls through to the hand-over below.
    if (!f.gathered.empty() && offset == gatheredEnd(f) && f.gathered.size() + size <= maxGathered) {
        f.gathered.append(bytes, size);
        return SQLITE_OK;
    }
    if (int rc = handOn(f); rc != SQLITE_OK)
        return rc;
    // Too large to hold, so it goes down directly; order is kept because the buffer has just been
    // emptied.
    if (size > maxGathered)
        return below(f).xWrite(f.real, data, amount, offset);
    f.gatheredAt = offset;
    f.gathered.assign(bytes, size);
    return SQLITE_OK;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
    LayeredFile& f = of(file);
    // Earlier writes go down before the cut; handed on afterwards, they could grow the file again.
    if (int rc = handOn(f); rc != SQLITE_OK)
        return rc;
    return below(f).xTruncate(f.real, size);
}

int xSync(sqlite3_file* file, int flags) {
    LayeredFile& f = of(file);
    if (int rc = handOn(f); rc != SQLITE_OK)
        return rc;
    if (f.log && f.synced && owedFlush) {
        *owedFlush = {&f, flags};
        return SQLITE_OK;
    }
    int rc = below(f).xSync(f.real, flags);
    f.synced = f.synced || rc == SQLITE_OK;
    return rc;
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
    LayeredFile& f = of(file);
    int rc = below(f).xFileSize(f.real, size);
    // The larger of the two, because a log reused from its start has gathered bytes that end well
    // inside the existing file.
    if (rc == SQLITE_OK && !f.gathered.empty())
        *size = std::max(*size, gatheredEnd(f));
    return rc;
}

int xLock(sqlite3_file* file, int level) {
    return below(of(file)).xLock(of(file).real, level);
}

int xUnlock(sqlite3_file* file, int level) {
    return below(of(file)).xUnlock(of(file).real, level);
}

int xCheckReservedLock(sqlite3_file* file, int* out) {
    return below(of(file)).xCheckReservedLock(of(file).real, out);
}

int xFileControl(sqlite3_file* file, int op, void* arg) {
    LayeredFile& f = of(file);
    if (int rc = handOn(f); rc != SQLITE_OK)  // whatever the control does, it sees the file whole
        return rc;
    return below(f).xFileControl(f.real, op, arg);
}

int xSectorSize(sqlite3_file* file) {
    return below(of(file)).xSectorSize(of(file).real);
}

int xDeviceCharacteristics(sqlite3_file* file) {
    return below(of(file)).xDeviceCharacteristics(of(file).real);
}

int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    const LayeredFile& f = of(file);
    // The method table below announces version 3 whatever the lower file offers. Shared memory
    // methods exist from version 2 on, so older files must not be asked for them.
    if (below(f).iVersion < 2)
        return SQLITE_IOERR_SHMMAP;
    return below(f).xShmMap(f.real, region, size, extend, out);
}

int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
    const LayeredFile& f = of(file);
    if (below(f).iVersion < 2)
        return SQLITE_IOERR_SHMLOCK;
    return below(f).xShmLock(f.real, offset, n, flags);
}

void xShmBarrier(sqlite3_file* file) {
    const LayeredFile& f = of(file);
    if (below(f).iVersion >= 2)
        below(f).xShmBarrier(f.real);
}

int xShmUnmap(sqlite3_file* file, int deleteFlag) {
    const LayeredFile& f = of(file);
    // Nothing can have been mapped through such a file, so there is nothing to undo.
    if (below(f).iVersion < 2)
        return SQLITE_OK;
    return below(f).xShmUnmap(f.real, deleteFlag);
}

int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    const LayeredFile& f = of(file);
    if (below(f).iVersion < 3 || !below(f).xFetch) {
        *out = nullptr;  // SQLite reads instead
        return SQLITE_OK;
    }
    return below(f).xFetch(f.real, offset, amount, out);
}

int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    const LayeredFile& f = of(file);
    if (below(f).iVersion < 3 || !below(f).xUnfetch)
        return SQLITE_OK;
    return below(f).xUnfetch(f.real, offset, page);
}

// The entries are positional and must follow the order of sqlite3_io_methods.
const sqlite3_io_methods methods = {
    3,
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
    xFetch,
    xUnfetch,
};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    // Constructs the object in memory SQLite has allocated, szOsFile bytes long, which also has
    // room for the lower file at `realOffset`.
    auto* f = new (file) LayeredFile();
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + realOffset);
    // Zeroed so that a null `pMethods` after the open reliably means that the lower VFS did not
    // set it.
    std::memset(f->real, 0, static_cast<std::size_t>(realVfs->szOsFile));
    int rc = realVfs->xOpen(realVfs, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK || !f->real->pMethods) {
        // By SQLite's rules a file whose methods are set has to be closed even when its open
        // failed.
        if (f->real->pMethods)
            f->real->pMethods->xClose(f->real);
        f->~LayeredFile();
        file->pMethods = nullptr;  // SQLite does not close a file that failed to open
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    f->log = (flags & SQLITE_OPEN_WAL) != 0;
    // Set last, on success alone, because a non-null table tells SQLite that the file needs
    // closing.
    f->base.pMethods = &methods;
    return SQLITE_OK;
}

}  // namespace

LogFlushPutOff::LogFlushPutOff(OwedLogFlush& owed) : _before(owedFlush) {
    owed = {};
    owedFlush = &owed;
}

LogFlushPutOff::~LogFlushPutOff() {
    owedFlush = _before;
}

// Only the file below and its methods are touched, which the connection's thread never changes
// once the file is open; the layer's own gathered writes were handed on before the flush was owed.
int flushLog(const OwedLogFlush& owed) {
    const LayeredFile& f = *static_cast<const LayeredFile*>(owed.file);
    return below(f).xSync(f.real, owed.flags);
}

const char* sqliteLogVfs() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        realVfs = sqlite3_vfs_find(nullptr);
        // Copying the default VFS keeps its other functions, such as deleting files or reading the
        // clock; only the fields set below differ.
        logVfs = *realVfs;
        logVfs.zName = vfsName;
        logVfs.pNext = nullptr;
        // SQLite allocates this many bytes for each file, so it must cover this layer's object,
        // the padding and the lower file.
        logVfs.szOsFile = static_cast<int>(realOffset) + realVfs->szOsFile;
        logVfs.xOpen = xOpen;
        // 0 leaves the default VFS in place, so only connections that ask for this name go through
        // the layer.
        sqlite3_vfs_register(&logVfs, 0);
    });
    return vfsName;
}

}  // namespace backend::storage
