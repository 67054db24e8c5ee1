// The player record: new player, round trip, seal and tamper flag, salt fetch, failures, crash-safe and
// serialised saves, and records of two accounts that share a name.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "app/models/PlayerState.h"
#include "app/models/SignInData.h"
#include "app/models/UserData.h"
#include "app/services/RecordFiles.h"
#include "app/services/SaveService.h"
#include "platform/Platform.h"
#include "support/FakeBackend.h"
#include "support/FakeClock.h"
#include "support/MemoryDatabase.h"
#include "support/MemoryLog.h"
#include "support/MemoryStorage.h"
#include "support/RecordPlatform.h"

namespace {

using namespace std::chrono_literals;
using app::models::UserData;
using app::services::SaveService;
using PowerupType = app::models::PowerupType;
using RatingType = app::models::RatingType;
using testsupport::Outcome;

constexpr const char* kPlain = "/data/anndata.klmn";

class FixedPaths : public platform::Paths {
  public:
    std::string PersistentDataPath() const override { return "/data"; }
};

// The test's thread owns the player state, as the main thread does in the app: what workers hand
// back to it (a loaded record, a seal's verdict) runs while it waits.
bool Within(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    // Measured on the real steady clock, so a test that sets the fake clock neither shortens nor
    // stretches the wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        // Without this, work that a task hands to the main queue would not run while the test
        // waits, and a load that depends on it would sit there until the limit.
        base::mainQueue().Drain();
        std::this_thread::yield();
    }
    return true;
}

// True means that the task ended, not that it succeeded: a faulted task counts as done too, so
// callers check its status afterwards.
template <class T>
bool EndsWithin(const base::Task<T>& t, std::chrono::milliseconds limit = 10s) {
    const bool ended = Within([&] { return t.IsDone(); }, limit);
    base::mainQueue().Drain();  // what the task handed back before it ended
    return ended;
}

base::DateTime At(int y, int mo, int d, int h, int mi, int s) {
    return base::DateTime::FromParts(y, mo, d, h, mi, s, base::DateTimeKind::Local);
}

class SaveServiceTest : public ::testing::Test {
  protected:
    // The fixture's members, the service among them, are built before this runs, so the
    // SaveService constructor runs before this platform is installed. The salt goes into the
    // database here, ahead of the first load or save.
    void SetUp() override {
        platform::Install(testsupport::RecordPlatform(clock, storage, paths, log, backend));
        db.Put("HashValue", std::string("pepper"));
        SignIn("ann@example.com", "uid-ann");
    }
    // A load for a new player starts a save of its own, which may still be running when the test
    // body ends. Waiting here keeps workers from using the storage, log or database after the
    // fixture destroys them.
    void TearDown() override { EXPECT_TRUE(saves().WaitForPendingSaves(10s)); }

    // Changes the account alone. Wallet, codes and flag stay as the previous account left them,
    // which the tests with several accounts build on.
    void SignIn(const std::string& email, const std::string& uid) {
        player.account.email = email;
        player.account.userId = uid;
    }

    // Ends with the load's task, which the test then inspects.
    base::Task<bool> Load() {
        base::Task<bool> t = saves().LoadUserData();
        EXPECT_TRUE(EndsWithin(t));
        return t;
    }
    // True means that no record was found and start values were given; false means that a stored
    // record was loaded. A load that faults also returns false, but the expectation has then
    // already failed the test, so EXPECT_FALSE(LoadOk()) still stands for a successful load.
    bool LoadOk() {
        base::Task<bool> t = Load();
        EXPECT_TRUE(t.IsCompleted()) << t.Error();
        return t.IsCompleted() && t.Result();
    }
    // Starts the save through StartSave to get its task, so that a test can tell a faulted save
    // from a completed one.
    base::Task<void> Save() {
        base::Task<void> t = saves().StartSave();
        EXPECT_TRUE(EndsWithin(t));
        return t;
    }

    UserData Stored(const std::string& path = kPlain) {
        auto bytes = storage.Get(path);
        EXPECT_TRUE(bytes.has_value()) << path;
        // A missing file has already been reported as a failure above; the default record lets the
        // test carry on without reading an empty optional.
        return bytes ? UserData::Deserialize(*bytes) : UserData{};
    }
    // Bypasses the service: the record is stored with whatever seal and flag it holds, so a
    // changed value keeps its old seal.
    void Store(const UserData& record, const std::string& path = kPlain) {
        storage.Put(path, record.Serialize());
    }

