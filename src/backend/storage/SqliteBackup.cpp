/*
 * Copies a live SQLite database into a temporary file, verifies the copy and then gives it its
 * final name. Both databases are open only during the copy and the check; the file is flushed
 * after they close and before the name appears, and the directory is flushed last. Failures are
 * raised as exceptions, and scope-bound objects close the handles and remove the temporary file on
 * the way out.
 */
#include "backend/storage/SqliteBackup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "backend/ServiceError.h"

namespace backend::storage {

namespace {

// The v2 close accepts a null handle, so a failed open needs no special case.
struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

[[noreturn]] void fail(const std::string& what) {
    throw ServiceError(ErrorKind::Internal, "backup: " + what);
}

// SQLite can hand back a connection even when opening fails. It is wrapped before `rc` is looked
// at, so it gets closed on that path too, after its message has been read.
Handle open(const std::filesystem::path& file, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    Handle handle(db);
    if (rc != SQLITE_OK)
        fail(fmt::format("cannot open {}: {}", file.string(), db ? sqlite3_errmsg(db) : "out of memory"));
    sqlite3_busy_timeout(db, 10000);
    return handle;
}

// Works for files and directories alike, as fsync needs just a descriptor; a directory takes
// O_DIRECTORY in `flags`.
void flush(const std::filesystem::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0)
            ::close(fd);
        fail(fmt::format("cannot flush {}", path.string()));
    }
    ::close(fd);
}

// One step for the whole copy: it reads a single snapshot, which in WAL mode does not hold up the
// writers, whereas a copy in several steps starts over whenever another process writes meanwhile.
BackupSummary copy(sqlite3* source, sqlite3* target) {
    // SQLite records an error of the backup start in the target connection, so the message is read
    // from there.
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup)
        fail(fmt::format("cannot start: {}", sqlite3_errmsg(target)));
    int rc = SQLITE_OK;
    // -1 asks for all remaining pages in one step, so success normally arrives as SQLITE_DONE,
    // which ends the loop, as does any error other than busy or locked.
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a moment's lock; try again
    BackupSummary summary;
    summary.pages = sqlite3_backup_pagecount(backup);
    // Frees the backup object, so the page count has to be read before it, and it has to come
    // before the throw below.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        fail(fmt::format("copy failed: {}", sqlite3_errstr(rc)));
    return summary;
}

// integrity_check returns the single row "ok" for a sound database and otherwise rows describing
// problems, of which the first goes into the message.
void check(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK)
        fail(fmt::format("cannot check the copy: {}", sqlite3_errmsg(db)));
    std::string verdict;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    if (verdict != "ok")
        fail("the copy failed its integrity check: " + verdict);
}

}  // namespace

BackupSummary backupSqlite(const std::filesystem::path& from, const std::filesystem::path& to,
                           bool overwrite) {
    std::error_code ec;
    // Refuses early, before a long copy is made; the link further down decides again when the name
    // is taken.
    if (!overwrite && std::filesystem::exists(to, ec))
        throw ServiceError(
            ErrorKind::InvalidArgument,
            fmt::format("backup: {} exists; choose a new file or allow overwriting", to.string()));
    if (!std::filesystem::exists(from, ec))
        fail(fmt::format("there is no database at {}", from.string()));
    auto partial = to;
    // Same directory as `to`, since neither rename nor link works across file systems. For `a.db`
    // and process 4242 the name is `a.db.partial-4242`, so two processes do not share one.
    partial += fmt::format(".partial-{}", ::getpid());
    std::filesystem::remove(partial, ec);
    // Removes the temporary name on every way out. After a rename that name is already gone, and
    // after a link the data lives on under `to`.
    struct Cleanup {
        const std::filesystem::path& file;
        bool keep = false;
        ~Cleanup() {
            std::error_code ignored;
            if (!keep)
                std::filesystem::remove(file, ignored);
        }
    } cleanup{partial};

    BackupSummary summary;
    {
        // The inner block closes both connections before the file is flushed and named, so SQLite
        // is finished with it by then.
        Handle source = open(from, SQLITE_OPEN_READWRITE);  // a WAL database is read through its -shm
        Handle target = open(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        summary = copy(source.get(), target.get());
        // A standalone file: no -wal beside it that a copy of the backup could leave behind.
        sqlite3_exec(target.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
        check(target.get());
    }
    flush(partial, O_RDONLY);
    if (overwrite) {
        std::filesystem::rename(partial, to, ec);
        if (ec)
            fail(fmt::format("cannot rename the copy to {}: {}", to.string(), ec.message()));
    } else {
        // A link fails when `to` appeared meanwhile, where a rename would replace it.
        if (::link(partial.c_str(), to.c_str()) != 0)
            throw ServiceError(ErrorKind::InvalidArgument, fmt::format("backup: cannot create {}: {}",
                                                                       to.string(), std::strerror(errno)));
    }
    // A bare file name has an empty parent path, which stands for the current directory.
    auto dir = to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path();
    // The new name is an entry in the directory, so it survives a power cut only once the
    // directory is flushed as well.
    flush(dir, O_RDONLY | O_DIRECTORY);
    summary.bytes = std::filesystem::file_size(to);
    return summary;
}

}  // namespace backend::storage
