// PostgreSQL storage: a pool of sessions to one database that any number of server instances share.
// Reads run as REPEATABLE READ READ ONLY, so a body sees one snapshot across its statements.
// Writes run as SERIALIZABLE: two instances that race on a code, a contribution, a key or a cashout
// decision end as if one had run after the other, and the one the server rolls back runs again.
//
// A player's own call (PlayerCallScope: an ad, a spin, a bet, a purchase, a survey) is tried first
// READ COMMITTED with the player's wallet row locked by its first statement. Why that gives the same
// money guarantees:
//   - every change of a wallet row is an UPDATE, so it waits for the lock (or, in a SERIALIZABLE
//     transaction that read the row before, fails and runs again), and the row read under the
//     lock is the last one committed; the ledger's triggers check each entry against it as well;
//   - each later statement reads what was committed when it starts, after the lock was taken, so
//     a retry of the same operation id waits for the first and then finds its reply, and a token,
//     served ad, survey or seed of the player is seen as the player's last call left it;
//   - only the player's rows are touched (PostgresTransaction refuses anything else), and those
//     change only in the player's own calls, which hold the lock, or in a sweep or a seed rotation,
//     which the writes' row counts catch (rewards_expect) so that the whole call runs again;
//   - rules that read other players' rows (codes, referrals, cashouts, tree nodes) never take this
//     path: their first statement outside the player's rows sends the call back to SERIALIZABLE.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/ServiceError.h"
#include "backend/metrics/Events.h"
#include "backend/storage/PostgresDb.h"
#include "backend/storage/PostgresSchema.h"
#include "backend/storage/PostgresTransaction.h"
#include "backend/storage/Storage.h"

namespace backend::storage {

namespace {

// A serialisation failure is retried with a growing, randomised pause, so that the racers spread out,
// and from the second failure on one at a time in this instance (below): a burst of writes on one
// player's wallet would otherwise keep failing one another. Given up only after this long.
constexpr std::chrono::seconds retryFor{20};
constexpr std::chrono::microseconds maxPause{20000};
// A session found broken before COMMIT was sent is reopened and the work run again: nothing of it
// can have been committed. One broken at COMMIT is reported, since the outcome is unknown.
constexpr int maxReconnects = 2;

ServiceError toServiceError(const PostgresError& e) {
    // Class 22 is bad data (text the database cannot hold, a number out of range): the caller's input.
    if (e.sqlState().rfind("22", 0) == 0)
        return ServiceError(ErrorKind::InvalidArgument, e.what());
    // disk_full: the server's own words name its files, so the client gets ours.
    if (e.sqlState() == "53100")
        return ServiceError(ErrorKind::StorageFull, storageFullMessage);
    // The database is away or refusing sessions for now (a restart, a failover, too many clients,
    // a lost session): the client may try again. A retried call with its operation id gets the
    // first reply when a commit whose answer was lost did go through.
    const auto& state = e.sqlState();
    if (e.connectionLost() || state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" ||
        state == "57P03" || state == "53300" || state == "53000")
        return ServiceError(ErrorKind::Unavailable, e.what(), 1);
    return ServiceError(ErrorKind::Internal, e.what());
}

// The write transaction whose body runs on this thread: a read or write that body asks the same
// storage for joins it (a write in a savepoint of its own), so that what one call does in several
// steps commits or fails as one, as on SQLite's writer.
struct Joined {
    const Storage* storage = nullptr;
    Transaction* tx = nullptr;
    PostgresConnection* connection = nullptr;
    // One-player mode takes no savepoints: a joined write that fails marks the transaction, which
    // then commits nothing and runs again in the usual way if its body goes on regardless.
    bool* failedInside = nullptr;
};

// What sends a one-player call back to the usual way: a statement outside the player's rows, a
// row that moved under the lock, a key another call took first, a deadlock.
bool leavesOnePlayer(const PostgresError& e) {
    const auto& state = e.sqlState();
    return state == "RW001" || state == "23505" || e.serializationFailure();
}
thread_local Joined joined;

class PostgresStorage final : public Storage {
  public:
    PostgresStorage(const std::string& url, int connections) {
        auto first = std::make_unique<PostgresConnection>(url);
        try {
            migratePostgres(*first);
        } catch (const PostgresError& e) {
            throw toServiceError(e);
        }
        _idle.push_back(std::move(first));
        for (int i = 1; i < std::max(connections, 1); ++i)
            _idle.push_back(std::make_unique<PostgresConnection>(url));
    }

