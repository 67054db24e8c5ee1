// Group commit for SQLite: every write of a storage runs on one connection and one thread, and the
// writes that queue up while a transaction is open join it, so they share one commit and one flush
// of the log instead of paying a flush each.
//
// The flush of a commit is made by a thread of its own: the writer hands the log's writes on to the
// file, and goes on with the next transaction while the flusher waits for the disk; the callers of
// a commit are answered only once a flush begun after its writes has ended, so a write is durable
// before anyone learns it was made. Other connections may see a commit a moment before it is
// flushed (as they would with an answer on its way); if the machine fails in that moment, the commit
// is lost with every later one, the log keeping them in order, and none of them had been answered.
//
// The writer also keeps the write-ahead log short. When the log has grown, a second connection on a
// thread of its own copies it into the database beside the writer; the writer then copies the few
// frames added meanwhile between two batches, and the log starts over from its beginning,
// overwriting the file in place (a flush of blocks already allocated costs the file system far less
// than one that grows the file). The log is truncated when no write has come for a moment and
// after a failed write. On a full disk that is what
// lets writes resume by themselves once space is freed: the log gives its space back instead of
// holding on to every byte it ever took, and a reserve file (SpaceReserve.h) gives the checkpoint
// the room it needs when the log has taken the rest.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/storage/SpaceReserve.h"
#include "backend/storage/SqliteDb.h"
#include "backend/storage/SqliteLogVfs.h"

namespace backend::storage {

class SqliteWriter {
  public:
    using Operation = std::function<void(SqliteConnection&)>;

    // Takes the connection for its own thread, and `copier` (on the same file) for the thread that
    // copies the log; at most `maxBatch` operations share one transaction. `reserveFile` holds the
    // disk space a checkpoint may need on a full disk (SpaceReserve.h).
    SqliteWriter(std::unique_ptr<SqliteConnection> connection, std::unique_ptr<SqliteConnection> copier,
                 std::size_t maxBatch, const std::string& reserveFile);
    // Runs what is queued, then stops the thread.
    ~SqliteWriter();
    SqliteWriter(const SqliteWriter&) = delete;
    SqliteWriter& operator=(const SqliteWriter&) = delete;

    // Runs `operation` on the writer thread inside its own savepoint of the shared transaction, after
    // every operation queued before it, so it sees their effects as if they had run alone. Returns
    // once the transaction that holds its changes is committed; when the operation throws, only its
    // own changes are rolled back and the exception is passed on, after that same commit.
    // Before returning, the caller wakes the next callers of its batch (each wakes `wakeFanout`
    // more), so the writer wakes only the first few and goes on with the next batch.
    void run(const Operation& operation);
    // As run, without waiting: `done` is called once the commit is made, with the operation's
    // exception or nothing, on the writer's answering thread (which hands every answer of a commit
    // on, so the writer itself wakes nobody and goes on with the next batch). It must be brief.
    void submit(Operation operation, std::function<void(std::exception_ptr)> done);

    // The latest write found the disk full (until a write succeeds again). Any thread.
    bool diskFull() const { return _full.load(std::memory_order_relaxed); }

  private:
    static constexpr std::size_t wakeFanout = 2;
    struct Pending;
    using PendingPtr = std::shared_ptr<Pending>;
    using Batch = std::vector<PendingPtr>;
    enum class Outcome { Applied, Failed, TransactionLost };

    void loop();
    void copyLoop();
    void answerLoop();
    void flushLoop();
    // Hands a committed batch to the flusher, whose flush of `log` answers it.
    void flushThenFinish(Batch ops, const OwedLogFlush& log);
    // Moves queued operations into `into`, up to `limit`; with `wait`, first waits until one is
    // queued, the writer is stopping, or `idle` has passed. Answers whether it took any.
    bool takeQueued(Batch& into, std::size_t limit, bool wait,
                    std::chrono::milliseconds idle = std::chrono::milliseconds::max());
    bool stopping();
    void checkpoint();
    void foldLog();
    void logStartedOver();
    int truncateLog();
    bool secondChance(const Batch& ops);
    void noteFailures(const Batch& ops);
    Batch runTransaction(Batch ops);
    Outcome apply(Pending& op);
    void rollBackTransaction();
    void finish(Batch ops);
    // The answering part of finish: the submitted operations to the answerer, the waiting callers
    // woken. Any thread.
    void deliver(Batch ops);
    // Wakes the callers of `batch` from place `first` on, at most `wakeFanout` of them.
    static void wake(const Batch& batch, std::size_t first);

    std::unique_ptr<SqliteConnection> _db;
    const std::size_t _maxBatch;
    // Writer thread only: frames in the log (set by SQLite after each commit), and whether a failure
    // asks for a truncation before the next transaction.
    int _logFrames = 0;
    int _framesBefore = 0;  // _logFrames before the latest transaction: fewer after it, the log started over
    int _nextCheckpointAt = 0;  // frames at which to copy the log into the database next
    bool _checkpointDue = false;
    std::atomic<bool> _full{false};  // the last write found the disk full; written by the writer thread
    SpaceReserve _reserve;
    std::mutex _mutex;
    std::condition_variable _queued;
    std::deque<PendingPtr> _queue;  // guarded by _mutex
    bool _stopping = false;         // guarded by _mutex
    // The copier: asked by the writer, it copies the log into the database on its own connection.
    std::unique_ptr<SqliteConnection> _copierDb;
    std::mutex _copyMutex;
    std::condition_variable _copyWanted;
    bool _copyAsked = false;          // guarded by _copyMutex
    bool _copying = false;            // guarded by _copyMutex
    bool _copyStopping = false;       // guarded by _copyMutex
    std::uint64_t _copies = 0;        // copies finished; guarded by _copyMutex
    std::uint64_t _copiesFolded = 0;  // writer thread only: _copies when the writer last folded the log
    std::thread _copyThread;
    // The answerer: calls the completions of the submitted operations of each commit, in order.
    std::mutex _answerMutex;
    std::condition_variable _answersWaiting;
    std::vector<Batch> _answers;  // committed batches not yet answered; guarded by _answerMutex
    bool _answerStopping = false;  // guarded by _answerMutex
    std::thread _answerThread;
    // The flusher: flushes the log after commits whose flush the writer put off, then answers them.
    struct Unflushed {
        Batch ops;
        OwedLogFlush log;
    };
    std::mutex _flushMutex;
    std::condition_variable _flushWanted;
    std::deque<Unflushed> _unflushed;  // committed, not yet flushed; guarded by _flushMutex
    bool _flushStopping = false;       // guarded by _flushMutex
    // A flush failed: the writer flushes its own commits (and SQLite reports what fails) until one
    // of them succeeds. Set by the flusher, cleared by the writer.
    std::atomic<bool> _flushFailed{false};
    std::thread _flushThread;
    std::thread _thread;  // last: started once everything above exists
};

}  // namespace backend::storage
