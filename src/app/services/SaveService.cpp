#include "app/services/SaveService.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "app/models/PlayerState.h"
#include "app/models/PowerupPrices.h"
#include "app/models/SignInData.h"
#include "app/services/PasswordProtector.h"
#include "app/services/RecordFiles.h"
#include "base/Executors.h"
#include "base/NrbfTypes.h"
#include "base/Sha256.h"
#include "platform/Platform.h"

namespace app::services {
namespace {

using app::models::SignInData;
using app::models::UserData;

constexpr const char* kSaltPath = "HashValue";

// The crypto library sets itself up on first use and registers its clean-up to run at exit. Doing
// that before main, on the main thread, puts its clean-up after the worker pool's shutdown (exit runs
// them in reverse order), so the per-thread state that seals and password encryption leave on worker
// threads is freed when those threads end instead of outliving the library.
[[maybe_unused]] const bool cryptoReady = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

std::optional<std::string> textOrAbsent(const std::string& value) {
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

std::string requireEmail(const app::models::PlayerState& player) {
    std::string email = player.account.email;
    if (email.empty()) {
        throw std::runtime_error("no e-mail address is set, so the player record has no file");
    }
    return email;
}

platform::Storage& storage() {
    return *platform::Get().storage;
}

void logError(const std::string& line) {
    if (platform::Log* log = platform::Get().log) {
        log->Error(line);
    }
}

}  // namespace

std::array<uint8_t, 32> SaveService::GetHash(const std::string& inputString) {
    return base::sha256(inputString);
}

std::string SaveService::GetHashString(const std::string& inputString) {
    return base::sha256HexUpper(inputString);
}

std::string SaveService::SealOf(const UserData& record, const std::string& saltText) {
    // Dates enter in the invariant general form, whole seconds, the same for save and load.
    return GetHashString(fmt::format("{}{}{}{}{}{}{}{}", record.Coins, record.CashoutDate.FormatInvariant(),
                                     record.HighLowWinnings, record.AdsWatched, saltText,
                                     record.SpentOnPowerups, record.EarnedFromRef, record.CoinsFromPoll));
}

std::string SaveService::dataPath() {
    std::lock_guard lock(_pathMutex);
    if (!_path) {
        _path = platform::Get().paths->PersistentDataPath();
        // Nothing of ours writes there yet in this run, so whatever temporary file lies there is what
        // a run that died midway left.
        storage().RemoveTemporaryFiles(*_path);
    }
    return *_path;
}

void SaveService::ForgetAccount() {
    (void)WaitForPendingSaves(std::chrono::seconds(2));
    const std::string email = _player.account.email;
    if (!email.empty()) {
        const std::string record = recordPathForSave(email, _player.account.userId);
        storage().Remove(record);
        if (storage().Exists(record + ".cashout"))
            storage().Remove(record + ".cashout");
    }
    {
        std::lock_guard lock(_recordPathMutex);
        _recordPath.reset();
    }
    storage().Remove(dataPath() + "/signin.klmn");
    platform::Get().keyStore->DeleteKey(PasswordProtector::kKeyAlias);
}

std::string SaveService::pendingCashoutPath() {
    return recordPathForSave(requireEmail(_player), _player.account.userId) + ".cashout";
}

void SaveService::KeepPendingCashout(const PendingCashout& p) {
    const nlohmann::json j = {{"op", p.operationId},
                              {"email", p.email},
                              {"coins", p.coins},
                              {"adswatched", p.adsWatched},
                              {"extracoins", p.extraCoins}};
    const std::string text = j.dump();
    storage().ReplaceAtomically(pendingCashoutPath(), std::vector<uint8_t>(text.begin(), text.end()));
}

void SaveService::ForgetPendingCashout() {
    const std::string path = pendingCashoutPath();
    if (storage().Exists(path))
        storage().Remove(path);
}

std::optional<SaveService::PendingCashout> SaveService::PendingCashoutOf() {
    const std::string path = pendingCashoutPath();
    if (!storage().Exists(path))
        return std::nullopt;
    const auto bytes = storage().ReadAll(path);
    const auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_object() || !j.value("op", nlohmann::json()).is_string() ||
        !j.value("email", nlohmann::json()).is_string())
        return std::nullopt;
    PendingCashout p;
    p.operationId = j["op"].get<std::string>();
    p.email = j["email"].get<std::string>();
    p.coins = j.value("coins", int64_t{0});
    p.adsWatched = j.value("adswatched", int64_t{0});
    p.extraCoins = j.value("extracoins", int64_t{0});
    if (p.operationId.empty())
        return std::nullopt;
    return p;
}

void SaveService::rememberRecordPath(const std::string& email, const std::string& userId, std::string path) {
    std::lock_guard lock(_recordPathMutex);
    _recordPath = RecordPath{email, userId, std::move(path)};
}

std::string SaveService::recordPathForSave(const std::string& email, const std::string& userId) {
    {
        std::lock_guard lock(_recordPathMutex);
        if (_recordPath && _recordPath->email == email &&
            RecordFiles::SameAccount(_recordPath->userId, userId)) {
            return _recordPath->path;
        }
    }
    // No load settled the file for this account: find it, and never let an unreadable old file stop
    // the save.
    RecordFiles::Location where = RecordFiles::Locate(storage(), dataPath(), email, userId);
    if (!where.damage.empty()) {
        moveAside(where.path, where.damage);
    }
    rememberRecordPath(email, userId, where.path);
    return where.path;
}

void SaveService::moveAside(const std::string& path, const std::string& damage) {
    const std::string aside = RecordFiles::DamagedPath(path, platform::Get().clock->UtcNow());
    try {
        storage().Rename(path, aside);
        logError(fmt::format("The player record {} cannot be read ({}); kept as {}", path, damage, aside));
    } catch (const std::exception& e) {
        logError(fmt::format("The player record {} cannot be read ({}) nor moved aside ({})", path, damage,
                             e.what()));
    }
}

std::optional<int32_t> SaveService::deferredSealMismatch() {
    std::optional<UserData> record;
    {
        std::lock_guard lock(_recordPathMutex);
        if (!_unchecked || salt.empty()) {
            return std::nullopt;
        }
        record = std::move(_unchecked);
        _unchecked.reset();
    }
    if (record->SC.value_or("") != SealOf(*record, salt.get())) {
        return record->Coins;
    }
    return std::nullopt;
}

void SaveService::noteSealMismatch(int32_t coins) {
    std::lock_guard lock(_mismatchMutex);
    _mismatch = coins;
}

std::optional<int32_t> SaveService::TakeSealMismatch() {
    std::lock_guard lock(_mismatchMutex);
    return std::exchange(_mismatch, std::nullopt);
}

base::Task<bool> SaveService::GetHashValue() {
    if (!salt.empty()) {
        return base::Task<bool>::FromResult(false);
    }
    return platform::Get().backend->DefaultDatabase().ReadOnce(kSaltPath).ContinueWith(
        [this](const base::Task<platform::Snapshot>& read) {
            if (read.IsCanceled()) {
                throw base::TaskCanceled();
            }
            if (!read.IsCompleted() || !read.Result().Value) {
                return false;  // tried again at the next save or load
            }
            salt = read.Result().ValueText();
            return true;
        });
}

// ---- the player record

void SaveService::SaveUserData() {
    (void)StartSave();
}

std::shared_ptr<void> SaveService::holdPending() {
    {
        std::lock_guard lock(_pendingMutex);
        ++_pending;
    }
    return std::shared_ptr<void>(nullptr, [this](void*) {
        std::lock_guard lock(_pendingMutex);
        if (--_pending == 0) {
            _pendingEnded.notify_all();
        }
    });
}

bool SaveService::WaitForPendingSaves(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_pendingMutex);
    return _pendingEnded.wait_for(lock, timeout, [this] { return _pending == 0; });
}

