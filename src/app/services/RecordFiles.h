// Where a player record lives, and which record belongs to which account.
//
// The record file is named after the part of the address before "@", so two accounts whose addresses
// share that part would share one file. The first account to save keeps that plain name; the record's
// stored UserId says whose it is. Another account finds a record owned by someone else there and uses
// a file of its own instead, whose name adds a short digest of its whole address. A record is only ever
// read into a session, or overwritten, by the account that owns it.
#pragma once

#include <optional>
#include <string>

#include "app/models/UserData.h"
#include "base/DateTime.h"
#include "platform/Storage.h"

namespace app::services::RecordFiles {

// dataDir + "/" + the part of `email` before its first "@" (the whole address without one) +
// "data.klmn". A "/" or NUL in that part is written as %2F / %00 so the name stays inside dataDir.
std::string PlainPath(const std::string& dataDir, const std::string& email);
// As PlainPath, with "-" and 16 hexadecimal digits of the SHA-256 of the lower-case address before
// "data.klmn".
std::string OwnPath(const std::string& dataDir, const std::string& email);

// Whether a record stored under `storedUserId` belongs to the session's account. Records written
// before any sign-in carry the placeholder id "testID" (or none); such a record is taken as the
// account's own, and so is any record while the session itself has no real id yet.
bool IsPlaceholderId(const std::string& userId);
bool SameAccount(const std::string& storedUserId, const std::string& sessionUserId);

struct Location {
    std::string path;
    std::optional<app::models::UserData> record;  // the stored record, when the file exists
    // Set when the file at `path` exists but cannot be read or decoded: why. `record` is then empty.
    std::string damage;
};

// The file of the account (`email`, `sessionUserId`) and its record, if any. A file on the way that
// cannot be read or decoded is the account's file, reported as damaged (whose it was cannot be told).
// Throws when even the account's own file holds another account's record.
Location Locate(platform::Storage& storage, const std::string& dataDir, const std::string& email,
                const std::string& sessionUserId);

// The name a damaged record is kept under for support: `path` + ".damaged-" + the UTC time in the
// form 20261224T210300Z.
std::string DamagedPath(const std::string& path, const base::DateTime& utcNow);

}  // namespace app::services::RecordFiles
