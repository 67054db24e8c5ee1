// The player record and the sign-in record on the device: SaveService moves values between the
// player's state (app::models::PlayerState, the app context's) and the two record files, seals the
// player record and protects the remembered password. The app's context owns the one instance. A save
// copies the state on the thread that owns it (the main thread) and seals and writes the copy on a
// worker; a load reads on a worker and writes the state where it was awaited. What saves share on
// workers (the data directory, the salt, the record's path, the count of saves under way) is the
// service's own, each behind its lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/models/UserData.h"
#include "base/Synced.h"
#include "base/Task.h"

namespace app::models {
struct PlayerState;
}

namespace app::services {

class SaveService {
  public:
    // The state saves copy and loads write: `player` (the main thread's).
    explicit SaveService(app::models::PlayerState& player) : _player(player) {}
    SaveService(const SaveService&) = delete;
    SaveService& operator=(const SaveService&) = delete;

    // Starts a save of the player's state as it is now and returns at once; a failure reaches only the
    // platform log. Called where the state is owned (the main thread). Of saves that overlap, the one
    // started last is what the file keeps: a copy older than one already written is not written.
    void SaveUserData();
    // The save SaveUserData starts, for callers that need to know when it has ended (it ends faulted
    // with the reason when the save failed; the failure is logged either way).
    base::Task<void> StartSave();

    // true: no record existed for the account, the state got the new-player values and a first save
    // was started. false: the stored record was read into the state. Faulted when the record cannot
    // be read. The record is read on a worker and written into the state on the thread that awaits
    // the load: a load started on the main thread needs frames (or drains of the main queue) to end.
    base::Task<bool> LoadUserData();

    // SHA-256 of the UTF-8 bytes of the text, and the same as 64 uppercase hexadecimal digits.
    static std::array<uint8_t, 32> GetHash(const std::string& inputString);
    static std::string GetHashString(const std::string& inputString);

    // Writes the account's sign-in values, the password in protected form. Throws std::runtime_error
    // (platform::StorageError when the file cannot be written).
    void SaveSignInData();
    // Reads the sign-in record into the player state's account; without a record, the provider becomes None
    // and silent sign-in off. Throws std::runtime_error when the record cannot be read; the state then keeps
    // its values.
    void LoadSignInData();

    // The seal of a record's sealed values over `saltText`.
    static std::string SealOf(const app::models::UserData& record, const std::string& saltText);

    // The coins a record held when it was found not to match its seal (at a load, or once the salt
    // came), taken once: the app reports them to the server, whose books decide whether to flag.
    std::optional<int32_t> TakeSealMismatch();

    // Waits until no started save is still running (false when `timeout` passed first): the program
    // before it exits, so the last progress reaches the file, and tests before they drop their fakes
    // (the service outlives no save: its owner waits here before it goes).
    // Saves never need the main thread, so the main thread may wait here.
    bool WaitForPendingSaves(std::chrono::milliseconds timeout);

    // A cashout request whose answer never came: kept beside the player record (in a file of its own,
    // so the record's format stays as it is) until the server has answered it, so that the next
    // press asks with the same operation id and gets the decision the server already made.
    struct PendingCashout {
        std::string operationId;
        std::string email;
        int64_t coins = 0;
        int64_t adsWatched = 0;
        int64_t extraCoins = 0;
    };
    // Throw std::runtime_error when the file cannot be written or removed; Pending... reads none
    // from a damaged file.
    void KeepPendingCashout(const PendingCashout& pending);
    void ForgetPendingCashout();
    std::optional<PendingCashout> PendingCashoutOf();

    // Removes what this device keeps of the signed-in account once the backend deleted it: its record
    // file (after the saves already started), the sign-in record and the key that protects the
    // remembered password. Throws std::runtime_error when a file or the key stays.
    void ForgetAccount();

  private:
    base::Task<bool> GetHashValue();
    // Counts a save (or load) as started until the returned holder goes.
    std::shared_ptr<void> holdPending();
    std::string dataPath();
    void save(app::models::UserData record, const std::string& email, uint64_t generation);
    // The stored record of the account, none for a new player; its tamper flag is set when its seal
    // does not match.
    std::optional<app::models::UserData> load(const std::string& email, const std::string& userId);
    bool applyLoaded(std::optional<app::models::UserData> record);
    app::models::UserData recordOfState() const;
    std::string recordPathForSave(const std::string& email, const std::string& userId);
    void rememberRecordPath(const std::string& email, const std::string& userId, std::string path);
    void moveAside(const std::string& path, const std::string& damage);
    // The stored coins of a record loaded before the salt was known, once it turns out not to match
    // its seal (checked once, by the first save that knows the salt).
    std::optional<int32_t> deferredSealMismatch();
    void noteSealMismatch(int32_t coins);
    std::string pendingCashoutPath();

    std::mutex _pathMutex;
    std::optional<std::string> _path;
    base::Synced<std::string> salt;
    // The record file of the signed-in account, as the last load (or save) settled it, so that a save
    // needs no read of the old file.
    struct RecordPath {
        std::string email;
        std::string userId;
        std::string path;
    };
    std::mutex _recordPathMutex;
    std::optional<RecordPath> _recordPath;
    // A record loaded while the salt was unknown: its stored values and seal, checked by the first
    // save that knows the salt.
    std::optional<app::models::UserData> _unchecked;
    std::mutex _mismatchMutex;
    std::optional<int32_t> _mismatch;  // under _mismatchMutex
    // Held while a save seals and writes its record, so saves run one at a time.
    std::mutex _saveMutex;
    // Each save's copy is numbered when it is taken; the newest written so far, under _saveMutex.
    std::atomic<uint64_t> _savesStarted{0};
    uint64_t _saveWritten = 0;
    app::models::PlayerState& _player;  // read and written on its owner's thread only
    // Saves (and loads) started and not yet ended.
    std::mutex _pendingMutex;
    std::condition_variable _pendingEnded;
    int _pending = 0;
};

}  // namespace app::services
