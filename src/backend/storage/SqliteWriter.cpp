#include "backend/storage/SqliteWriter.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "backend/ServiceError.h"
#include "backend/metrics/Events.h"

namespace backend::storage {

struct SqliteWriter::Pending {
    const Operation* operation = nullptr;
    std::exception_ptr error;  // written by the writer thread, read by the caller once done
    bool done = false;         // guarded by _mutex
    std::condition_variable finished;
};

SqliteWriter::SqliteWriter(std::unique_ptr<SqliteConnection> connection, std::size_t maxBatch)
    : _db(std::move(connection)), _maxBatch(std::max<std::size_t>(maxBatch, 1)) {
    _thread = std::thread([this] { loop(); });
}

SqliteWriter::~SqliteWriter() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _queued.notify_one();
    _thread.join();
}

void SqliteWriter::run(const Operation& operation) {
    Pending pending;
    pending.operation = &operation;
    {
        std::unique_lock lock(_mutex);
        _queue.push_back(&pending);
        _queued.notify_one();
        pending.finished.wait(lock, [&] { return pending.done; });
    }
    if (pending.error)
        std::rethrow_exception(pending.error);
}

void SqliteWriter::loop() {
    std::vector<Pending*> ops;
    for (;;) {
        if (ops.empty() && !takeQueued(ops, _maxBatch, true))
            return;  // stopping, and nothing left to run
        ops = runTransaction(std::move(ops));
    }
}

bool SqliteWriter::takeQueued(std::vector<Pending*>& into, std::size_t limit, bool wait) {
    std::unique_lock lock(_mutex);
    if (wait)
        _queued.wait(lock, [&] { return _stopping || !_queue.empty(); });
    bool took = false;
    while (!_queue.empty() && into.size() < limit) {
        into.push_back(_queue.front());
        _queue.pop_front();
        took = true;
    }
    return took;
}

// Runs `ops` and whatever queues up meanwhile (up to the batch size) in one transaction, answering
// each caller only after the commit. Returns the operations to run again in a fresh transaction.
std::vector<SqliteWriter::Pending*> SqliteWriter::runTransaction(std::vector<Pending*> ops) {
    rollBackTransaction();  // in case an earlier rollback failed
    try {
        // IMMEDIATE takes the write lock up front, so no operation fails half-way to upgrade.
        _db->prepare("BEGIN IMMEDIATE").run();
    } catch (...) {
        auto error = std::current_exception();
        for (auto* op : ops)
            op->error = error;
        finish(ops);
        return {};
    }
    for (std::size_t next = 0;; ++next) {
        if (next == ops.size() && !takeQueued(ops, _maxBatch, false))
            break;
        Pending& op = *ops[next];
        if (apply(op) != Outcome::TransactionLost)
            continue;
        // The operation's failure ended the whole transaction (SQLite does so on a full disk or an
        // I/O error): its neighbours' work is gone through no fault of theirs, so they run again.
        std::vector<Pending*> again;
        for (auto* other : ops) {
            if (other == &op)
                continue;
            other->error = nullptr;
            again.push_back(other);
        }
        finish({&op});
        return again;
    }
    try {
        auto began = std::chrono::steady_clock::now();
        _db->prepare("COMMIT").run();
        metrics::storageCommitted(std::chrono::steady_clock::now() - began, ops.size());
    } catch (...) {
        // Nothing of the batch is kept, so every operation that had succeeded fails with the commit.
        auto error = std::current_exception();
        rollBackTransaction();
        for (auto* op : ops) {
            if (!op->error)
                op->error = error;
        }
    }
    finish(ops);
    return {};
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

void SqliteWriter::finish(const std::vector<Pending*>& ops) {
    // Notified under the lock: a caller can only return, and drop its Pending, once we let go.
    std::lock_guard lock(_mutex);
    for (auto* op : ops) {
        op->done = true;
        op->finished.notify_one();
    }
}

}  // namespace backend::storage
