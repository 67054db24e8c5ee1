// The POSIX storage adapter on the real file system: whole-file replace, crash-safe failure, and
// replaces from several threads at once.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/files/PosixPaths.h"
#include "adapters/files/PosixStorage.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh, empty directory and deletes it with everything in it at scope end.
// Tests therefore share no files, and a listing shows exactly what the code under test left
// behind.
class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string, and it holds the real name only after the call.
        std::string pattern = (fs::temp_directory_path() / "records-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor,
        // which would end the test process.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Bare names of files and subdirectories alike, in whatever order the file system yields them;
    // sort before comparing more than one.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    fs::path path;
};

// Permission bits alone: the mask drops the file type bits. If stat fails, the test is marked
// failed and the zeroed struct gives 0.
unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(PosixStorageTest, ReplacesWholeFilesAndLeavesNoTemporaryFile) {
    TempDir dir;
    adapters::PosixStorage storage;
    const std::string file = (dir.path / "anndata.klmn").string();

    EXPECT_FALSE(storage.Exists(file));
    storage.ReplaceAtomically(file, {1, 2, 3, 4, 5});
    EXPECT_TRUE(storage.Exists(file));
    EXPECT_EQ(storage.ReadAll(file), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ModeOf(file), 0600u);

    // Growing to 100,000 bytes and then shrinking to none would expose a short write or an old
    // tail left behind the new content.
    const std::vector<uint8_t> large(100'000, 0xAB);
    storage.ReplaceAtomically(file, large);
    EXPECT_EQ(storage.ReadAll(file), large);
    storage.ReplaceAtomically(file, {});
    EXPECT_TRUE(storage.ReadAll(file).empty());
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"anndata.klmn"});
}

TEST(PosixStorageTest, RemoveDeletesTheFileAndIgnoresAMissingOne) {
    TempDir dir;
    adapters::PosixStorage storage;
    const std::string file = (dir.path / "anndata.klmn").string();
    storage.ReplaceAtomically(file, {1});
    storage.Remove(file);
    EXPECT_FALSE(storage.Exists(file));
    // The second removal finds no file and has to return quietly; an exception here would fail the
    // test.
    storage.Remove(file);
    EXPECT_THROW(storage.Remove(dir.path.string()), platform::StorageError);  // a directory stays
}

TEST(PosixStorageTest, ReadErrorsAreStorageErrors) {
    TempDir dir;
    adapters::PosixStorage storage;
    EXPECT_THROW(storage.ReadAll((dir.path / "missing").string()), platform::StorageError);
    // Opening a directory for reading can succeed on POSIX, with the error coming only from the
    // read itself, so this can fail at a different step than the missing file.
    EXPECT_THROW(storage.ReadAll(dir.path.string()), platform::StorageError);  // a directory
}

