// Both records through the real adapters: POSIX files, the data directory and the file key store.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/device/SystemClock.h"
#include "adapters/files/PosixPaths.h"
#include "adapters/files/PosixStorage.h"
#include "adapters/keystore/FileKeyStore.h"
#include "app/models/PlayerState.h"
#include "app/models/UserData.h"
#include "app/services/SaveService.h"
#include "base/Executors.h"
#include "platform/Platform.h"
#include "support/FakeBackend.h"
#include "support/MemoryDatabase.h"
#include "support/MemoryLog.h"
#include "support/RecordPlatform.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::services::SaveService;

// Saves and loads the player record and the sign-in record as real files, each test in its own new
// temporary directory. SetUp builds the path and key store adapters on that directory, installs
// them in the global platform and resets the static state. The tests then set PlayerInfo's static
// fields, let SaveService write or read them, and check the files directly. Player saves finish in
// the background, so WaitForPendingSaves must come before a look at that file and before TearDown
// deletes the directory.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps only the nine permission bits, so 0600 means read and write for the owner alone. If stat
// fails, the expectation reports it and the zeroed struct gives 0.
unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

class RecordsOnDiskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "records-disk-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        paths = std::make_unique<adapters::PosixPaths>((root / "data").string());
        keys = std::make_unique<adapters::FileKeyStore>((root / "keys").string());
        db.Put("HashValue", std::string("pepper"));
        platform::Platform p = testsupport::RecordPlatform(clock, storage, *paths, log, backend);
        p.keyStore = keys.get();
        platform::Install(p);
        player.account.email = "ann@example.com";
        player.account.userId = "uid-ann";
    }
    void TearDown() override {
        EXPECT_TRUE(saves().WaitForPendingSaves(10s));
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The test's thread owns the state: what a load hands back to it runs while it waits.
    static bool EndsWithin(const base::Task<bool>& t) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!t.IsDone() && std::chrono::steady_clock::now() < until) {
            base::mainQueue().Drain();
            std::this_thread::yield();
        }
        base::mainQueue().Drain();
        return t.IsDone();
    }

    fs::path root;
    adapters::SystemClock clock;
    adapters::PosixStorage storage;
    std::unique_ptr<adapters::PosixPaths> paths;
    std::unique_ptr<adapters::FileKeyStore> keys;
    testsupport::MemoryLog log;
    testsupport::MemoryDatabase db;
    testsupport::FakeBackendApp backend{db};
    // The service as one run of the app has it; NewRun starts another run (a new data directory
    // look-up, the salt unknown again), once the last one's saves have ended.
    app::services::SaveService& saves() { return *_saves; }
    void NewRun() {
        EXPECT_TRUE(_saves->WaitForPendingSaves(10s));
        _saves = std::make_unique<app::services::SaveService>(player);
    }
    // The state the saves copy and the loads write; the test's thread owns it, as the main thread
    // does in the app.
    app::models::PlayerState player;
    std::unique_ptr<app::services::SaveService> _saves = std::make_unique<app::services::SaveService>(player);
};

TEST_F(RecordsOnDiskTest, PlayerRecordRoundTripsAndConcurrentSavesLeaveOneCompleteRecord) {
    base::Task<bool> first = saves().LoadUserData();
    ASSERT_TRUE(EndsWithin(first));
    EXPECT_TRUE(first.Result());
    ASSERT_TRUE(saves().WaitForPendingSaves(10s));
    const fs::path file = root / "data" / "anndata.klmn";
    EXPECT_EQ(ModeOf(file), 0600u);

    // Saves started back to back run on workers at the same time; the newest state is what stays.
    for (int i = 0; i < 20; ++i) {
        player.wallet.balance += 10;
        saves().SaveUserData();
    }
    ASSERT_TRUE(saves().WaitForPendingSaves(30s));
    EXPECT_EQ(log.Count('E'), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "data"), fs::directory_iterator()), 1);

    player.wallet.balance = 0;
    base::Task<bool> again = saves().LoadUserData();
    ASSERT_TRUE(EndsWithin(again));
    EXPECT_FALSE(again.Result());
    EXPECT_EQ(player.wallet.balance, 200);
    EXPECT_FALSE(player.flagged);
}

TEST_F(RecordsOnDiskTest, SignInRecordKeepsThePasswordUnderAKeyOutsideTheDataDirectory) {
    player.account.provider = app::models::SignedInType::Email;
    player.account.password = "correct horse battery";
    player.account.silentSignIn = true;
    saves().SaveSignInData();

    const fs::path file = root / "data" / "signin.klmn";
    EXPECT_EQ(ReadText(file).find("correct horse"), std::string::npos);
    EXPECT_EQ(ModeOf(root / "keys" / "signin-password.key"), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "data"), fs::directory_iterator()), 1);

    player = {};  // a new run of the app starts from a fresh state
    NewRun();
    saves().LoadSignInData();
    EXPECT_EQ(player.account.provider, app::models::SignedInType::Email);
    EXPECT_EQ(player.account.email, "ann@example.com");
    EXPECT_EQ(player.account.password, "correct horse battery");
    EXPECT_TRUE(player.account.silentSignIn);
}

}  // namespace
