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
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/files/PosixPaths.h"
#include "adapters/files/PosixStorage.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "records-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    fs::path path;
};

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

    const std::vector<uint8_t> large(100'000, 0xAB);
    storage.ReplaceAtomically(file, large);
    EXPECT_EQ(storage.ReadAll(file), large);
    storage.ReplaceAtomically(file, {});
    EXPECT_TRUE(storage.ReadAll(file).empty());
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"anndata.klmn"});
}

TEST(PosixStorageTest, ReadErrorsAreStorageErrors) {
    TempDir dir;
    adapters::PosixStorage storage;
    EXPECT_THROW(storage.ReadAll((dir.path / "missing").string()), platform::StorageError);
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
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        storage.ReplaceAtomically(file, std::vector<uint8_t>(64 * 1024, 0x22));
    } catch (const platform::StorageError&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(threw);
    EXPECT_EQ(storage.ReadAll(file), old);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"anndata.klmn"});
}

TEST(PosixStorageTest, ConcurrentReplacesLeaveOneCompleteContent) {
    TempDir dir;
    adapters::PosixStorage storage;
    const std::string file = (dir.path / "anndata.klmn").string();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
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
    EXPECT_EQ(std::count(content.begin(), content.end(), content.front()), 20'000);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"anndata.klmn"});
}

TEST(PosixPathsTest, CreatesAPrivateDataDirectory) {
    TempDir dir;
    const fs::path data = dir.path / "a" / "b";
    const adapters::PosixPaths paths(data.string() + "/");
    EXPECT_EQ(paths.PersistentDataPath(), data.string());
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(ModeOf(data), 0700u);
    std::ofstream(dir.path / "file") << "x";
    EXPECT_THROW(adapters::PosixPaths((dir.path / "file" / "sub").string()), platform::StorageError);
}

}  // namespace