TEST(PosixStorageTest, FailedReplaceKeepsTheOldContent) {
    TempDir dir;
    adapters::PosixStorage storage;
    const std::string file = (dir.path / "anndata.klmn").string();
    const std::vector<uint8_t> old(1000, 0x11);
    storage.ReplaceAtomically(file, old);

    // No directory to put the temporary file in.
    EXPECT_THROW(storage.ReplaceAtomically((dir.path / "gone" / "x").string(), old), platform::StorageError);

    // The disk fills up in the middle of the write: a file size limit stands in for it (root is not
    // stopped by permissions, but is by this). The write then fails with EFBIG instead of a signal.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops, so the process may raise it again afterwards. 4096 bytes lies
    // below the 65,536 to be written, so the write breaks off partway.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is only noted here and checked once the limit is lifted, because the limit
    // applies to every file the process writes.
    bool threw = false;
    try {
        storage.ReplaceAtomically(file, std::vector<uint8_t>(64 * 1024, 0x22));
    } catch (const platform::StorageError&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit: the other way round, a write in between could raise the signal
    // with its default action, which kills the process.
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(threw);
    EXPECT_EQ(storage.ReadAll(file), old);
    // The partly written temporary file has to be gone too, not just the old content kept.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"anndata.klmn"});
}

TEST(PosixStorageTest, ConcurrentReplacesLeaveOneCompleteContent) {
    TempDir dir;
    adapters::PosixStorage storage;
    const std::string file = (dir.path / "anndata.klmn").string();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it; the storage and the path are shared
        // by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Each of the 100 replaces fills the file with its own byte, from 0 (t = 0, i = 0)
                // to 99 (t = 3, i = 24), so the content tells which replace wrote it.
                storage.ReplaceAtomically(file,
                                          std::vector<uint8_t>(20'000, static_cast<uint8_t>(t * 25 + i)));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    const std::vector<uint8_t> content = storage.ReadAll(file);
    ASSERT_EQ(content.size(), 20'000u);
    // One value throughout means the content came from a single replace; a mix of two would lower
    // the count. Which replace comes last is left open.
    EXPECT_EQ(std::count(content.begin(), content.end(), content.front()), 20'000);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"anndata.klmn"});
}

TEST(PosixStorageTest, TemporaryFilesACrashLeftAreRemovedAndNothingElse) {
    // The name a replace gives its temporary file, as a crash between write and rename leaves it.
    struct Crash : adapters::FileCalls {
        std::string temp;
        // Makes the real file, then keeps its name, which the call has written into the pattern.
        int MakeTemporary(std::string& pattern) override {
            const int fd = FileCalls::MakeTemporary(pattern);
            temp = pattern;
            return fd;
        }
        // Fails without touching the disk, so the replace stops after its content is written but
        // before the target name changes.
        int Rename(const std::string&, const std::string&) override {
            errno = EIO;
            return -1;
        }
    } crash;
    TempDir dir;
    adapters::PosixStorage crashing(crash);
    EXPECT_THROW(crashing.ReplaceAtomically((dir.path / "anndata.klmn").string(), {1}),
                 platform::StorageError);
    // Checks the name test against a name a replace really made, so the handwritten names below
    // cannot drift from the real scheme unnoticed.
    EXPECT_TRUE(adapters::PosixStorage::IsTemporaryName(fs::path(crash.temp).filename().string()))
        << crash.temp;

    // The first two names carry six characters after ".tmp-" and must go; "notes.tmp-keep" has
    // four and must stay, as must the data file and the damaged copy.
    for (const char* name : {"anndata.klmn.tmp-Ab12Cd", "signin.klmn.tmp-000001", "anndata.klmn",
                             "notes.tmp-keep", "anndata.klmn.damaged-20261224T210307Z"}) {
        std::ofstream(dir.path / name) << "x";
    }
    fs::create_directories(dir.path / "sub.tmp-Ab12Cd");  // a directory is not a temporary file
    adapters::PosixStorage storage;
    storage.RemoveTemporaryFiles(dir.path.string());
    std::vector<std::string> names = dir.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"anndata.klmn", "anndata.klmn.damaged-20261224T210307Z",
                                               "notes.tmp-keep", "sub.tmp-Ab12Cd"}));

    storage.Rename((dir.path / "anndata.klmn").string(), (dir.path / "moved.klmn").string());
    EXPECT_TRUE(fs::exists(dir.path / "moved.klmn"));
    EXPECT_THROW(storage.Rename((dir.path / "gone").string(), (dir.path / "x").string()),
                 platform::StorageError);
}

TEST(PosixPathsTest, CreatesAPrivateDataDirectory) {
    TempDir dir;
    const fs::path data = dir.path / "a" / "b";
    // Neither "a" nor "b" exists yet, so the constructor has to create the whole chain; the
    // trailing slash added below must not show up in the reported path.
    const adapters::PosixPaths paths(data.string() + "/");
    EXPECT_EQ(paths.PersistentDataPath(), data.string());
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(ModeOf(data), 0700u);
    std::ofstream(dir.path / "file") << "x";
    // The parent is a regular file, so no directory can be made under it and the constructor
    // throws.
    EXPECT_THROW(adapters::PosixPaths((dir.path / "file" / "sub").string()), platform::StorageError);
}

}  // namespace

namespace {

// Sets an environment variable for the scope of a test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : _name(name) {
        // Copied into a string because the setenv below may invalidate the pointer from getenv. An
        // empty optional records that the variable was unset, which differs from set but empty.
        if (const char* old = std::getenv(name))
            _old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (_old)
            ::setenv(_name, _old->c_str(), 1);
        else
            ::unsetenv(_name);
    }

  private:
    // Not copied: the name must outlive this object, as a string literal does.
    const char* _name;
    std::optional<std::string> _old;
};

TEST(PosixPathsTest, PlayerFilesGoToTheDesktopsDocumentsOrDownloadsFolder) {
    TempDir home;
    const fs::path data = home.path / "data";
    // Both variables point into the temporary directory, so the real folders and settings of
    // whoever runs the test have no influence.
    ScopedEnv homeVar("HOME", home.path.string());
    ScopedEnv configVar("XDG_CONFIG_HOME", (home.path / "config").string());
    // The same object is asked after every change below, so the folder has to be looked up on each
    // call, not once at construction.
    adapters::PosixPaths paths(data.string());
    EXPECT_EQ(paths.PlayerFilesPath(), data.string()) << "no folder of the player's: the data directory";

    fs::create_directories(home.path / "Downloads");
    EXPECT_EQ(paths.PlayerFilesPath(), (home.path / "Downloads").string());
    fs::create_directories(home.path / "Documents");
    EXPECT_EQ(paths.PlayerFilesPath(), (home.path / "Documents").string()) << "documents first";

    // The user directories file names them, in the player's language.
    fs::create_directories(home.path / "config");
    fs::create_directories(home.path / "Dokumente");
    std::ofstream(home.path / "config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    // The configured folder wins even though "Documents" still exists.
    EXPECT_EQ(paths.PlayerFilesPath(), (home.path / "Dokumente").string());
    // A folder that does not exist is skipped.
    std::ofstream(home.path / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Nowhere\"\n";
    EXPECT_EQ(paths.PlayerFilesPath(), (home.path / "Documents").string());
}

}  // namespace
