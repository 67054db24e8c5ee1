// A thin layer over SQLite's file system access that gathers the writes to a write-ahead log and
// hands them on in one piece. SQLite writes each frame of the log as two writes (its header, then
// the page), so a commit of a few hundred pages costs the writer as many system calls; through this
// layer a commit is one write and one flush. Nothing is held back past a sync, so durability is
// SQLite's own: the log's writes reach the file before every sync, read, truncation or close of
// it, and before any write that does not continue them. Other files pass straight through.
// A writer may also put the flush of a commit off to a thread of its own (LogFlushPutOff), so
// that it runs the next transaction while the disk flushes the last.
#pragma once

namespace backend::storage {

// The layer's name for sqlite3_open_v2, registered on first use over the default of that moment.
const char* sqliteLogVfs();

// A write-ahead log whose flush was put off (LogFlushPutOff); valid while its connection keeps the
// log open.
struct OwedLogFlush {
    void* file = nullptr;
    int flags = 0;
    explicit operator bool() const { return file != nullptr; }
};

// While one lives on a thread, a sync of a write-ahead log made on that thread hands the log's
// writes on to the file but leaves the flush itself to the owner, who is to make it with
// flushLog, on any thread, before anyone learns that what was written is durable. The first sync
// of each opened log is never put off, as it also makes the new file's name durable.
class LogFlushPutOff {
  public:
    explicit LogFlushPutOff(OwedLogFlush& owed);
    ~LogFlushPutOff();
    LogFlushPutOff(const LogFlushPutOff&) = delete;
    LogFlushPutOff& operator=(const LogFlushPutOff&) = delete;

  private:
    OwedLogFlush* _before;
};

// Makes the flush put off, through the file systems below this layer; SQLite's result code. It
// may run while the connection's own thread goes on writing to the log.
int flushLog(const OwedLogFlush& owed);

}  // namespace backend::storage
