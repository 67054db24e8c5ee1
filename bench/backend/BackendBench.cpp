// Read-once and set operations per second through the service facade (session check, access rules
// and one SQLite transaction each), on a database in a temporary directory.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>

#include "backend/Service.h"
#include "backend/admin/Admin.h"

namespace {

struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<backend::Service> service;
    backend::Session owner;
    backend::Session payer;

    Fixture() {
        spdlog::set_level(spdlog::level::warn);
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("backend-bench-" + std::to_string(rd()));
        backend::ServiceConfig config;
        config.dataDir = dir;
        config.argon2 = {1, 8 * 1024, 1};  // sign-in cost is not what is measured here
        config.connections = 8;
        // Two accounts make all the load: far past one player's rate and quota.
        config.quotas.requestsPerSecond = 0;
        config.quotas.maxTreeBytes = SIZE_MAX;
        config.quotas.maxTreeChildren = SIZE_MAX;
        service = std::make_unique<backend::Service>(config);
        owner = service->createAccount("owner@bench.example", "secret1", "bench");
        payer = service->createAccount("payer@bench.example", "secret1", "bench");
        service->admin().markEmailVerified("owner@bench.example");
        service->admin().markEmailVerified("payer@bench.example");
        service->set(owner.token, "Codes/AAAAAA/LastLogin", "01/01/2024 10:00:00");
        service->set(owner.token, "Codes/AAAAAA/Email", "owner@bench.example");
    }
    ~Fixture() {
        service.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// A code node as the app reads it: "Email" and "LastLogin".
void BM_ReadOnceCodeNode(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto node = f.service->read(f.payer.token, "Codes/AAAAAA");
        benchmark::DoNotOptimize(node);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadOnceCodeNode)->Threads(1)->Threads(4)->UseRealTime();

void BM_ReadOnceSalt(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto salt = f.service->read(f.payer.token, "HashValue");
        benchmark::DoNotOptimize(salt);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadOnceSalt)->Threads(1)->Threads(4)->UseRealTime();

// A durable write per iteration (synchronous=FULL: one fsync per commit).
void BM_SetLastLogin(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        f.service->set(f.owner.token, "Codes/AAAAAA/LastLogin", "02/01/2024 10:00:00");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetLastLogin)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
