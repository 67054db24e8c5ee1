// The player record: encoding and decoding one record, and a whole save on the real file system side
// by side with a bare write of the same bytes (write, flush, rename, flush the directory); the program
// ends by printing the save's cost as a multiple of the bare write.
//
// The files go to $REWARDS_BENCH_DIR, else to ./records-bench-data (keep it on a real disk: on a
// memory file system the flushes cost nothing).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/device/SystemClock.h"
#include "adapters/files/PosixPaths.h"
#include "adapters/files/PosixStorage.h"
#include "app/models/PlayerState.h"
#include "app/models/UserData.h"
#include "app/services/SaveService.h"
#include "platform/Platform.h"
#include "support/FakeBackend.h"
#include "support/MemoryDatabase.h"
#include "support/MemoryLog.h"
#include "support/MemoryStorage.h"
#include "support/RecordPlatform.h"

namespace {

namespace fs = std::filesystem;
using app::models::UserData;
using app::services::SaveService;

fs::path benchDirectory() {
    const char* dir = std::getenv("REWARDS_BENCH_DIR");
    return dir != nullptr && dir[0] != '\0' ? fs::path(dir) : fs::current_path() / "records-bench-data";
}

UserData sampleRecord() {
    UserData r;
    r.UserId = "k3JxYq0uVbR7sTqP2mWnZ8aLc4D1";
    r.Coins = 123456;
    r.CoinsFromPoll = 2500;
    r.HighLowWinnings = -340;
    r.AdsWatched = 87;
    r.CashoutDate = base::DateTime::FromParts(2026, 3, 4, 10, 20, 30, base::DateTimeKind::Local);
    r.PowerupEndTime = base::DateTime::FromParts(2026, 3, 1, 13, 0, 0, base::DateTimeKind::Local);
    r.UserRefCode = "QWE123";
    r.ReffererRefCode = "ZXC987";
    r.EarnedForRef = 700;
    r.EarnedFromRef = 800;
    r.ActivatedPowerup = app::enums::PowerupEnum::PowerupType::Multiplier15;
    r.RatingReminder = app::enums::RatingEnum::RatingType::RemindLater;
    r.CoinMultiplyer = 1.5f;
    r.SpentOnPowerups = 900;
    r.SC = SaveService::SealOf(r, "bench-salt");
    return r;
}

void BM_EncodeUserData(benchmark::State& state) {
    const UserData record = sampleRecord();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out = record.Serialize();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeUserData);

void BM_DecodeUserData(benchmark::State& state) {
    const std::vector<uint8_t> bytes = sampleRecord().Serialize();
    for (auto _ : state) {
        UserData r = UserData::Deserialize(bytes);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DecodeUserData);

// The platform of a real save: the system clock and the POSIX files in the bench directory, with the
// salt already fetched.
struct SaveRig {
    explicit SaveRig(platform::Storage* files = nullptr) : SaveRig(files, 0) {}

    fs::path dir = benchDirectory();
    adapters::SystemClock clock;
    adapters::PosixStorage storage;
    adapters::PosixPaths paths{dir.string()};
    testsupport::MemoryLog log;
    testsupport::MemoryDatabase db;
    testsupport::FakeBackendApp backend{db};
    bool ready = false;
    app::models::PlayerState player;  // the state the saves copy, the bench thread's
    SaveService saves{player};

  private:
    SaveRig(platform::Storage* files, int) {
        fs::create_directories(dir);
        db.Put("HashValue", std::string("bench-salt"));
        platform::Install(
            testsupport::RecordPlatform(clock, *(files != nullptr ? files : &storage), paths, log, backend));
        player.account.email = "player@example.com";
        player.account.userId = "k3JxYq0uVbR7sTqP2mWnZ8aLc4D1";
        ready = saves.StartSave().Wait() == base::TaskStatus::Completed;  // fetches the salt once
    }

  public:
    ~SaveRig() {
        saves.WaitForPendingSaves(std::chrono::seconds(10));
        fs::remove(dir / "playerdata.klmn");
    }
    bool Save() {
        player.wallet.balance += 1;
        return saves.StartSave().Wait() == base::TaskStatus::Completed;
    }
};

// A whole SaveUserData: salt known, the state copied, sealed, encoded and replaced on disk, in the same
// directory as the bare write below.
void BM_SaveUserData(benchmark::State& state) {
    SaveRig rig;
    if (!rig.ready) {
        state.SkipWithError("the first save failed");
        return;
    }
    for (auto _ : state) {
        if (!rig.Save()) {
            state.SkipWithError("a save failed");
            break;
        }
    }
}
BENCHMARK(BM_SaveUserData)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What a save costs besides the disk: the hand-over to a worker and back, the seal and the encoding,
// with the files in memory.
void BM_SaveUserDataInMemory(benchmark::State& state) {
    testsupport::MemoryStorage files;
    SaveRig rig(&files);
    if (!rig.ready) {
        state.SkipWithError("the first save failed");
        return;
    }
    for (auto _ : state) {
        if (!rig.Save()) {
            state.SkipWithError("a save failed");
            break;
        }
    }
}
BENCHMARK(BM_SaveUserDataInMemory)->UseRealTime()->Unit(benchmark::kMicrosecond);

void writeFlushRename(const std::string& dir, const std::string& file, const std::vector<uint8_t>& bytes) {
    const std::string temp = file + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        throw std::runtime_error("bare write failed");
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || ::fsync(dfd) != 0 || ::close(dfd) != 0) {
        throw std::runtime_error("directory flush failed");
    }
}

// The floor: the same bytes written, flushed and renamed into place with nothing else around it.
void BM_BareWriteFlushRename(benchmark::State& state) {
    const fs::path dir = benchDirectory();
    fs::create_directories(dir);
    const std::vector<uint8_t> bytes = sampleRecord().Serialize();
    const std::string file = (dir / "baredata.klmn").string();
    for (auto _ : state) {
        writeFlushRename(dir.string(), file, bytes);
    }
    fs::remove(file);
}
BENCHMARK(BM_BareWriteFlushRename)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The two side by side, alternating within one run, so that the disk's changing load (other programs
// flushing too) falls on both alike: the median of each and their ratio.
void BM_SaveVersusBare(benchmark::State& state) {
    SaveRig rig;
    if (!rig.ready) {
        state.SkipWithError("the first save failed");
        return;
    }
    const std::vector<uint8_t> bytes = sampleRecord().Serialize();
    const std::string file = (rig.dir / "baredata.klmn").string();
    std::vector<double> saves, bares;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!rig.Save()) {
            state.SkipWithError("a save failed");
            break;
        }
        const auto t1 = Clock::now();
        writeFlushRename(rig.dir.string(), file, bytes);
        const auto t2 = Clock::now();
        saves.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        bares.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    fs::remove(file);
    if (saves.empty())
        return;
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["save_us"] = median(saves);
    state.counters["bare_us"] = median(bares);
    state.counters["ratio"] = median(saves) / median(bares);
}
BENCHMARK(BM_SaveVersusBare)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Keeps the real time of each benchmark (the median over repetitions when there are several), for the
// ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string& name = run.run_name.function_name;
            if (const auto it = run.counters.find("ratio");
                it != run.counters.end() && run.run_type == Run::RT_Iteration)
                interleaved = {it->second.value, run.counters.at("save_us").value,
                               run.counters.at("bare_us").value};
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Iteration) {
                times[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double TimeOf(const std::string& name) const {
        if (const auto it = medians.find(name); it != medians.end()) {
            return it->second;
        }
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }

    struct Interleaved {
        double ratio = 0, save = 0, bare = 0;
    } interleaved;

  private:
    std::map<std::string, double> times;
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double save = reporter.TimeOf("BM_SaveUserData");
    const double bare = reporter.TimeOf("BM_BareWriteFlushRename");
    if (save > 0 && bare > 0) {
        std::printf("SaveUserData / bare write+flush+rename: %.2f (%.1f us vs %.1f us)\n", save / bare, save,
                    bare);
    }
    if (reporter.interleaved.ratio > 0) {
        std::printf("SaveUserData / bare, alternating in one run (medians): %.2f (%.1f us vs %.1f us)\n",
                    reporter.interleaved.ratio, reporter.interleaved.save, reporter.interleaved.bare);
    }
    benchmark::Shutdown();
    return 0;
}