    // A record as a save with the salt "pepper" writes it.
    static UserData Sealed() {
        UserData r;
        r.UserId = "uid-ann";
        r.Coins = 1200;
        r.CoinsFromPoll = 30;
        r.HighLowWinnings = -45;
        r.AdsWatched = 16;
        r.CashoutDate = At(2026, 3, 4, 10, 20, 30);
        r.PowerupEndTime = At(2026, 3, 1, 13, 0, 0);
        r.UserRefCode = "QWE123";
        r.ReffererRefCode = "ZXC987";
        r.EarnedForRef = 70;
        r.EarnedFromRef = 80;
        r.ActivatedPowerup = PowerupType::Multiplier15;
        r.RatingReminder = RatingType::RemindLater;
        r.CoinMultiplyer = 1.5f;
        r.SpentOnPowerups = 90;
        // Comes last because the seal is computed from the values set above; a sealed field
        // changed after this line would no longer match it.
        r.SC = SaveService::SealOf(r, "pepper");
        return r;
    }

    // Declaration order matters. The backend is given db and the service is given player, so both
    // must be declared before their users, and destruction in reverse order ends the service
    // first.
    testsupport::FakeClock clock;
    testsupport::MemoryStorage storage;
    FixedPaths paths;
    testsupport::MemoryLog log;
    testsupport::MemoryDatabase db;
    testsupport::FakeBackendApp backend{db};
    // The service as one run of the app has it; NewRun starts another run (a new data directory
    // look-up, the salt unknown again), once the last one's saves have ended.
    app::services::SaveService& saves() { return *_saves; }
    void NewRun() {
        // The old service must have no save under way when it is replaced. Player state, stored
        // files, log lines and database read counts carry over into the new run, so tests reset or
        // offset what they compare.
        EXPECT_TRUE(_saves->WaitForPendingSaves(10s));
        _saves = std::make_unique<app::services::SaveService>(player);
    }
    // The state the saves copy and the loads write; the test's thread owns it, as the main thread
    // does in the app.
    app::models::PlayerState player;
    std::unique_ptr<app::services::SaveService> _saves = std::make_unique<app::services::SaveService>(player);
};

