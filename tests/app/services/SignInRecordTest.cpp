// The sign-in record: first start, round trips with the password protected, a password stored in the
// clear before protection existed, and the failure paths.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/models/PlayerState.h"
#include "app/models/SignInData.h"
#include "app/models/UserData.h"
#include "app/services/PasswordProtector.h"
#include "app/services/SaveService.h"
#include "platform/Platform.h"
#include "support/MemoryStorage.h"

namespace {

using app::models::SignInData;
using app::services::SaveService;
using SignedInType = app::models::SignedInType;
namespace Protector = app::services::PasswordProtector;

// The tests read and plant the record at this path, so it has to agree with FixedPaths, which
// answers "/data", and with the file name the save service uses.
constexpr const char* kFile = "/data/signin.klmn";

class FixedPaths : public platform::Paths {
  public:
    std::string PersistentDataPath() const override { return "/data"; }
};

// Keys by alias, with a switch to fail and a way to lose the keys, as a reset device would.
class MemoryKeyStore : public platform::KeyStore {
  public:
    // Takes the lock because the round-trip test saves on a worker thread while the fixture
    // belongs to the test's own thread. The call is counted before the failure switch is looked
    // at, so refused calls count too.
    platform::Key256 GetOrCreateKey(const std::string& alias) override {
        std::lock_guard lock(_mutex);
        ++calls;
        if (failing) {
            throw std::runtime_error("key store locked");
        }
        // An alias already present keeps its key and leaves created false. Only a new alias goes
        // on to be filled below, so repeated calls give the same key until it is forgotten or
        // deleted.
        auto [it, created] = _keys.try_emplace(alias);
        if (created) {
            // Each new key is filled with the next generation number: the first key is all 1s, the
            // next one created is all 2s. The cast keeps the low byte, so the fill would repeat
            // after 256 keys.
            std::fill(it->second.begin(), it->second.end(), static_cast<uint8_t>(++_generation));
        }
        return it->second;
    }
    // Drops the keys but leaves _generation as it is. If the count went back to 0, the next key
    // would equal the lost one and old sealed values would open again.
    void Forget() {
        std::lock_guard lock(_mutex);
        _keys.clear();
    }
    void DeleteKey(const std::string& alias) override {
        std::lock_guard lock(_mutex);
        _keys.erase(alias);
    }
    // Atomic, so a test can flip the switch or read the count without taking the mutex, even while
    // another thread is asking for a key.
    std::atomic<bool> failing{false};
    std::atomic<int> calls{0};

  private:
    std::mutex _mutex;
    std::map<std::string, platform::Key256> _keys;
    int _generation = 0;
};

// Looks for the text as an unbroken run anywhere in the raw file, without knowing the record's
// layout. An empty text is found in any file that is not empty.
bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class SignInRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The platform gets bare pointers to this fixture's members. GoogleTest builds a new
        // fixture for each test, so each one has to install its own set before the service touches
        // storage or keys.
        platform::Platform p;
        p.storage = &storage;
        p.paths = &paths;
        p.keyStore = &keys;
        platform::Install(p);
    }

    void EmailLogin(const std::string& email, const std::string& password) {
        player.account.provider = SignedInType::Email;
        player.account.email = email;
        player.account.password = password;
        player.account.silentSignIn = true;
    }
    // Decodes the file without going through SaveService, so Password comes back in its stored
    // form and not opened. The record must exist, since the optional is dereferenced unchecked.
    SignInData Stored() { return SignInData::Deserialize(*storage.Get(kFile)); }

    testsupport::MemoryStorage storage;
    FixedPaths paths;
    MemoryKeyStore keys;
    app::models::PlayerState player;
    // Declared after player because it is constructed from it, and members are built in
    // declaration order. It works on that same object: the tests change player between calls, and
    // even assign a fresh state into it, and the service sees the result.
    app::services::SaveService saves{player};
};

TEST_F(SignInRecordTest, FirstStartHasNoRecord) {
    // Every field starts with a value that is not its default, which shows what a load without a
    // record touches: the provider and the silent flag are reset, the email and password stay, and
    // no file is created.
    player.account.provider = SignedInType::Google;
    player.account.silentSignIn = true;
    player.account.email = "kept@example.com";
    player.account.password = "kept";
    saves.LoadSignInData();
    EXPECT_EQ(player.account.provider, SignedInType::None);
    EXPECT_FALSE(player.account.silentSignIn);
    EXPECT_EQ(player.account.email, "kept@example.com");
    EXPECT_EQ(player.account.password, "kept");
    EXPECT_TRUE(storage.Paths().empty());
}