    void run(TxMode mode, const std::function<void(Transaction&)>& body) override {
        if (joined.storage == this) {
            runJoined(mode, body);
            return;
        }
        auto connection = acquire();
        struct Release {
            PostgresStorage& self;
            std::unique_ptr<PostgresConnection>& c;
            ~Release() { self.release(std::move(c)); }
        } release{*this, connection};

        if (mode == TxMode::Write && PlayerCallScope::active() && runOnePlayer(*connection, body))
            return;

        const char* begin = mode == TxMode::Write ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                                  : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
        int reconnects = 0;
        const auto giveUpAt = std::chrono::steady_clock::now() + retryFor;
        // Held by a write that lost two races: the retries of this instance then run one after
        // another, so at most the first attempts of others race them.
        std::unique_lock<std::mutex> turn(_retryTurn, std::defer_lock);
        for (int attempt = 1;; ++attempt) {
            bool committing = false;
            try {
                if (!connection->healthy())
                    connection->reconnect();
                connection->beginLater(begin);  // sent with the first statement
                PostgresTransaction tx(*connection);
                if (mode == TxMode::Write) {
                    Joining scope(this, tx, *connection);
                    body(tx);
                } else {
                    body(tx);
                }
                committing = true;
                auto began = std::chrono::steady_clock::now();
                connection->commit();
                if (mode == TxMode::Write)
                    metrics::storageCommitted(std::chrono::steady_clock::now() - began, 1);
                return;
            } catch (const PostgresError& e) {
                rollback(*connection);
                if (e.connectionLost() && !committing && reconnects < maxReconnects) {
                    ++reconnects;
                    continue;
                }
                if (!e.serializationFailure() || std::chrono::steady_clock::now() >= giveUpAt) {
                    if (e.serializationFailure())
                        spdlog::warn("storage: a write lost {} serialisation races in a row", attempt);
                    throw toServiceError(e);
                }
                if (!turn.owns_lock() && attempt >= 2) {
                    turn.lock();
                    continue;  // waiting for the turn spread it out already
                }
                pause(attempt);
            } catch (...) {
                rollback(*connection);
                throw;
            }
        }
    }

    std::optional<std::int64_t> databaseClockMillis() override {
        auto connection = acquire();
        struct Release {
            PostgresStorage& self;
            std::unique_ptr<PostgresConnection>& c;
            ~Release() { self.release(std::move(c)); }
        } release{*this, connection};
        try {
            if (!connection->healthy())
                connection->reconnect();
            auto result = connection->query("SELECT (extract(epoch FROM clock_timestamp()) * 1000)::bigint");
            return result.integer(0, 0);
        } catch (const PostgresError& e) {
            throw toServiceError(e);
        }
    }