// Pins the digest to fixed strings. Stored seals are compared with freshly computed ones, so a
// change in the order or text form of the values would make records already saved look tampered
// with. Seven record fields go in, together with the salt.
TEST_F(SaveServiceTest, SealIsTheDigestOfTheEightValuesInOrder) {
    UserData r;
    r.Coins = 12;
    r.CashoutDate = At(2026, 3, 4, 10, 20, 30).AddSeconds(0.75);  // fractions do not count
    r.HighLowWinnings = -45;
    r.AdsWatched = 6;
    r.SpentOnPowerups = 7;
    r.EarnedFromRef = 8;
    r.CoinsFromPoll = 9;
    EXPECT_EQ(SaveService::SealOf(r, "pepper"),
              "BBA8E05CBC5AB05EAE344A11A8EEFF93000B3D0D40B4A2BE5EF20F75C465C906");

    // Covers the lowest 32-bit number with its minus sign, a date left at its default, and a salt
    // with a two-byte UTF-8 character.
    UserData low;
    low.Coins = INT32_MIN;
    EXPECT_EQ(SaveService::SealOf(low, "s\xC3\xA4lt"),
              "90149DF76DEBE4036A287A9B0ACC0B21041B6420089C4B253FE1ECF15BCB45B8");

    // The published SHA-256 test vector for "abc". Checking the first and last of the 32 bytes
    // shows that the raw digest is in the same order as the hexadecimal string below, which must
    // be upper case because seals compare case-sensitively.
    const auto digest = SaveService::GetHash("abc");
    EXPECT_EQ(digest[0], 0xBA);
    EXPECT_EQ(digest[31], 0xAD);
    EXPECT_EQ(SaveService::GetHashString("abc"),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

// A load without a record resets progress but leaves the referral codes, the flag and the
// multiplier alone. The values set first differ from the start values, so a field that the load
// skips shows up.
TEST_F(SaveServiceTest, NewPlayerGetsStartValuesAndASealedRecord) {
    // Left over from an account signed in earlier in this run.
    player.wallet.balance = 77;
    player.wallet.highLowWinnings = 5;
    player.wallet.adsWatched = 4;
    player.earnedForReferrer = 3;
    player.ratingReminder = RatingType::Cancel;
    player.wallet.powerup = PowerupType::Multiplier20;
    player.referralCode = "KEPT11";
    player.referrerCode = "KEPT22";
    player.flagged = true;
    player.wallet.multiplier = 2.0f;

    EXPECT_TRUE(LoadOk());

    // Exact comparison with the load's dates works because the fake clock stands still between the
    // load and this call.
    const base::DateTime now = clock.LocalNow();
    EXPECT_EQ(player.wallet.balance, 0);
    EXPECT_EQ(player.wallet.highLowWinnings, 0);
    EXPECT_EQ(player.wallet.adsWatched, 0);
    EXPECT_EQ(player.earnedForReferrer, 0);
    EXPECT_EQ(player.wallet.earnedFromReferrals, 0);
    EXPECT_EQ(player.wallet.spentOnPowerups, 0);
    EXPECT_EQ(player.wallet.coinsFromSurveys, 0);
    EXPECT_EQ(player.cashoutAvailable, now);
    EXPECT_EQ(player.wallet.powerupEnds, now);
    EXPECT_EQ(player.ratingReminder, RatingType::None);
    EXPECT_EQ(player.wallet.powerup, PowerupType::None);
    EXPECT_EQ(player.referralCode, "KEPT11");
    EXPECT_EQ(player.referrerCode, "KEPT22");
    EXPECT_TRUE(player.flagged);
    EXPECT_EQ(player.wallet.multiplier, 2.0f);
    EXPECT_EQ(player.account.userId, "uid-ann");

    // The load starts this save itself and the test holds no task for it, so it first polls for
    // the file and then waits until the save has fully ended.
    ASSERT_TRUE(Within([&] { return storage.Exists(kPlain); }));
    ASSERT_TRUE(saves().WaitForPendingSaves(10s));
    const UserData r = Stored();
    EXPECT_EQ(r.UserId, "uid-ann");
    EXPECT_EQ(r.Coins, 0);
    EXPECT_EQ(r.CashoutDate, now);
    EXPECT_EQ(r.SC, SaveService::SealOf(r, "pepper"));
    // The flag left over from before the load is saved along with the new record, although its
    // seal is correct.
    EXPECT_TRUE(r.C);
}

TEST_F(SaveServiceTest, SaveAndLoadRoundTripEveryStoredField) {
    player.wallet.balance = 1200;
    player.wallet.coinsFromSurveys = 30;
    player.wallet.highLowWinnings = -45;
    player.wallet.adsWatched = 16;
    player.cashoutAvailable = At(2026, 3, 4, 10, 20, 30).AddTicks(1234);
    player.wallet.powerupEnds = At(2026, 3, 1, 13, 0, 0);
    player.referralCode = "QWE123";
    player.referrerCode = "ZXC987";
    player.earnedForReferrer = 70;
    player.wallet.earnedFromReferrals = 80;
    player.wallet.powerup = PowerupType::Multiplier15;
    player.ratingReminder = RatingType::RemindLater;
    player.wallet.multiplier = 1.5f;
    player.wallet.spentOnPowerups = 90;
    ASSERT_TRUE(Save().IsCompleted());
    // Sealed() holds the same values as the state saved above, down to the seal, which can be
    // compared as well because the extra ticks do not enter it.
    UserData expected = Sealed();
    expected.CashoutDate = expected.CashoutDate.AddTicks(1234);  // the seal only sees whole seconds
    EXPECT_EQ(Stored(), expected);

    player = {};  // a new run of the app starts from a fresh state
    SignIn("ann@example.com", "uid-ann");
    EXPECT_FALSE(LoadOk());
    EXPECT_EQ(player.wallet.balance, 1200);
    EXPECT_EQ(player.wallet.coinsFromSurveys, 30);
    EXPECT_EQ(player.wallet.highLowWinnings, -45);
    EXPECT_EQ(player.wallet.adsWatched, 16);
    EXPECT_EQ(player.cashoutAvailable.Ticks(), At(2026, 3, 4, 10, 20, 30).Ticks() + 1234);
    EXPECT_EQ(player.wallet.powerupEnds, At(2026, 3, 1, 13, 0, 0));
    EXPECT_EQ(player.referralCode, "QWE123");
    EXPECT_EQ(player.referrerCode, "ZXC987");
    EXPECT_EQ(player.earnedForReferrer, 70);
    EXPECT_EQ(player.wallet.earnedFromReferrals, 80);
    EXPECT_EQ(player.wallet.powerup, PowerupType::Multiplier15);
    EXPECT_EQ(player.ratingReminder, RatingType::RemindLater);
    EXPECT_EQ(player.wallet.multiplier, 1.5f);
    EXPECT_EQ(player.wallet.spentOnPowerups, 90);
    EXPECT_FALSE(player.flagged);
    EXPECT_EQ(player.account.userId, "uid-ann");
}

// Tells the sealed fields from the unsealed ones by changing one at a time without sealing again.
// With Coins, the record says 1201 while its seal still covers 1200, so the load raises the flag.
TEST_F(SaveServiceTest, ChangingASealedValueRaisesTheFlagAndAnUnsealedOneDoesNot) {
    struct Case {
        const char* field;
        std::function<void(UserData&)> change;
        bool raises;
    };
    // Half a second added to 10:20:30 stays within the same second, so that row raises nothing.
    // The UserId row uses the placeholder id because a record with another account's id would not
    // be loaded for this player at all.
    const Case cases[] = {
        {"Coins", [](UserData& r) { r.Coins += 1; }, true},
        {"CashoutDate", [](UserData& r) { r.CashoutDate = r.CashoutDate.AddDays(-1); }, true},
        {"HighLowWinnings", [](UserData& r) { r.HighLowWinnings = 0; }, true},
        {"AdsWatched", [](UserData& r) { r.AdsWatched = 99; }, true},
        {"SpentOnPowerups", [](UserData& r) { r.SpentOnPowerups = 0; }, true},
        {"EarnedFromRef", [](UserData& r) { r.EarnedFromRef = 1; }, true},
        {"CoinsFromPoll", [](UserData& r) { r.CoinsFromPoll = 31; }, true},
        {"CashoutDate within its second", [](UserData& r) { r.CashoutDate = r.CashoutDate.AddSeconds(0.5); },
         false},
        {"EarnedForRef", [](UserData& r) { r.EarnedForRef = 1; }, false},
        {"UserRefCode", [](UserData& r) { r.UserRefCode = "AAA111"; }, false},
        {"ReffererRefCode", [](UserData& r) { r.ReffererRefCode.reset(); }, false},
        {"ActivatedPowerup", [](UserData& r) { r.ActivatedPowerup = PowerupType::Multiplier20; }, false},
        {"PowerupEndTime", [](UserData& r) { r.PowerupEndTime = r.PowerupEndTime.AddDays(30); }, false},
        {"CoinMultiplyer", [](UserData& r) { r.CoinMultiplyer = 2.0f; }, false},
        {"RatingReminder", [](UserData& r) { r.RatingReminder = RatingType::Cancel; }, false},
        {"UserId", [](UserData& r) { r.UserId = "testID"; }, false},
    };
    for (const Case& c : cases) {
        UserData r = Sealed();
        c.change(r);
        Store(r);
        // Cleared before each load so that a flag raised by the previous row cannot pass for this
        // row's result.
        player.flagged = false;
        EXPECT_FALSE(LoadOk()) << c.field;
        EXPECT_EQ(player.flagged, c.raises) << c.field;
    }
}

TEST_F(SaveServiceTest, SealEdgeCases) {
    struct Case {
        const char* what;
        std::optional<std::string> seal;
        bool valuesChanged;
        bool storedFlag;
        bool expected;
    };
    std::string lower = *Sealed().SC;
    for (char& ch : lower) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative char
        // values.
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    // A missing or empty seal is not judged: those rows change Coins from 1200 to 5 and still
    // raise no flag. The last row has to leave the flag raised, since the save after the loop
    // relies on it.
    const Case cases[] = {
        {"missing seal", std::nullopt, true, false, false},
        {"empty seal", std::string(), true, false, false},
        {"matching seal keeps a clear flag", Sealed().SC, false, false, false},
        {"a saved flag stays although the seal matches", Sealed().SC, false, true, true},
        {"seals compare case-sensitively", lower, false, false, true},
    };
    for (const Case& c : cases) {
        UserData r = Sealed();
        if (c.valuesChanged) {
            r.Coins = 5;
        }
        r.SC = c.seal;
        r.C = c.storedFlag;
        Store(r);
        player.flagged = false;
        EXPECT_FALSE(LoadOk()) << c.what;
        EXPECT_EQ(player.flagged, c.expected) << c.what;
    }

    // Once raised, the flag is written into every later record.
    ASSERT_TRUE(Save().IsCompleted());
    EXPECT_TRUE(Stored().C);
}

TEST_F(SaveServiceTest, WithoutTheSaltNoSealIsWrittenAndNoneIsJudged) {
    // A save whose salt read fails writes no seal rather than a wrong one: the honest player is not
    // flagged at the next load, and the next save with the salt seals again.
    db.Script("ReadOnce", Outcome::Fault, "offline", "HashValue");
    player.wallet.balance = 40;
    ASSERT_TRUE(Save().IsCompleted());  // a failed salt read is not a failed save
    EXPECT_FALSE(Stored().SC.has_value());
    EXPECT_EQ(log.Count('E'), 0u);

    EXPECT_FALSE(LoadOk());  // the read is tried again, and now succeeds
    // The failed read and the successful one both count.
    EXPECT_EQ(db.Reads("HashValue"), 2);
    EXPECT_FALSE(player.flagged);
    EXPECT_EQ(player.wallet.balance, 40);
    ASSERT_TRUE(Save().IsCompleted());
    EXPECT_EQ(Stored().SC, SaveService::SealOf(Stored(), "pepper"));

    // A load without the salt cannot judge a seal; the first save that has the salt does.
    for (const bool tampered : {false, true}) {
        // A new run forgets the salt. Otherwise the load below would already know it from the
        // earlier save and judge the seal at once.
        NewRun();
        UserData r = Sealed();
        if (tampered) {
            r.Coins += 1000;
        }
        Store(r);
        player.flagged = false;
        db.Script("ReadOnce", Outcome::Fault, "offline", "HashValue");
        EXPECT_FALSE(LoadOk());
        EXPECT_FALSE(player.flagged) << tampered;
        // This save fetches the salt and judges the seal that the load could not. In the tampered
        // pass the record holds 2200 coins under a seal made for 1200, so the flag is raised in
        // the player state and written by this same save, whose new seal covers the 2200.
        ASSERT_TRUE(Save().IsCompleted());
        EXPECT_EQ(player.flagged, tampered);
        EXPECT_EQ(Stored().C, tampered);
        EXPECT_EQ(Stored().SC, SaveService::SealOf(Stored(), "pepper"));
    }
}

TEST_F(SaveServiceTest, SaltIsReadOnceAndRetriedOnlyWhileUnknown) {
    EXPECT_TRUE(LoadOk());
    ASSERT_TRUE(Save().IsCompleted());
    ASSERT_TRUE(Save().IsCompleted());
    EXPECT_FALSE(LoadOk());
    ASSERT_TRUE(saves().WaitForPendingSaves(10s));
    // Two loads and two saves share one read, because the service keeps the salt once it has it.
    EXPECT_EQ(db.Reads("HashValue"), 1);

    // A node without a value leaves the salt unknown, so each save or load asks again.
    NewRun();
    // The node exists but holds no value. That is no error, yet it does not count as a known salt
    // either.
    db.Put("HashValue", std::monostate{});
    ASSERT_TRUE(Save().IsCompleted());
    EXPECT_FALSE(LoadOk());
    // One read from the first run, then one for the save and one for the load of this run.
    EXPECT_EQ(db.Reads("HashValue"), 3);
    EXPECT_FALSE(Stored().SC.has_value());
}

// Cancellation is treated differently from a failed read: a fault lets the operation go on without
// a seal, while a cancel ends it. The balance stays 3 instead of becoming the stored 1200, and the
// file keeps its old content.
TEST_F(SaveServiceTest, CanceledSaltReadFailsTheLoadAndTheSave) {
    Store(Sealed());
    player.wallet.balance = 3;
    db.Script("ReadOnce", Outcome::Cancel);
    EXPECT_TRUE(Load().IsFaulted());
    EXPECT_EQ(player.wallet.balance, 3);

    db.Script("ReadOnce", Outcome::Cancel);
    EXPECT_TRUE(Save().IsFaulted());
    EXPECT_EQ(Stored(), Sealed());
    // The load above failed too, but this message belongs to saves, hence one line.
    EXPECT_EQ(log.Count('E', "Saving the player record failed"), 1u);
}

TEST_F(SaveServiceTest, UnreadableRecordsFailTheLoadAndChangeNothing) {
    // Serializes to a well-formed stream of a different class, so the load has to check what it
    // read and not merely that it could be parsed.
    app::models::SignInData other;
    other.Email = "ann@example.com";
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"not a record stream",
         [&] {
             storage.Put(kPlain, {0x00, 0x01, 0x02});
         }},
        {"a record cut short",
         [&] {
             auto bytes = Sealed().Serialize();
             bytes.resize(bytes.size() - 9);
             storage.Put(kPlain, bytes);
         }},
        {"a record of another class", [&] { storage.Put(kPlain, other.Serialize()); }},
        {"a file that cannot be read",
         [&] {
             Store(Sealed());
             storage.FailReads(true);
         }},
    };
    for (const Case& c : cases) {
        c.arrange();
        // Markers that differ from the 1200 coins and the code "QWE123" in the stored record, so a
        // partly applied load would be noticed.
        player.wallet.balance = 5;
        player.referralCode = "MINE01";
        const base::Task<bool> t = Load();
        EXPECT_TRUE(t.IsFaulted()) << c.what;
        EXPECT_FALSE(t.Error().empty()) << c.what;
        EXPECT_EQ(player.wallet.balance, 5) << c.what;
        EXPECT_EQ(player.referralCode, "MINE01") << c.what;
        // Reset after each row, so that one added below the failing read starts with a working
        // storage.
        storage.FailReads(false);
    }
}

