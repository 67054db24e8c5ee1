#include "backend/storage/SqliteWriter.h"

#include <sqlite3.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "backend/ServiceError.h"
#include "backend/metrics/Events.h"
#include "backend/storage/Storage.h"
#include "backend/util/WakeBatch.h"

namespace backend::storage {

namespace {

// Copy the log into the database once it holds this many frames (about 8 MiB of 4 KiB pages). The
// writer's own part of each copy costs about two flushes whatever the log's length, hence not less.
constexpr int logFramesBeforeCheckpoint = 2000;
// A writer with nothing to do for this long truncates the log.
constexpr std::chrono::milliseconds idleBeforeCheckpoint{1000};
// How long a checkpoint waits for readers still on older snapshots; a busy one is simply retried.
constexpr int checkpointBusyMs = 100;
constexpr int writeBusyMs = 10000;
// Room for a checkpoint to grow the database on a full disk by about a thousand pages (a full disk
// stops the log from growing much: its first failed write has the log truncated).
constexpr std::int64_t reserveBytes = std::int64_t{1000 + 64} * 4096;

// A copy of the exception of its own for every caller a failure of the whole transaction answers:
// each caller then reads and releases only its own.
std::exception_ptr copyOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ServiceError& e) {
        return std::make_exception_ptr(e);
    } catch (const std::exception& e) {
        return std::make_exception_ptr(std::runtime_error(e.what()));
    } catch (...) {
        return std::make_exception_ptr(std::runtime_error("storage: the transaction failed"));
    }
}

bool diskFullError(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ServiceError& e) {
        return e.kind() == ErrorKind::StorageFull;
    } catch (...) {
    }
    return false;
}

int countLogFrames(void* writer, sqlite3*, const char*, int frames) {
    *static_cast<int*>(writer) = frames;
    return SQLITE_OK;
}

}  // namespace

// Shared by the caller and the writer, so that neither depends on the other still being there when
// it lets go: the writer and the callers waking one another may touch a Pending after its own
// caller has returned.
struct SqliteWriter::Pending {
    const Operation* operation = nullptr;
    Operation owned;  // a submitted operation, which its caller does not keep
    std::function<void(std::exception_ptr)> completion;  // submitted: called instead of a wake-up
    std::exception_ptr error;         // written by the writer thread, read by the caller once done
    bool ranAfterCheckpoint = false;  // writer thread only: a full disk has had its second chance
    // Set by the writer before `done`: the committed batch and this operation's place in it. The
    // caller lets go of the batch once it has woken its own followers.
    std::shared_ptr<const Batch> batch;
    std::size_t place = 0;
    std::atomic<std::uint32_t> done{0};  // 1 once committed (or failed); waited on by the caller
};

SqliteWriter::SqliteWriter(std::unique_ptr<SqliteConnection> connection,
                           std::unique_ptr<SqliteConnection> copier, std::size_t maxBatch,
                           const std::string& reserveFile)
    : _db(std::move(connection)),
      _maxBatch(std::max<std::size_t>(maxBatch, 1)),
      _reserve(reserveFile, reserveBytes),
      _copierDb(std::move(copier)) {
    // Replaces SQLite's automatic checkpoint on this connection: the loop below does it instead.
    sqlite3_wal_hook(_db->handle(), countLogFrames, &_logFrames);
    _nextCheckpointAt = logFramesBeforeCheckpoint;
    metrics::storageFull(false);  // shown from the start, so an alert has a value to watch
    _copyThread = std::thread([this] { copyLoop(); });
    _answerThread = std::thread([this] { answerLoop(); });
    _flushThread = std::thread([this] { flushLoop(); });
    _thread = std::thread([this] { loop(); });
}

SqliteWriter::~SqliteWriter() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _queued.notify_one();
    _thread.join();
    {
        std::lock_guard lock(_copyMutex);
        _copyStopping = true;
    }
    _copyWanted.notify_one();
    _copyThread.join();
    {
        std::lock_guard lock(_flushMutex);
        _flushStopping = true;
    }
    _flushWanted.notify_one();
    _flushThread.join();
    {
        std::lock_guard lock(_answerMutex);
        _answerStopping = true;
    }
    _answersWaiting.notify_one();
    _answerThread.join();
}

// Each completion hands its answer to a connection's I/O thread, which may have to be woken: a
// dozen wake-ups a commit, each a system call, that the writer would otherwise make itself between
// two batches.
void SqliteWriter::answerLoop() {
    std::unique_lock lock(_answerMutex);
    for (;;) {
        _answersWaiting.wait(lock, [&] { return !_answers.empty() || _answerStopping; });
        if (_answers.empty())
            return;  // stopping, and everything answered
        std::vector<Batch> batches;
        batches.swap(_answers);
        lock.unlock();
        {
            // What the completions wake (an I/O thread each) is woken once all have been called.
            util::WakeBatch wakes;
            for (auto& batch : batches)
                for (auto& op : batch)
                    op->completion(std::exchange(op->error, nullptr));
        }
        batches.clear();  // the operations (and what they hold) are let go of here too
        lock.lock();
    }
}

