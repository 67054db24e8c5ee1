// A thin layer over SQLite's file system access that gathers the writes to a write-ahead log and
// hands them on in one piece. SQLite writes each frame of the log as two writes (its header, then
// the page), so a commit of a few hundred pages costs the writer as many system calls; through this
// layer a commit is one write and one flush. Nothing is held back past a sync, so durability is
// SQLite's own: the log's writes reach the file before every sync, read, truncation or close of
// it, and before any write that does not continue them. Other files pass straight through.
//
// A writer may also take the flush out of its commits (deferCommitFlush) and have another thread
// flush the log (LogFlush), so that the next transaction runs while the disk works; it then tells
// nobody of a commit before that flush.
#pragma once

struct sqlite3;
struct sqlite3_file;

namespace backend::storage {

// The layer's name for sqlite3_open_v2, registered on first use over the default of that moment.
const char* sqliteLogVfs();

// While on, the commits of `db` (a connection opened through this layer, in a write transaction)
// hand their log writes to the file system without flushing them: only the sync a commit asks for
// is skipped, checkpoints still flush. Answers whether it took effect.
bool deferCommitFlush(sqlite3* db, bool defer);

// A handle of its own on the write-ahead log of `db`'s database, for flushing it from another
// thread: the file system flushes a file's writes whichever handle made them. `db` must outlive it.
class LogFlush {
  public:
    explicit LogFlush(sqlite3* db) : _db(db) {}
    ~LogFlush();
    LogFlush(const LogFlush&) = delete;
    LogFlush& operator=(const LogFlush&) = delete;

    // Flushes everything written to the log so far; a SQLite result code.
    int flush();

  private:
    sqlite3* _db;
    sqlite3_file* _file = nullptr;  // opened on the first flush, once the log exists
};

}  // namespace backend::storage
