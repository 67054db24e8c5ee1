// Every storage call of a save fails in turn. For k = 1, 2, ... the k-th call of one save (creating
// the temporary file, each write, the flush, the close, the rename, opening and flushing the
// directory) fails, or, in a second sweep, the k-th write takes only part of the bytes, until a save
// runs with no fault left to inject. After each k the file loads as the record before that save or
// the one it wrote, the app goes on, and the next save lands.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ServerProcess.h"  // TempDir
#include "adapters/device/SystemClock.h"
#include "adapters/files/PosixPaths.h"
#include "adapters/files/PosixStorage.h"
#include "app/models/PlayerState.h"
#include "app/services/SaveService.h"
#include "base/Executors.h"
#include "platform/Platform.h"
#include "support/FakeBackend.h"
#include "support/MemoryDatabase.h"
#include "support/MemoryLog.h"
#include "support/RecordPlatform.h"

namespace faulttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::services::SaveService;

// Real calls, with the k-th one from Arm on failing (or, for writes in short mode, writing half).
class FaultyCalls : public adapters::FileCalls {
  public:
    enum class Mode { Fail, ShortWrite };

    void Arm(int k, Mode mode) {
        _k = k;
        _mode = mode;
        _calls = 0;
        _fired = false;
    }
    void Disarm() { _k = 0; }
    bool Fired() const { return _fired; }

    int MakeTemporary(std::string& pattern) override {
        return hit(false) ? fail(ENOSPC) : FileCalls::MakeTemporary(pattern);
    }
    int OpenDirectory(const std::string& path) override {
        return hit(false) ? fail(EMFILE) : FileCalls::OpenDirectory(path);
    }
    ssize_t Write(int fd, const uint8_t* data, std::size_t size) override {
        if (!hit(true))
            return FileCalls::Write(fd, data, size);
        if (_mode == Mode::ShortWrite)
            return FileCalls::Write(fd, data, size > 1 ? size / 2 : size);
        return fail(ENOSPC);
    }
    int Sync(int fd) override { return hit(false) ? fail(EIO) : FileCalls::Sync(fd); }
    int Close(int fd) override {
        if (hit(false)) {
            FileCalls::Close(fd);  // a failed close still releases the descriptor
            return fail(EIO);
        }
        return FileCalls::Close(fd);
    }
    int Rename(const std::string& from, const std::string& to) override {
        return hit(false) ? fail(EXDEV) : FileCalls::Rename(from, to);
    }

  private:
    // Counts the call (only writes in short mode) and tells whether it is the one to break.
    bool hit(bool isWrite) {
        if (_k == 0 || (_mode == Mode::ShortWrite && !isWrite))
            return false;
        if (++_calls != _k)
            return false;
        _fired = true;
        return true;
    }
    static int fail(int error) {
        errno = error;
        return -1;
    }

    int _k = 0;
    Mode _mode = Mode::Fail;
    int _calls = 0;
    bool _fired = false;
};

class SaveFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::Install(testsupport::RecordPlatform(clock, storage, paths, log, backend));
        db.Put("HashValue", std::string("fault-salt"));
        player.account.email = "faults@example.com";
        player.account.userId = "uid-faults";
    }
    void TearDown() override { EXPECT_TRUE(saves.WaitForPendingSaves(10s)); }

    base::TaskStatus Save() { return saves.StartSave().Wait(); }
    // The balance the file loads with; fails the test when it does not load or is flagged.
    int32_t LoadedBalance() {
        player.wallet.balance = -1;
        const base::Task<bool> load = saves.LoadUserData();
        // The test's thread owns the state: what the load hands back to it runs while it waits.
        while (!load.IsDone()) {
            base::mainQueue().Drain();
            std::this_thread::yield();
        }
        base::mainQueue().Drain();
        EXPECT_TRUE(load.IsCompleted()) << load.Error();
        EXPECT_FALSE(player.flagged) << "a flag on an honest record";
        return player.wallet.balance;
    }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename() != "faultsdata.klmn")
                names.push_back(entry.path().filename().string());
        return names;
    }

    wiretest::TempDir dir;
    adapters::SystemClock clock;
    FaultyCalls calls;
    adapters::PosixStorage storage{calls};
    adapters::PosixPaths paths{dir.path().string()};
    testsupport::MemoryLog log;
    testsupport::MemoryDatabase db;
    testsupport::FakeBackendApp backend{db};
    app::models::PlayerState player;  // the test's thread owns it
    app::services::SaveService saves{player};
};

TEST_F(SaveFaultTest, EveryFailedCallOfASaveLeavesTheOldOrTheNewRecordAndTheNextSaveLands) {
    player.wallet.balance = 10;
    ASSERT_EQ(Save(), base::TaskStatus::Completed);
    int32_t balance = 10;
    for (const FaultyCalls::Mode mode : {FaultyCalls::Mode::Fail, FaultyCalls::Mode::ShortWrite}) {
        const char* modeName = mode == FaultyCalls::Mode::Fail ? "failed call" : "short write";
        int k = 1;
        for (;; ++k) {
            SCOPED_TRACE(testing::Message() << modeName << " k=" << k);
            const int32_t old = balance;
            player.wallet.balance = balance = old + 1;
            calls.Arm(k, mode);
            const base::TaskStatus status = Save();
            calls.Disarm();
            const bool fired = calls.Fired();
            if (mode == FaultyCalls::Mode::ShortWrite || !fired) {
                EXPECT_EQ(status, base::TaskStatus::Completed) << "a short write is finished by the next one";
            }
            const int32_t loaded = LoadedBalance();
            EXPECT_TRUE(loaded == old || loaded == balance) << "loaded " << loaded;
            EXPECT_EQ(Leftovers(), std::vector<std::string>{});

            player.wallet.balance = balance = balance + 1;
            ASSERT_EQ(Save(), base::TaskStatus::Completed) << "the save after the fault";
            EXPECT_EQ(LoadedBalance(), balance);
            if (!fired)
                break;
        }
        RecordProperty(mode == FaultyCalls::Mode::Fail ? "calls_per_save" : "writes_per_save", k - 1);
        std::printf("%s: a save made %d such calls; each was broken once\n", modeName, k - 1);
    }
    EXPECT_GT(log.Count('E', "Saving the player record failed"), 0u);
}

}  // namespace
}  // namespace faulttest
