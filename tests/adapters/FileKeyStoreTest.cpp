// The file key store: one private random key per alias, kept across instances, refused when unsafe.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/keystore/FileKeyStore.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own for each test, removed with everything in it when the test ends, also
// after a failed ASSERT.
struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "keys-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path = pattern;
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Uses lstat, so a symbolic link would be judged by itself and not by its target. The mask keeps
// the nine permission bits and drops the file type.
unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(FileKeyStoreTest, CreatesAPrivateKeyOnFirstUseAndKeepsIt) {
    TempDir dir;
    const fs::path keys = dir.path / "config" / "keys";
    adapters::FileKeyStore store(keys.string());
    const platform::Key256 key = store.GetOrCreateKey("signin-password");

    EXPECT_EQ(ModeOf(keys), 0700u);
    EXPECT_EQ(ModeOf(keys / "signin-password.key"), 0600u);
    EXPECT_EQ(fs::file_size(keys / "signin-password.key"), 32u);
    // More than 8 distinct values among the 32 bytes; a repeated fill byte would give 1.
    EXPECT_EQ(std::set<uint8_t>(key.begin(), key.end()).size() > 8, true);  // random, not a fill

    EXPECT_EQ(store.GetOrCreateKey("signin-password"), key);
    // A new instance has nothing in memory, so an equal key must have come from the file.
    EXPECT_EQ(adapters::FileKeyStore(keys.string()).GetOrCreateKey("signin-password"), key);
    EXPECT_NE(store.GetOrCreateKey("other"), key);
}

TEST(FileKeyStoreTest, ADeletedKeyIsGoneFromDiskAndReplacedByANewOne) {
    TempDir dir;
    const fs::path keys = dir.path / "keys";
    adapters::FileKeyStore store(keys.string());
    const platform::Key256 key = store.GetOrCreateKey("signin-password");
    const platform::Key256 other = store.GetOrCreateKey("other");
    store.DeleteKey("signin-password");
    EXPECT_FALSE(fs::exists(keys / "signin-password.key"));
    store.DeleteKey("signin-password");  // nothing to delete: no error
    // A fresh random key, so anything sealed under the deleted one can no longer be opened.
    EXPECT_NE(store.GetOrCreateKey("signin-password"), key);
    EXPECT_EQ(adapters::FileKeyStore(keys.string()).GetOrCreateKey("other"), other);
    // Deleting checks the alias as well, or a path in it could reach outside the key directory.
    EXPECT_THROW(store.DeleteKey("../other"), std::runtime_error);
}

// Eight separate instances race for one alias. Each thread writes its own element of a vector
// sized beforehand, so the test needs no lock.
TEST(FileKeyStoreTest, StoresRacingForTheFirstKeyAgreeOnIt) {
    TempDir dir;
    std::vector<platform::Key256> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back(
            [&, i] { seen[i] = adapters::FileKeyStore(dir.path.string()).GetOrCreateKey("k"); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& key : seen) {
        EXPECT_EQ(key, seen.front());
    }
    // A single directory entry: the losers of the race leave neither keys nor temporary files
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(FileKeyStoreTest, RefusesBadAliasesAndUnsafeKeyFiles) {
    TempDir dir;
    adapters::FileKeyStore store(dir.path.string());
    for (const std::string& alias :
         std::vector<std::string>{"", "../escape", "a/b", ".hidden", "sp ace", std::string(65, 'a')}) {
        EXPECT_THROW(store.GetOrCreateKey(alias), std::runtime_error) << alias;
    }

    const auto plant = [&](const std::string& alias, const std::string& content, unsigned mode) {
        const fs::path file = dir.path / (alias + ".key");
        std::ofstream(file, std::ios::binary) << content;
        // Sets the mode explicitly, because the mode a new stream file gets depends on the umask.
        fs::permissions(file, static_cast<fs::perms>(mode));
    };
    // Right mode but 10 bytes instead of 32; the next file has the right size but is readable by
    // others.
    plant("short", std::string(10, 'x'), 0600);
    plant("shared", std::string(32, 'x'), 0644);
    fs::create_symlink(dir.path / "shared.key", dir.path / "linked.key");
    for (const char* alias : {"short", "shared", "linked"}) {
        EXPECT_THROW(adapters::FileKeyStore(dir.path.string()).GetOrCreateKey(alias), std::runtime_error)
            << alias;
    }
}

}  // namespace