UserData SaveService::recordOfState() const {
    UserData record;
    record.UserId = textOrAbsent(_player.account.userId);
    const app::models::Wallet& wallet = _player.wallet;
    record.Coins = wallet.balance;
    record.SpentOnPowerups = wallet.spentOnPowerups;
    record.EarnedFromRef = wallet.earnedFromReferrals;
    record.CoinsFromPoll = wallet.coinsFromSurveys;
    record.AdsWatched = wallet.adsWatched;
    record.HighLowWinnings = wallet.highLowWinnings;
    record.ActivatedPowerup = wallet.powerup;
    record.PowerupEndTime = wallet.powerupEnds;
    record.CoinMultiplyer = wallet.multiplier;
    record.CashoutDate = _player.cashoutAvailable;
    record.C = _player.flagged;
    record.UserRefCode = textOrAbsent(_player.referralCode);
    record.ReffererRefCode = textOrAbsent(_player.referrerCode);
    record.EarnedForRef = _player.earnedForReferrer;
    record.RatingReminder = _player.ratingReminder;
    return record;
}

base::Task<void> SaveService::StartSave() {
    auto pending = holdPending();
    base::Task<bool> saltRead;
    std::string email;
    try {
        email = requireEmail(_player);
        saltRead = GetHashValue();
    } catch (const std::exception& e) {
        logError(fmt::format("Saving the player record failed: {}", e.what()));
        return base::Task<void>::FromError(e.what());
    }
    // The copy is taken here, where the state is owned; the worker only seals and writes it.
    const uint64_t generation = ++_savesStarted;
    return saltRead.ContinueWith(
        [this, pending, record = recordOfState(), email, generation](const base::Task<bool>& ended) {
            try {
                if (ended.IsCanceled()) {
                    throw std::runtime_error("the salt read was canceled");
                }
                save(record, email, generation);
            } catch (const std::exception& e) {
                logError(fmt::format("Saving the player record failed: {}", e.what()));
                throw;
            }
        });
}