TEST_F(SignInRecordTest, EmailLoginRoundTripsWithThePasswordProtected) {
    // Holds a two-byte UTF-8 letter, so the trip has to keep bytes above 0x7F. The hex escape ends
    // before the following s, which is no hex digit.
    const std::string password = "s3cret-P\xC3\xA4sswort";
    EmailLogin("ann@example.com", password);
    // On a worker thread, where the sign-in's completion saves it.
    std::atomic<bool> saved{false};
    base::workerPool().Post([&] {
        saves.SaveSignInData();
        saved = true;
    });
    // The wait is bounded, so a job that never runs fails the test after 10 seconds and does not
    // hang it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!saved && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    // Everything below reads the file the worker wrote. The flag is set only after SaveSignInData
    // has returned, so seeing it true means the write is complete.
    ASSERT_TRUE(saved);

    const std::vector<uint8_t> bytes = *storage.Get(kFile);
    EXPECT_FALSE(Contains(bytes, password));
    // Also looks for the leading part alone, so a file holding only a piece of the password fails
    // as well.
    EXPECT_FALSE(Contains(bytes, "s3cret"));
    const SignInData stored = Stored();
    EXPECT_EQ(stored.SignedInprovider, SignedInType::Email);
    EXPECT_EQ(stored.Email, "ann@example.com");
    ASSERT_TRUE(stored.Password.has_value());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(stored.Password->rfind("enc:v1:", 0), 0u);
    EXPECT_TRUE(stored.SilentSignIn);

    saves.SaveSignInData();
    EXPECT_NE(Stored().Password, stored.Password);  // a fresh nonce each save

    player = {};  // a new run of the app starts from a fresh state
    saves.LoadSignInData();
    EXPECT_EQ(player.account.provider, SignedInType::Email);
    EXPECT_EQ(player.account.email, "ann@example.com");
    EXPECT_EQ(player.account.password, password);
    EXPECT_TRUE(player.account.silentSignIn);
}

TEST_F(SignInRecordTest, AbsentPasswordIsStoredAbsentWithoutAKey) {
    player.account.provider = SignedInType::Google;
    player.account.email = "g@example.com";
    player.account.silentSignIn = true;
    saves.SaveSignInData();
    EXPECT_FALSE(Stored().Password.has_value());
    // An empty password is stored as no value, and the key store is not asked at all, so a sign-in
    // without a password does not depend on it.
    EXPECT_EQ(keys.calls, 0);

    // The load has to overwrite this. A record without a password clears the one in memory,
    // whereas a missing record, as in the first test, leaves it alone.
    player.account.password = "stale";
    saves.LoadSignInData();
    EXPECT_EQ(player.account.provider, SignedInType::Google);
    EXPECT_EQ(player.account.password, "");
}

TEST_F(SignInRecordTest, PasswordStoredInTheClearLoadsAndIsProtectedAtTheNextSave) {
    // Values that are not in the protected form, whatever they look like, are the password itself.
    for (const std::string clear : {"hunter22", "enc:v1:", "enc:v1:c2hvcnQ=", "enc:v2:AAAA"}) {
        // Builds the record by hand and puts it straight into storage, since a save through the
        // service would protect the password.
        SignInData old;
        old.SignedInprovider = SignedInType::Email;
        old.Email = "ann@example.com";
        old.Password = clear;
        old.SilentSignIn = true;
        storage.Put(kFile, old.Serialize());

        saves.LoadSignInData();
        EXPECT_EQ(player.account.password, clear);

        saves.SaveSignInData();
        // Three of the four values begin with "enc:", so a prefix alone proves nothing here. The
        // stored value must pass the full check of the form and also differ from what was loaded.
        EXPECT_TRUE(Protector::IsProtectedForm(*Stored().Password)) << clear;
        EXPECT_NE(Stored().Password, clear);
        // Cleared so that the value compared below can only come from opening the stored one.
        player.account.password = "";
        saves.LoadSignInData();
        EXPECT_EQ(player.account.password, clear);
    }
}

TEST_F(SignInRecordTest, PasswordSealedUnderALostKeyIsGoneButTheRestLoads) {
    EmailLogin("ann@example.com", "hunter22");
    saves.SaveSignInData();
    // The save sealed the password under the key of all 1s. The load asks for the alias again and
    // gets a new key of all 2s, which does not open it. That counts as no password and not as an
    // error, so the user keeps the email and provider.
    keys.Forget();
    player = {};  // a new run of the app starts from a fresh state
    saves.LoadSignInData();
    EXPECT_EQ(player.account.provider, SignedInType::Email);
    EXPECT_EQ(player.account.email, "ann@example.com");
    EXPECT_EQ(player.account.password, "");
}