TEST_F(SaveServiceTest, ADamagedRecordIsKeptAsideAndLaterSavesLand) {
    // Whether a load or a save meets the damaged file first, the save lands and the damage is kept.
    for (const bool loadFirst : {true, false}) {
        SCOPED_TRACE(loadFirst ? "load first" : "save first");
        // Needed for the second pass: a service that has already found its file saves without
        // reading it again and would not notice the damage.
        NewRun();
        // The log spans both passes, so the checks below compare against the counts at the start
        // of the pass.
        const std::size_t failedLoads = log.Count('E', "Loading the player record failed");
        const std::size_t keptLines = log.Count('E', "kept as ");
        auto bytes = Sealed().Serialize();
        bytes.resize(bytes.size() / 2);
        storage.Put(kPlain, bytes);
        // The time goes into the name of the kept file: 24 December 2026, 21:03:07 becomes
        // 20261224T210307Z.
        clock.Set(std::chrono::sys_days{std::chrono::year{2026} / 12 / 24} + 21h + 3min + 7s);
        const std::string aside = std::string(kPlain) + ".damaged-20261224T210307Z";
        if (loadFirst) {
            const base::Task<bool> t = Load();
            ASSERT_TRUE(t.IsFaulted());
            EXPECT_NE(t.Error().find("cannot be read"), std::string::npos) << t.Error();
        }
        // One more line if the load met the damage. A save that meets it first does not report a
        // failed load.
        EXPECT_EQ(log.Count('E', "Loading the player record failed"), failedLoads + (loadFirst ? 1 : 0));
        player.wallet.balance = 77;
        ASSERT_TRUE(Save().IsCompleted());
        EXPECT_EQ(Stored().Coins, 77);
        ASSERT_TRUE(storage.Get(aside).has_value());
        EXPECT_EQ(*storage.Get(aside), bytes) << "the damaged file is kept for support";
        // Both passes keep the same bytes under the same name, so the file from the first pass is
        // still there in the second. The additional log line is what shows that this pass set the
        // damaged file aside as well.
        EXPECT_EQ(log.Count('E', "kept as " + aside), keptLines + 1);
        // Cleared so that the 77 checked below can only come from the file.
        player.wallet.balance = 0;
        EXPECT_FALSE(LoadOk());
        EXPECT_EQ(player.wallet.balance, 77);
        EXPECT_FALSE(player.flagged);
    }
}