void SaveService::save(UserData record, const std::string& email, uint64_t generation) {
    // One save at a time seals and writes; a copy older than the one last written is dropped, so the
    // file always ends with the newest state saved, whatever order the workers take the copies in.
    std::lock_guard lock(_saveMutex);
    if (generation < _saveWritten) {
        return;
    }
    const std::string path = recordPathForSave(email, record.UserId.value_or(""));
    if (const auto storedCoins = deferredSealMismatch()) {
        // A record loaded before the salt was known does not match its seal: the verdict goes to the
        // state on the main thread (the context settles this save's hand-over before it goes).
        record.C = true;
        base::mainQueue().Post([&player = _player] { player.flagged = true; });
        noteSealMismatch(*storedCoins);
    }
    const std::string saltText = salt.get();
    // Without the salt no correct seal can be made; a record without one raises nothing when loaded,
    // and the next save that has the salt seals again.
    if (!saltText.empty()) {
        record.SC = SealOf(record, saltText);
    }
    storage().ReplaceAtomically(path, record.Serialize());
    _saveWritten = generation;
}

namespace {

// Writes what `read` ends with into the state, on the thread that awaited it.
base::Task<bool> applyWhenRead(base::Task<std::optional<UserData>> read,
                               std::function<bool(std::optional<UserData>)> apply) {
    std::optional<UserData> record = co_await read;
    co_return apply(std::move(record));
}

}  // namespace

base::Task<bool> SaveService::LoadUserData() {
    std::string email;
    try {
        email = requireEmail(_player);
    } catch (const std::exception& e) {
        logError(fmt::format("Loading the player record failed: {}", e.what()));
        return base::Task<bool>::FromError(e.what());
    }
    // Counted as a save until the record is read: the read runs on a worker that reaches this service.
    auto pending = holdPending();
    auto read = GetHashValue().ContinueWith(
        [this, pending, email, userId = _player.account.userId](const base::Task<bool>& saltRead) {
            if (saltRead.IsCanceled()) {
                throw std::runtime_error("the salt read was canceled");
            }
            try {
                return load(email, userId);
            } catch (const std::exception& e) {
                logError(fmt::format("Loading the player record failed: {}", e.what()));
                throw;
            }
        });
    return applyWhenRead(std::move(read),
                         [this](std::optional<UserData> record) { return applyLoaded(std::move(record)); });
}

std::optional<UserData> SaveService::load(const std::string& email, const std::string& sessionUserId) {
    RecordFiles::Location where;
    {
        // Not while a save replaces the file: what is moved aside must be what was found damaged.
        std::lock_guard lock(_saveMutex);
        where = RecordFiles::Locate(storage(), dataPath(), email, sessionUserId);
        rememberRecordPath(email, sessionUserId, where.path);
        if (!where.damage.empty()) {
            // Kept for support under another name; from now on saves write a fresh record in its place.
            moveAside(where.path, where.damage);
        }
    }
    if (!where.damage.empty()) {
        throw std::runtime_error(
            fmt::format("the player record {} cannot be read: {}", where.path, where.damage));
    }
    if (!where.record) {
        return std::nullopt;
    }

    UserData record = std::move(*where.record);
    const std::string stored = record.SC.value_or("");
    const std::string saltText = salt.get();
    {
        std::lock_guard lock(_recordPathMutex);
        _unchecked.reset();
        if (!stored.empty() && saltText.empty()) {
            _unchecked = record;  // checked once a save has the salt
        }
    }
    if (!stored.empty() && !saltText.empty() && stored != SealOf(record, saltText)) {
        record.C = true;
        noteSealMismatch(record.Coins);
    }
    return record;
}