// One flush answers every commit handed over before it began: the commits that come while the disk
// flushes wait for the next one, which they then share.
void SqliteWriter::flushLoop() {
    std::unique_lock lock(_flushMutex);
    for (;;) {
        _flushWanted.wait(lock, [&] { return !_unflushed.empty() || _flushStopping; });
        if (_unflushed.empty())
            return;  // stopping, and everything flushed
        std::deque<Unflushed> batches;
        batches.swap(_unflushed);
        lock.unlock();
        // SQLite's answer to the flush; the batches share the writer's one log.
        int failure = SQLITE_OK;
        const void* flushed = nullptr;
        for (const auto& b : batches) {
            if (b.log.file == flushed)
                continue;  // the same log, flushed just now
            if (int rc = flushLog(b.log); rc != SQLITE_OK && failure == SQLITE_OK)
                failure = rc;
            flushed = b.log.file;
        }
        if (failure != SQLITE_OK) {
            spdlog::error("storage: flushing the write-ahead log failed: {}", sqlite3_errstr(failure));
            _flushFailed.store(true, std::memory_order_relaxed);
        }
        for (auto& b : batches) {
            if (failure != SQLITE_OK) {
                for (const auto& op : b.ops)
                    if (!op->error)
                        op->error = std::make_exception_ptr(
                            (failure & 0xff) == SQLITE_FULL
                                ? ServiceError(ErrorKind::StorageFull, storageFullMessage)
                                : ServiceError(ErrorKind::Unavailable,
                                               "storage: the write could not be flushed to disk", 1));
            }
            deliver(std::move(b.ops));
        }
        lock.lock();
    }
}

void SqliteWriter::flushThenFinish(Batch ops, const OwedLogFlush& log) {
    noteFailures(ops);
    {
        std::lock_guard lock(_flushMutex);
        _unflushed.push_back({std::move(ops), log});
    }
    _flushWanted.notify_one();
}

void SqliteWriter::copyLoop() {
    std::unique_lock lock(_copyMutex);
    for (;;) {
        _copyWanted.wait(lock, [&] { return _copyAsked || _copyStopping; });
        if (_copyStopping)
            return;
        _copyAsked = false;
        _copying = true;
        lock.unlock();
        // Beside the writer, which goes on committing: this copies what the log held when it began.
        // A failure (a full disk, say) is the writer's to handle; the next copy tries again.
        sqlite3_wal_checkpoint_v2(_copierDb->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        _copying = false;
        ++_copies;
    }
}

void SqliteWriter::run(const Operation& operation) {
    auto pending = std::make_shared<Pending>();
    pending->operation = &operation;
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(pending);
    }
    _queued.notify_one();
    while (pending->done.load(std::memory_order_acquire) == 0)
        pending->done.wait(0, std::memory_order_acquire);
    // The error is taken out first, so that it ends on this thread, the only one that reads it: a
    // Pending may be let go by another caller's thread, and an exception's own reference count is
    // invisible to the race detector.
    std::exception_ptr error = std::move(pending->error);
    std::shared_ptr<const Batch> batch = std::move(pending->batch);
    wake(*batch, (pending->place + 1) * wakeFanout);
    batch.reset();
    if (error)
        std::rethrow_exception(error);
}

void SqliteWriter::submit(Operation operation, std::function<void(std::exception_ptr)> done) {
    auto pending = std::make_shared<Pending>();
    pending->owned = std::move(operation);
    pending->operation = &pending->owned;
    pending->completion = std::move(done);
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(std::move(pending));
    }
    _queued.notify_one();
}

void SqliteWriter::wake(const Batch& batch, std::size_t first) {
    for (std::size_t i = first; i < batch.size() && i < first + wakeFanout; ++i) {
        batch[i]->done.store(1, std::memory_order_release);
        batch[i]->done.notify_one();
    }
}

void SqliteWriter::loop() {
    Batch ops;
    for (;;) {
        if (ops.empty()) {
            bool logHolds = _logFrames > 0 || _checkpointDue;
            if (!takeQueued(ops, _maxBatch, true,
                            logHolds ? idleBeforeCheckpoint : std::chrono::milliseconds::max())) {
                if (stopping())
                    return;  // nothing left to run
                checkpoint();
                continue;
            }
        }
        if (_checkpointDue)
            checkpoint();
        ops = runTransaction(std::move(ops));
        if (_logFrames < _framesBefore)
            logStartedOver();
        _framesBefore = _logFrames;
        if (_logFrames >= _nextCheckpointAt)
            foldLog();
    }
}