TEST_F(SignInRecordTest, FailuresReachTheCallerAndChangeNothing) {
    EmailLogin("ann@example.com", "hunter22");
    saves.SaveSignInData();
    const std::vector<uint8_t> good = *storage.Get(kFile);

    // Save: no key, no storage. The previous record stays.
    player.account.email = "new@example.com";
    // Each failure is switched on alone, so the two exceptions have separate causes: first the key
    // store refuses, then it works again and the write itself fails.
    keys.failing = true;
    EXPECT_THROW(saves.SaveSignInData(), std::runtime_error);
    keys.failing = false;
    storage.FailNthWrite(1);
    EXPECT_THROW(saves.SaveSignInData(), platform::StorageError);
    // Any save that got through would change these bytes, by the new email and by the fresh nonce.
    EXPECT_EQ(*storage.Get(kFile), good);

    // Load: broken or foreign records and unreadable files.
    app::models::UserData playerRecord;
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() / 2);
    // A lone byte, a record cut in half, and a whole record of another type: the last one is well
    // formed, so the loader has to check what kind of record it reads and not just that it parses.
    for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{0x0B}, cut, playerRecord.Serialize()}) {
        storage.Put(kFile, bad);
        // Differs from the Email provider in the stored record and from the None of a reset, so a
        // load that wrote some fields before throwing would show.
        player.account.provider = SignedInType::Google;
        EXPECT_THROW(saves.LoadSignInData(), std::runtime_error);
        EXPECT_EQ(player.account.provider, SignedInType::Google);
        EXPECT_EQ(player.account.email, "new@example.com");
    }
    storage.Put(kFile, good);
    storage.FailReads(true);
    EXPECT_THROW(saves.LoadSignInData(), platform::StorageError);
    storage.FailReads(false);
    // The file is readable again, but the key store throws. Unlike a lost key, which loads with an
    // empty password, this reaches the caller, and the state in memory stays as it was.
    keys.failing = true;
    EXPECT_THROW(saves.LoadSignInData(), std::runtime_error);
    EXPECT_EQ(player.account.email, "new@example.com");
}

TEST(PasswordProtectorTest, SealedValuesOpenOnlyUnderTheirKeyAndUntouched) {
    platform::Key256 key{};
    key.fill(7);
    platform::Key256 other{};
    other.fill(8);
    const std::string sealed = Protector::Protect("pw", key);
    EXPECT_EQ(Protector::Open(sealed, key), "pw");
    EXPECT_EQ(Protector::Open(sealed, other), std::nullopt);
    // An empty text is sealed like any other and opens to an empty string, which is distinct from
    // the nullopt of a refusal.
    EXPECT_EQ(Protector::Open(Protector::Protect("", key), key), "");

    // Cuts off the 7 characters of "enc:v1:" to reach the Base64 part.
    std::string raw = *Protector::DecodeBase64(sealed.substr(7));
    raw[14] = static_cast<char>(raw[14] ^ 1);  // a flipped ciphertext bit
    // The changed value has the same length and is encoded again correctly, so neither the form
    // nor the Base64 can be the reason for the refusal: the seal itself must notice the change.
    EXPECT_EQ(Protector::Open("enc:v1:" + Protector::EncodeBase64(raw), key), std::nullopt);
}

TEST(PasswordProtectorTest, Base64IsStrict) {
    // Absent bytes mean the text must be refused. In "Zg==" the g is 32, binary 100000, and its
    // low four bits fall under the padding. In "Zh==" the h is 33, binary 100001, so a dropped bit
    // is set and the text is refused.
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"Zm9vYmFy", std::string("foobar")},
        {"Zh==", std::nullopt},  // bits that padding drops must be zero
        {"Zm9", std::nullopt},
        {"Zm9v=", std::nullopt},
        {"Z===", std::nullopt},
        {"Zg=a", std::nullopt},
        {"Zm 9", std::nullopt},
        {"Zg==Zg==", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Protector::DecodeBase64(c.text), c.bytes) << c.text;
        // Only accepted texts are encoded back, and they must come out identical: each byte string
        // has a single accepted spelling.
        if (c.bytes) {
            EXPECT_EQ(Protector::EncodeBase64(*c.bytes), c.text);
        }
    }
}

}  // namespace