bool SaveService::applyLoaded(std::optional<UserData> loaded) {
    app::models::Wallet& wallet = _player.wallet;
    const base::DateTime now = platform::Get().clock->LocalNow();
    if (!loaded) {
        wallet.balance = 0;
        wallet.coinsFromSurveys = 0;
        _player.cashoutAvailable = now;
        wallet.powerup = app::models::PowerupType::None;
        wallet.powerupEnds = now;
        wallet.adsWatched = 0;
        _player.earnedForReferrer = 0;
        wallet.earnedFromReferrals = 0;
        wallet.spentOnPowerups = 0;
        wallet.highLowWinnings = 0;
        _player.ratingReminder = app::models::RatingType::None;
        SaveUserData();
        return true;
    }
    const UserData& record = *loaded;

    // A placeholder id would replace the signed-in account's real one; the next save claims the
    // record for the account instead.
    const std::string storedUserId = record.UserId.value_or("");
    if (!RecordFiles::IsPlaceholderId(storedUserId) || RecordFiles::IsPlaceholderId(_player.account.userId)) {
        _player.account.userId = storedUserId;
    }
    wallet.balance = record.Coins;
    wallet.coinsFromSurveys = record.CoinsFromPoll;
    _player.flagged = record.C;
    _player.referralCode = record.UserRefCode.value_or("");
    _player.cashoutAvailable = record.CashoutDate;
    wallet.powerup = record.ActivatedPowerup;
    // The record is the player's own file: values no honest run writes are not trusted. A multiplier
    // the store does not sell counts as none, and a powerup cannot run longer than one lasts.
    const double longestSeconds = static_cast<double>(_player.economy.powerupMinutes) * 60.0;
    const bool endInReach = !(record.PowerupEndTime.SecondsSince(now) > longestSeconds);
    wallet.powerupEnds = endInReach ? record.PowerupEndTime : now;
    wallet.multiplier =
        app::models::PowerupPrices::IsSoldMultiplier(record.CoinMultiplyer) ? record.CoinMultiplyer : 1.0f;
    wallet.adsWatched = record.AdsWatched;
    _player.referrerCode = record.ReffererRefCode.value_or("");
    _player.earnedForReferrer = record.EarnedForRef;
    wallet.earnedFromReferrals = record.EarnedFromRef;
    wallet.spentOnPowerups = record.SpentOnPowerups;
    wallet.highLowWinnings = record.HighLowWinnings;
    _player.ratingReminder = record.RatingReminder;
    return false;
}

// ---- the sign-in record

void SaveService::SaveSignInData() {
    SignInData record;
    record.SignedInprovider = _player.account.provider;
    record.Email = textOrAbsent(_player.account.email);
    const std::string password = _player.account.password;
    if (!password.empty()) {
        const platform::Key256 key = platform::Get().keyStore->GetOrCreateKey(PasswordProtector::kKeyAlias);
        record.Password = PasswordProtector::Protect(password, key);
    }
    record.SilentSignIn = _player.account.silentSignIn;
    storage().ReplaceAtomically(dataPath() + "/signin.klmn", record.Serialize());
}

void SaveService::LoadSignInData() {
    const std::string path = dataPath() + "/signin.klmn";
    if (!storage().Exists(path)) {
        _player.account.provider = app::models::SignedInType::None;
        _player.account.silentSignIn = false;
        return;
    }
    SignInData record;
    try {
        record = SignInData::Deserialize(storage().ReadAll(path));
    } catch (const base::NrbfError& e) {
        throw std::runtime_error(fmt::format("the sign-in record {} cannot be read: {}", path, e.what()));
    }
    std::string password = record.Password.value_or("");
    if (PasswordProtector::IsProtectedForm(password)) {
        const platform::Key256 key = platform::Get().keyStore->GetOrCreateKey(PasswordProtector::kKeyAlias);
        // Sealed under a key this device no longer has: the password is gone, and the remembered
        // sign-in will ask for it again.
        password = PasswordProtector::Open(password, key).value_or("");
    }
    _player.account.provider = record.SignedInprovider;
    _player.account.email = record.Email.value_or("");
    _player.account.password = password;
    _player.account.silentSignIn = record.SilentSignIn;
}

}  // namespace app::services