  private:
    // The one-player attempt (above): true when the body ran and committed, or threw for its own
    // reasons (passed on); false when the call must run again in the usual way.
    bool runOnePlayer(PostgresConnection& connection, const std::function<void(Transaction&)>& body) {
        bool committing = false;
        PostgresTransaction tx(connection, true);
        try {
            if (!connection.healthy())
                connection.reconnect();
            connection.beginLater("BEGIN ISOLATION LEVEL READ COMMITTED");
            bool failedInside = false;
            {
                struct OnePlayer {
                    PostgresConnection& c;
                    explicit OnePlayer(PostgresConnection& connection) : c(connection) { c.onePlayer(true); }
                    ~OnePlayer() { c.onePlayer(false); }
                } onePlayer(connection);
                Joining scope(this, tx, connection, &failedInside);
                try {
                    body(tx);
                } catch (const PostgresOutsidePlayer&) {
                    throw;
                } catch (const PostgresError&) {
                    throw;
                } catch (...) {
                    // Refused: unless by an operation id taken as new that was not, which must
                    // answer its first reply instead.
                    if (!connection.wentOutsidePlayer() && tx.assumedOperationWasUsed())
                        throw PostgresOutsidePlayer();
                    throw;
                }
                if (failedInside || connection.wentOutsidePlayer())
                    throw PostgresOutsidePlayer();
                tx.finishOnePlayer();
            }
            committing = true;
            auto began = std::chrono::steady_clock::now();
            connection.commit();
            metrics::storageCommitted(std::chrono::steady_clock::now() - began, 1);
            return true;
        } catch (const PostgresOutsidePlayer&) {
            rollback(connection);
            return false;
        } catch (const PostgresError& e) {
            rollback(connection);
            if (leavesOnePlayer(e) || (e.connectionLost() && !committing))
                return false;
            throw toServiceError(e);
        } catch (...) {
            rollback(connection);
            throw;
        }
    }

    class Joining {
      public:
        Joining(PostgresStorage* storage, PostgresTransaction& tx, PostgresConnection& c,
                bool* failedInside = nullptr)
            : _before(joined) {
            joined = {storage, &tx, &c, failedInside};
        }
        ~Joining() { joined = _before; }
        Joining(const Joining&) = delete;
        Joining& operator=(const Joining&) = delete;

      private:
        Joined _before;
    };

    // Errors of the database itself go to the outer transaction unchanged, which rolls back and
    // may run again; a savepoint only takes back the changes of a body that threw for its own reasons.
    static void runJoined(TxMode mode, const std::function<void(Transaction&)>& body) {
        Transaction& tx = *joined.tx;
        if (mode == TxMode::Read) {
            body(tx);
            return;
        }
        if (joined.failedInside) {
            try {
                body(tx);
            } catch (...) {
                *joined.failedInside = true;
                throw;
            }
            return;
        }
        PostgresConnection& c = *joined.connection;
        c.query("SAVEPOINT nested");
        try {
            body(tx);
        } catch (const PostgresError&) {
            throw;
        } catch (...) {
            c.query("ROLLBACK TO SAVEPOINT nested");
            c.query("RELEASE SAVEPOINT nested");
            throw;
        }
        c.query("RELEASE SAVEPOINT nested");
    }

    // A broken session is left to the server, which rolls the transaction back by itself.
    static void rollback(PostgresConnection& c) { c.rollback(); }

    static void pause(int attempt) {
        thread_local std::minstd_rand random{std::random_device{}()};
        auto ceiling = std::min<std::int64_t>(maxPause.count(), 100LL << std::min(attempt, 10));
        std::uniform_int_distribution<std::int64_t> draw(0, ceiling);
        std::this_thread::sleep_for(std::chrono::microseconds(draw(random)));
    }

    std::unique_ptr<PostgresConnection> acquire() {
        std::unique_lock lock(_poolMutex);
        _poolFree.wait(lock, [&] { return !_idle.empty(); });
        auto c = std::move(_idle.back());
        _idle.pop_back();
        return c;
    }

    void release(std::unique_ptr<PostgresConnection> c) {
        {
            std::lock_guard lock(_poolMutex);
            _idle.push_back(std::move(c));
        }
        _poolFree.notify_one();
    }

    std::mutex _poolMutex;
    std::condition_variable _poolFree;
    std::vector<std::unique_ptr<PostgresConnection>> _idle;
    std::mutex _retryTurn;
};

}  // namespace

std::unique_ptr<Storage> openPostgresStorage(const std::string& url, int connections) {
    try {
        return std::make_unique<PostgresStorage>(url, connections);
    } catch (const PostgresError& e) {
        throw toServiceError(e);
    }
}

}  // namespace backend::storage