// Finding the right file may take reading it, to see whose record it is. Once the load has settled
// that, saves in the same run write straight to it: the read count stays put while Coins goes from
// 1200 to 1203.
TEST_F(SaveServiceTest, ASaveReadsNothingOnceTheLoadFoundTheFile) {
    Store(Sealed());
    EXPECT_FALSE(LoadOk());
    const int readsAfterLoad = storage.Reads();
    for (int i = 0; i < 3; ++i) {
        player.wallet.balance += 1;
        ASSERT_TRUE(Save().IsCompleted());
    }
    EXPECT_EQ(storage.Reads(), readsAfterLoad);
    EXPECT_EQ(Stored().Coins, Sealed().Coins + 3);
}

TEST_F(SaveServiceTest, LeftoverTemporaryFilesGoAtTheFirstUseOfARun) {
    // The two files that go are named after a .klmn file, followed by ".tmp-" and six characters.
    // One belongs to a different record file, so the clean-up covers the data directory and not
    // just this player's record.
    storage.Put(std::string(kPlain) + ".tmp-000042", {1, 2});
    storage.Put("/data/signin.klmn.tmp-a1B2c3", {3});
    storage.Put("/data/notes.tmp-keep", {4});         // not a name a replace gives
    storage.Put("/data/sub/x.klmn.tmp-000001", {5});  // not in the data directory itself
    player.wallet.balance = 5;
    ASSERT_TRUE(Save().IsCompleted());
    std::vector<std::string> left = storage.Paths();
    EXPECT_EQ(left,
              (std::vector<std::string>{kPlain, "/data/notes.tmp-keep", "/data/sub/x.klmn.tmp-000001"}));
}

