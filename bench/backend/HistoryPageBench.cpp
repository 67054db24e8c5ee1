// Where the time of one coin history page goes, in process over SQLite: the ledger query alone, the
// session check, the whole function call, and the call with the reply written out as the HTTP layer
// writes it. One player's ledger of 100,000 entries of mixed kinds; pages of 20 from random places.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <random>

#include "backend/Service.h"
#include "backend/admin/Admin.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/storage/Storage.h"

namespace {

// Splits the cost of a history page into layers to compare: the bare query, the session check, the
// function call, and the call plus serialising. They share one Fixture, whose constructor creates
// the account through the service and then books the ledger through a second storage on the same
// file. Threads share that fixture but draw their cursors from their own generators, and the
// benchmarks book no further entries.
constexpr std::int64_t ledgerEntries = 100'000;
constexpr int pageSize = 20;

struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<backend::Service> service;
    std::unique_ptr<backend::storage::Storage> storage;  // a second opening of the same file
    backend::Session player;
    std::int64_t newest = 0;

    Fixture() {
        spdlog::set_level(spdlog::level::warn);
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("history-bench-" + std::to_string(rd()));
        backend::ServiceConfig config;
        config.dataDir = dir;
        config.argon2 = {1, 8 * 1024, 1};
        config.connections = 8;
        // One player carries the load of up to 8 threads, so the per-second request limit is off.
        config.quotas.requestsPerSecond = 0;
        service = std::make_unique<backend::Service>(config);
        player = service->createAccount("history@bench.example", "secret1", "bench");
        service->admin().markEmailVerified("history@bench.example");
        // Opened only after the service has set up the data directory and the account, whose uid
        // the entries need. Going to the storage directly lets BM_HistoryQuery leave out the
        // session check.
        storage = backend::storage::openSqliteStorage((dir / "backend.sqlite3").string(), 8);
        // One transaction: the entries are what the history reads, not how they were booked.
        newest = storage->write([&](backend::storage::Transaction& tx) {
            static const char* kinds[] = {"highlow-stake", "highlow-win", "wheel-win", "survey-reward"};
            backend::storage::LedgerEntry e;
            e.uid = player.user.uid;
            std::int64_t id = 0;
            for (std::int64_t i = 0; i < ledgerEntries; ++i) {
                e.atMillis = 1'700'000'000'000 + i * 997;
                // The offset of 3 lines the kinds up with the amounts below: i = 1 gives kinds[0],
                // the stake, and also -30, while i = 0 gives kinds[3], a survey reward of 300.
                e.kind = kinds[(i + 3) % 4];
                e.amount = i % 4 == 1 ? -30 : 300;
                e.multiplierMilli = i % 3 == 0 ? 1500 : 1000;
                e.reference = "bet:f1-" + std::to_string(i);
                id = tx.appendEntry(e).id;
            }
            return id;
        });
    }
    ~Fixture() {
        // Both openings of the database go before its directory does. The error_code overload
        // keeps a failed removal from throwing out of the destructor.
        storage.reset();
        service.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Both ends of the range are inclusive. With ids 1 to 100,000 the cursor falls between 21 and
    // 100,001: 21 still leaves a full page of 20 older entries, and 100,001 lets the newest one
    // in.
    std::int64_t randomBefore(std::mt19937_64& rng) const {
        return std::uniform_int_distribution<std::int64_t>(pageSize + 1, newest + 1)(rng);
    }
};

// Built by the first call, which the benchmarks make ahead of their timed loops; other threads
// wait in the static's initialization until it is ready.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Fixed seeds make runs repeatable, and a different one per thread keeps threads off the same
// pages: thread 0 gets 1, thread 1 gets 7920.
std::mt19937_64 threadRng(const benchmark::State& state) {
    return std::mt19937_64(static_cast<std::uint64_t>(state.thread_index()) * 7919 + 1);
}

void BM_HistoryQuery(benchmark::State& state) {
    auto& f = fixture();
    auto rng = threadRng(state);
    for (auto _ : state) {
        auto rows = f.storage->read([&](backend::storage::Transaction& tx) {
            return tx.records().entriesBefore(f.player.user.uid, f.randomBefore(rng), pageSize + 1);
        });
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistoryQuery)->Threads(1)->Threads(8)->UseRealTime();

void BM_SessionCheck(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto user = f.service->currentUser(f.player.token);
        benchmark::DoNotOptimize(user);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionCheck)->Threads(1)->Threads(8)->UseRealTime();

void BM_HistoryCall(benchmark::State& state) {
    auto& f = fixture();
    auto rng = threadRng(state);
    for (auto _ : state) {
        auto page = f.service->callFunction(f.player.token, "history",
                                            {{"before", f.randomBefore(rng)}, {"limit", pageSize}});
        benchmark::DoNotOptimize(page);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistoryCall)->Threads(1)->Threads(8)->UseRealTime();

// As the function route answers: the reply under "data", written out.
void BM_HistoryReply(benchmark::State& state) {
    auto& f = fixture();
    auto rng = threadRng(state);
    for (auto _ : state) {
        auto page = f.service->callFunction(f.player.token, "history",
                                            {{"before", f.randomBefore(rng)}, {"limit", pageSize}});
        // Compact output with non-ASCII text left unescaped; with the replace handler, invalid
        // UTF-8 becomes a replacement character instead of an exception.
        auto text = nlohmann::json{{"data", std::move(page)}}.dump(-1, ' ', false,
                                                                   nlohmann::json::error_handler_t::replace);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistoryReply)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
