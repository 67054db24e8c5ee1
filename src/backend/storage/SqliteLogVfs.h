// A thin layer over SQLite's file system access that gathers the writes to a write-ahead log and
// hands them on in one piece. SQLite writes each frame of the log as two writes (its header, then
// the page), so a commit of a few hundred pages costs the writer as many system calls; through this
// layer a commit is one write and one flush. Nothing is held back past a sync, so durability is
// SQLite's own: the log's writes reach the file before every sync, read, truncation or close of
// it, and before any write that does not continue them. Other files pass straight through.
#pragma once

namespace backend::storage {

// The layer's name for sqlite3_open_v2, registered on first use over the default of that moment.
const char* sqliteLogVfs();

}  // namespace backend::storage