// The multiplier and the end time are checked separately. A multiplier of 3.0 ending in 30 minutes
// loads as 1.0 with its end kept, while 1.5 ending in 61 minutes keeps its multiplier but has its
// end moved to now. Exactly 60 minutes is still accepted.
TEST_F(SaveServiceTest, LoadedValuesNoHonestRunWritesAreNotTrusted) {
    using std::chrono::sys_days;
    // Fixes "now", so that the limit can be tested to the minute.
    clock.Set(sys_days{std::chrono::year{2026} / 6 / 1} + 12h);
    const base::DateTime now = clock.LocalNow();
    struct Case {
        float storedMultiplier;
        double minutesAhead;
        float multiplier;  // as loaded
        bool endKept;
    };
    // NaN has a row of its own because every ordering comparison with it is false, so a check
    // written as "too low or too high" would let it through.
    const Case cases[] = {
        {1.5f, 30, 1.5f, true},   // an honest powerup
        {2.0f, 60, 2.0f, true},   // the longest one, just bought
        {1e30f, 30, 1.0f, true},  // not on sale
        {3.0f, 30, 1.0f, true},   //
        {-2.0f, 30, 1.0f, true},  //
        {std::nanf(""), 30, 1.0f, true},
        {1.5f, 61, 1.5f, false},     // ends later than any powerup lasts: over now
        {1.5f, 3.6e9, 1.5f, false},  // the year 9000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.storedMultiplier << " " << c.minutesAhead);
        UserData r = Sealed();
        r.CoinMultiplyer = c.storedMultiplier;
        r.PowerupEndTime = now.AddMinutes(c.minutesAhead);
        Store(r);
        EXPECT_FALSE(LoadOk());
        EXPECT_EQ(player.wallet.multiplier, c.multiplier);
        EXPECT_EQ(player.wallet.powerupEnds, c.endKept ? r.PowerupEndTime : now);
        EXPECT_FALSE(player.flagged) << "neither value is sealed, so neither is tampering";
    }
}