bool SqliteWriter::takeQueued(Batch& into, std::size_t limit, bool wait, std::chrono::milliseconds idle) {
    std::unique_lock lock(_mutex);
    auto ready = [&] { return _stopping || !_queue.empty(); };
    if (wait && idle == std::chrono::milliseconds::max())
        _queued.wait(lock, ready);
    else if (wait)
        _queued.wait_for(lock, idle, ready);
    bool took = false;
    while (!_queue.empty() && into.size() < limit) {
        into.push_back(_queue.front());
        _queue.pop_front();
        took = true;
    }
    return took;
}

bool SqliteWriter::stopping() {
    std::lock_guard lock(_mutex);
    return _stopping && _queue.empty();
}

void SqliteWriter::checkpoint() {
    int rc = truncateLog();
    if (rc == SQLITE_FULL && _reserve.release()) {
        spdlog::warn("storage: the disk is full; released the reserve to truncate the write-ahead log");
        rc = truncateLog();
    }
    if (rc == SQLITE_BUSY) {
        // Readers on older snapshots: copy what they allow without waiting, and try to truncate
        // again only once the log has grown by as much again, so no batch after this one waits.
        sqlite3_wal_checkpoint_v2(_db->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        _nextCheckpointAt = _logFrames + logFramesBeforeCheckpoint;
    }
    if (rc != SQLITE_OK)
        return;
    _logFrames = 0;
    logStartedOver();
    _checkpointDue = false;
    _reserve.restore();
}

// A copy made before is of a log that is gone: the next fold asks for a new one.
void SqliteWriter::logStartedOver() {
    _nextCheckpointAt = logFramesBeforeCheckpoint;
    std::lock_guard lock(_copyMutex);
    _copiesFolded = _copies;
}

// Between two batches, once the log has grown: asks the copier to copy the log; once it has, copies
// what came since itself, without waiting for anyone. With all of the log copied, SQLite writes the
// next transaction at the start of the log again, unless a reader was still reading from the log at
// that moment; then the log goes on growing, and at three times its usual length the writer
// truncates it, waiting a moment for the readers.
void SqliteWriter::foldLog() {
    if (_logFrames >= 3 * logFramesBeforeCheckpoint) {
        checkpoint();
        return;
    }
    _nextCheckpointAt = _logFrames + logFramesBeforeCheckpoint / 8;  // look again a little later
    {
        std::lock_guard lock(_copyMutex);
        if (_copying || _copyAsked)
            return;
        if (_copies == _copiesFolded) {
            _copyAsked = true;
            _copyWanted.notify_one();
            return;
        }
        _copiesFolded = _copies;
    }
    sqlite3_wal_checkpoint_v2(_db->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    _nextCheckpointAt = _logFrames + logFramesBeforeCheckpoint;
}

int SqliteWriter::truncateLog() {
    sqlite3* handle = _db->handle();
    sqlite3_busy_timeout(handle, checkpointBusyMs);
    int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(handle, writeBusyMs);
    return rc & 0xff;
}

// A failed transaction may have left log frames nobody needs and, on a full disk, the log holding
// space: truncate it before the next one, so that space is usable at once.
void SqliteWriter::noteFailures(const Batch& ops) {
    bool full = false, failed = false;
    for (const auto& op : ops) {
        failed = failed || op->error;
        full = full || diskFullError(op->error);
    }
    bool wasFull = _full.load(std::memory_order_relaxed);
    if (full || (failed && wasFull))
        _checkpointDue = true;
    if (full && !wasFull) {
        spdlog::error("storage: the disk is full; writes are refused until there is room again");
        metrics::storageFull(true);
    } else if (!full && wasFull && !failed) {
        spdlog::info("storage: there is room again; writes are accepted");
        metrics::storageFull(false);
    }
    if (full || !failed)
        _full.store(full, std::memory_order_relaxed);
}

// Runs `ops` and whatever queues up meanwhile (up to the batch size) in one transaction, answering
// each caller only after the commit. Returns the operations to run again in a fresh transaction.
SqliteWriter::Batch SqliteWriter::runTransaction(Batch ops) {
    rollBackTransaction();  // in case an earlier rollback failed
    try {
        // IMMEDIATE takes the write lock up front, so no operation fails half-way to upgrade.
        _db->prepare("BEGIN IMMEDIATE").run();
    } catch (...) {
        auto error = std::current_exception();
        for (const auto& op : ops)
            op->error = copyOf(error);
        finish(std::move(ops));
        return {};
    }
    for (std::size_t next = 0;; ++next) {
        if (next == ops.size() && !takeQueued(ops, _maxBatch, false))
            break;
        Pending& op = *ops[next];
        if (apply(op) != Outcome::TransactionLost)
            continue;
        if (diskFullError(op.error) && secondChance(ops))
            return ops;
        // The operation's failure ended the whole transaction (SQLite does so on a full disk or an
        // I/O error): its neighbours' work is gone through no fault of theirs, so they run again.
        Batch again;
        PendingPtr failed;
        for (auto& other : ops) {
            if (other.get() == &op) {
                failed = std::move(other);
                continue;
            }
            other->error = nullptr;
            again.push_back(std::move(other));
        }
        finish({std::move(failed)});
        return again;
    }
    // The log's flush is put off to the flusher, unless the last one failed: then SQLite flushes
    // and reports what fails, as it would without.
    OwedLogFlush owedFlush;
    try {
        auto began = std::chrono::steady_clock::now();
        if (_flushFailed.load(std::memory_order_relaxed)) {
            _db->prepare("COMMIT").run();
            _flushFailed.store(false, std::memory_order_relaxed);
        } else {
            LogFlushPutOff putOff(owedFlush);
            _db->prepare("COMMIT").run();
        }
        metrics::storageCommitted(std::chrono::steady_clock::now() - began, ops.size());
    } catch (...) {
        // Nothing of the batch is kept, so every operation that had succeeded fails with the commit.
        auto error = std::current_exception();
        rollBackTransaction();
        if (diskFullError(error) && secondChance(ops))
            return ops;
        for (const auto& op : ops) {
            if (!op->error)
                op->error = copyOf(error);
        }
        owedFlush = {};
    }
    if (owedFlush)
        flushThenFinish(std::move(ops), owedFlush);
    else
        finish(std::move(ops));
    return {};
}

// The log may hold the space a write lacked (frames of earlier commits, or of this failed one), so
// a full disk gets one checkpoint and one more run of the batch before its writes are refused.
bool SqliteWriter::secondChance(const Batch& ops) {
    bool fresh =
        std::any_of(ops.begin(), ops.end(), [](const PendingPtr& op) { return !op->ranAfterCheckpoint; });
    if (!fresh)
        return false;
    for (const auto& op : ops) {
        op->ranAfterCheckpoint = true;
        op->error = nullptr;
    }
    checkpoint();
    return true;
}

SqliteWriter::Outcome SqliteWriter::apply(Pending& op) {
    sqlite3* handle = _db->handle();
    try {
        _db->prepare("SAVEPOINT op").run();
        (*op.operation)(*_db);
    } catch (...) {
        op.error = std::current_exception();
        if (sqlite3_get_autocommit(handle))
            return Outcome::TransactionLost;
        try {
            _db->prepare("ROLLBACK TO op").run();
            _db->prepare("RELEASE op").run();
            return Outcome::Failed;
        } catch (...) {
            rollBackTransaction();
            return Outcome::TransactionLost;
        }
    }
    try {
        if (sqlite3_get_autocommit(handle))
            throw ServiceError(ErrorKind::Internal, "storage: a write's transaction ended before its commit");
        _db->prepare("RELEASE op").run();
        return Outcome::Applied;
    } catch (...) {
        op.error = std::current_exception();
        rollBackTransaction();
        return Outcome::TransactionLost;
    }
}

void SqliteWriter::rollBackTransaction() {
    if (sqlite3_get_autocommit(_db->handle()))
        return;
    try {
        _db->prepare("ROLLBACK").run();
    } catch (...) {
        // The error is passed on already; the next batch tries again before it begins.
    }
}

// Hands the batch back: the writer wakes its first callers, each of them the next ones, so the
// wake-ups run in parallel and the writer goes on with the next batch almost at once.
void SqliteWriter::finish(Batch ops) {
    noteFailures(ops);
    deliver(std::move(ops));
}

void SqliteWriter::deliver(Batch ops) {
    // Submitted operations go to the answerer, each error moved on to its one reader there.
    Batch submitted, waiting;
    for (auto& op : ops)
        (op->completion ? submitted : waiting).push_back(std::move(op));
    ops = std::move(waiting);
    if (!submitted.empty()) {
        bool first = false;
        {
            std::lock_guard lock(_answerMutex);
            first = _answers.empty();
            _answers.push_back(std::move(submitted));
        }
        if (first)
            _answersWaiting.notify_one();
    }
    if (ops.empty())
        return;
    auto batch = std::make_shared<const Batch>(std::move(ops));
    for (std::size_t i = 0; i < batch->size(); ++i) {
        (*batch)[i]->batch = batch;
        (*batch)[i]->place = i;
    }
    wake(*batch, 0);
}

}  // namespace backend::storage
