// Disk-full app: saves a record with the app's real SaveService, fills the disk, saves again, and
// checks that the failed save left the previous record intact and that the app goes on: once
// there is room again, the next save lands. The disk is a small private file system on DATA_DIR
// (a mount namespace of our own, so nothing outside sees it); where mounting is not allowed, a file
// size limit makes the writes fail instead. Prints one line per step; exits 0 when all held.
//
//   disk_full_saver DATA_DIR
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/device/SystemClock.h"
#include "adapters/files/PosixPaths.h"
#include "adapters/files/PosixStorage.h"
#include "app/models/PlayerState.h"
#include "app/models/UserData.h"
#include "app/services/RecordFiles.h"
#include "app/services/SaveService.h"
#include "platform/Platform.h"
#include "support/FakeBackend.h"
#include "support/MemoryDatabase.h"
#include "support/MemoryLog.h"
#include "support/RecordPlatform.h"

using app::services::SaveService;

namespace {

bool writeFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A private mount namespace with a 256 KiB file system on `dir`. Must run before any thread exists.
bool mountSmallDisk(const std::string& dir) {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not root: a user namespace of our own grants the right to mount inside it.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") == 0;
}

int failures = 0;
app::models::PlayerState player;  // the session's state, this thread's
SaveService saves{player};        // the program's one, as the app's context holds it
void check(bool ok, const std::string& step) {
    std::printf("%s %s\n", ok ? "OK" : "FAIL", step.c_str());
    std::fflush(stdout);
    failures += !ok;
}

bool saveEnds(base::TaskStatus wanted) {
    return saves.StartSave().WaitFor(std::chrono::seconds(30)) == wanted;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const bool smallDisk = mountSmallDisk(dir);
    std::printf("disk: %s\n", smallDisk ? "a 256 KiB file system" : "a file size limit");
    ::signal(SIGXFSZ, SIG_IGN);  // an over-limit write then fails with EFBIG instead of ending us

    adapters::SystemClock clock;
    adapters::PosixStorage storage;
    adapters::PosixPaths paths(dir);
    testsupport::MemoryLog log;
    testsupport::MemoryDatabase database;
    database.Put("HashValue", std::string("disk-full-salt"));
    testsupport::FakeBackendApp backend(database);
    platform::Install(testsupport::RecordPlatform(clock, storage, paths, log, backend));
    player.account.email = std::string("full@disk.example");
    player.account.userId = std::string("full-uid");
    const std::string file = app::services::RecordFiles::PlainPath(dir, "full@disk.example");
    auto storedCoins = [&]() -> int {
        try {
            return app::models::UserData::Deserialize(storage.ReadAll(file)).Coins;
        } catch (const std::exception&) {
            return -1;
        }
    };

    player.wallet.balance = 111;
    check(saveEnds(base::TaskStatus::Completed) && storedCoins() == 111, "the first save lands");

    // Fill the disk (or lower the limit below a record's size).
    const std::string filler = dir + "/filler";
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    if (smallDisk) {
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        std::vector<char> block(4096, 'x');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
    } else {
        rlimit tiny = saved;
        tiny.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }

    player.wallet.balance = 222;
    check(saveEnds(base::TaskStatus::Faulted), "the save on a full disk fails");
    check(storedCoins() == 111, "the previous record is intact");
    check(log.Count('E', "Saving the player record failed") == 1, "the failure reached the log");
    check(player.wallet.balance == 222, "the session keeps its values");

    if (smallDisk)
        ::unlink(filler.c_str());
    else
        ::setrlimit(RLIMIT_FSIZE, &saved);
    player.wallet.balance = 333;
    check(saveEnds(base::TaskStatus::Completed) && storedCoins() == 333,
          "with room again, the next save lands");
    check(saves.LoadUserData().WaitFor(std::chrono::seconds(30)) == base::TaskStatus::Completed &&
              player.wallet.balance == 333,
          "the record loads");
    if (smallDisk)
        ::umount(dir.c_str());
    return failures == 0 ? 0 : 1;
}