// File names are derived from the address, so without one both operations fault before they touch
// the storage: no record, no temporary file and no counted write.
TEST_F(SaveServiceTest, WithoutAnAddressNothingIsTouched) {
    player.account.email = "";
    player.wallet.balance = 9;
    EXPECT_TRUE(Load().IsFaulted());
    EXPECT_TRUE(Save().IsFaulted());
    EXPECT_EQ(player.wallet.balance, 9);
    EXPECT_TRUE(storage.Paths().empty());
    EXPECT_EQ(storage.Writes(), 0);
    EXPECT_EQ(log.Count('E', "Saving the player record failed"), 1u);
}

TEST_F(SaveServiceTest, SaveThatFailsMidwayLeavesThePreviousRecord) {
    // A save writes a temporary file and then renames it over the record. Each pass breaks one of
    // the two steps, and in both the record still holds 10 while the player state keeps the
    // unsaved 20.
    for (const bool failRename : {false, true}) {
        player.wallet.balance = 10;
        ASSERT_TRUE(Save().IsCompleted());

        player.wallet.balance = 20;
        if (failRename) {
            storage.FailNthRename(1);
        } else {
            storage.FailNthWrite(1);  // leaves half a temporary file, as a full disk would
        }
        EXPECT_TRUE(Save().IsFaulted());
        EXPECT_EQ(Stored().Coins, 10) << failRename;
        EXPECT_EQ(player.wallet.balance, 20);

        player.wallet.balance = 0;
        EXPECT_FALSE(LoadOk());
        EXPECT_EQ(player.wallet.balance, 10);
        EXPECT_FALSE(player.flagged);
    }
    // One line from each pass: the broken write reports the full disk, the broken rename reports
    // the rename.
    EXPECT_EQ(log.Count('E', "no space left"), 1u);
    EXPECT_EQ(log.Count('E', "rename"), 1u);
}

TEST_F(SaveServiceTest, OverlappingSavesRunOneAtATimeAndTheNewestStateWins) {
    // The test's own thread plays the main thread, which owns the state: each save copies it there,
    // and the copies are sealed and written on workers in whatever order they get there.
    constexpr int kSaves = 160;
    for (int i = 0; i < kSaves; ++i) {
        player.wallet.balance += 1;
        player.wallet.adsWatched += 1;
        // Does not wait for the save, unlike Save(), so that many of them overlap.
        saves().SaveUserData();
    }
    ASSERT_TRUE(saves().WaitForPendingSaves(30s));

    // Exactly 1 also shows that at least one replace took place.
    EXPECT_EQ(storage.MaxConcurrentReplaces(), 1);
    const UserData r = Stored();
    EXPECT_EQ(r.Coins, kSaves);  // never an older copy written after the newest
    // Both counters rise together before each save, so unequal values would mean a copy taken
    // halfway through a change.
    EXPECT_EQ(r.AdsWatched, r.Coins);
    EXPECT_EQ(r.SC, SaveService::SealOf(r, "pepper"));
    EXPECT_EQ(log.Count('E'), 0u);
}

TEST_F(SaveServiceTest, LoadFinishesWhileAWorkerBlocksOnIt) {
    Store(Sealed());
    // Atomic because the worker writes them while the test's thread reads. The status is stored
    // before done, so once done is seen the status is final.
    std::atomic<bool> done{false};
    std::atomic<int> status{-1};
    base::workerPool().Post([&] {
        const base::Task<bool> t = saves().LoadUserData();
        status = static_cast<int>(t.Wait());
        done = true;
    });
    // The loaded record is applied on the main queue, which Within drains. Blocking this thread
    // instead would leave the load, and the worker waiting on it, stuck.
    ASSERT_TRUE(Within([&] { return done.load(); }));
    EXPECT_EQ(status, static_cast<int>(base::TaskStatus::Completed));
    EXPECT_EQ(player.wallet.balance, 1200);
}

// An empty name still gives a usable file name, and slashes are escaped as %2F, so a name such as
// "../../etc/x" stays a single file inside the directory.
TEST(RecordFilesTest, PlainNameIsThePartBeforeTheFirstAt) {
    using app::services::RecordFiles::PlainPath;
    EXPECT_EQ(PlainPath("/d", "ann@example.com"), "/d/anndata.klmn");
    EXPECT_EQ(PlainPath("/d", "no-at-sign"), "/d/no-at-signdata.klmn");
    EXPECT_EQ(PlainPath("/d", "a@b@c"), "/d/adata.klmn");
    EXPECT_EQ(PlainPath("/d", "@example.com"), "/d/data.klmn");
    EXPECT_EQ(PlainPath("/d", "../../etc/x@example.com"), "/d/..%2F..%2Fetc%2Fxdata.klmn");
}

TEST_F(SaveServiceTest, AccountsThatShareANameKeepTheirOwnRecords) {
    using app::services::RecordFiles::OwnPath;
    const std::string second = OwnPath("/data", "ann@other.org");
    EXPECT_NE(second, OwnPath("/data", "ann@example.com"));
    EXPECT_EQ(second, OwnPath("/data", "ann@Other.ORG"));  // the digest ignores letter case
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(second.rfind("/data/ann-", 0), 0u);

    // The first account keeps the plain file name.
    EXPECT_TRUE(LoadOk());
    player.wallet.balance = 100;
    player.referralCode = "FIRST1";
    ASSERT_TRUE(Save().IsCompleted());

    // The second one never sees the first one's progress and gets a file of its own.
    SignIn("ann@other.org", "uid-other");
    // A file with the plain name exists, but its UserId is uid-ann, so this account counts as new
    // and does not receive the 100 coins.
    EXPECT_TRUE(LoadOk());
    EXPECT_EQ(player.wallet.balance, 0);
    EXPECT_EQ(player.account.userId, "uid-other");
    // The load of a new player has started a save of its own; it should be finished before the
    // next state is set and saved.
    ASSERT_TRUE(saves().WaitForPendingSaves(10s));
    player.wallet.balance = 5;
    ASSERT_TRUE(Save().IsCompleted());
    EXPECT_EQ(Stored(second).UserId, "uid-other");
    EXPECT_EQ(Stored(second).Coins, 5);
    EXPECT_EQ(Stored().UserId, "uid-ann");
    EXPECT_EQ(Stored().Coins, 100);

    // Each comes back to its own.
    SignIn("ann@example.com", "uid-ann");
    EXPECT_FALSE(LoadOk());
    EXPECT_EQ(player.wallet.balance, 100);
    SignIn("ann@other.org", "uid-other");
    EXPECT_FALSE(LoadOk());
    EXPECT_EQ(player.wallet.balance, 5);

    // A third account whose own file name is taken by someone else gets an error, and nothing moves.
    UserData foreign = Sealed();
    // The plain name belongs to uid-ann and the third account's own name now belongs to
    // uid-stranger, so no file is left for uid-third. Load and save both fault rather than
    // overwrite a record of someone else.
    foreign.UserId = "uid-stranger";
    Store(foreign, OwnPath("/data", "ann@third.net"));
    SignIn("ann@third.net", "uid-third");
    EXPECT_TRUE(Load().IsFaulted());
    EXPECT_EQ(player.wallet.balance, 5);
    EXPECT_TRUE(Save().IsFaulted());
    EXPECT_EQ(Stored(OwnPath("/data", "ann@third.net")).UserId, "uid-stranger");
}

TEST_F(SaveServiceTest, RecordWithThePlaceholderIdBelongsToWhoeverSignsIn) {
    UserData legacy = Sealed();
    // UserId is not sealed, so this change leaves the seal valid and the load raises no flag.
    legacy.UserId = "testID";
    Store(legacy);
    SignIn("ann@example.com", "uid-real");
    EXPECT_FALSE(LoadOk());
    EXPECT_EQ(player.wallet.balance, 1200);
    EXPECT_EQ(player.account.userId, "uid-real");  // the placeholder does not replace the real id
    ASSERT_TRUE(Save().IsCompleted());
    EXPECT_EQ(Stored().UserId, "uid-real");  // from now on the record is this account's
}

}  // namespace
