/*
 * Chooses the file that holds an account's player record and reads it. Locate tries the plain name
 * first and turns to the digest name only when the plain file holds a readable record of a
 * different real account. It only reads: creating, replacing or renaming files is left to the
 * caller, which gets the path along with the record or the damage text.
 */
#include "app/services/RecordFiles.h"

#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "base/Sha256.h"

namespace app::services::RecordFiles {
namespace {

constexpr const char* kRecordSuffix = "data.klmn";

std::string namePart(const std::string& email) {
    // Without an "@", find returns npos and substr keeps the whole address.
    const std::string part = email.substr(0, email.find('@'));
    std::string name;
    name.reserve(part.size());
    for (const char c : part) {
        if (c == '/') {
            name += "%2F";
        } else if (c == '\0') {
            name += "%00";
        } else {
            name += c;
        }
    }
    return name;
}

// The record in `path`, or why it cannot be had.
std::optional<app::models::UserData> readRecord(platform::Storage& storage, const std::string& path,
                                                std::string& damage) {
    // A failed read and a failed decode end alike, as damage text and no record.
    try {
        return app::models::UserData::Deserialize(storage.ReadAll(path));
    } catch (const std::exception& e) {
        damage = e.what();
        return std::nullopt;
    }
}

}  // namespace

std::string PlainPath(const std::string& dataDir, const std::string& email) {
    return dataDir + "/" + namePart(email) + kRecordSuffix;
}

std::string OwnPath(const std::string& dataDir, const std::string& email) {
    std::string lower = email;
    for (char& c : lower) {
        // tolower is undefined for negative values, hence the cast to unsigned char first. Only
        // the digest ignores case; the name part keeps the case it was given.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return dataDir + "/" + namePart(email) + "-" + base::sha256HexUpper(lower).substr(0, 16) + kRecordSuffix;
}

bool IsPlaceholderId(const std::string& userId) {
    return userId.empty() || userId == "testID";
}

bool SameAccount(const std::string& storedUserId, const std::string& sessionUserId) {
    // Only two different real ids fail to match.
    return IsPlaceholderId(storedUserId) || IsPlaceholderId(sessionUserId) || storedUserId == sessionUserId;
}

Location Locate(platform::Storage& storage, const std::string& dataDir, const std::string& email,
                const std::string& sessionUserId) {
    const std::string plain = PlainPath(dataDir, email);
    if (!storage.Exists(plain)) {
        return {plain, std::nullopt, {}};
    }
    std::string damage;
    std::optional<app::models::UserData> record = readRecord(storage, plain, damage);
    // An unreadable record has no id to compare, so the search stops here with the damage set.
    if (!record || SameAccount(record->UserId.value_or(""), sessionUserId)) {
        return {plain, std::move(record), std::move(damage)};
    }
    const std::string own = OwnPath(dataDir, email);
    if (!storage.Exists(own)) {
        // The path is returned although nothing is there yet, so a save can create the file.
        return {own, std::nullopt, {}};
    }
    record = readRecord(storage, own, damage);
    if (record && !SameAccount(record->UserId.value_or(""), sessionUserId)) {
        throw std::runtime_error(fmt::format("the player record {} belongs to another account", own));
    }
    return {own, std::move(record), std::move(damage)};
}

std::string DamagedPath(const std::string& path, const base::DateTime& utcNow) {
    // The "Z" is literal text, so utcNow must already be in UTC. Zero-padded fields make the names
    // for one path sort by time.
    return fmt::format("{}.damaged-{:04}{:02}{:02}T{:02}{:02}{:02}Z", path, utcNow.Year(), utcNow.Month(),
                       utcNow.Day(), utcNow.Hour(), utcNow.Minute(), utcNow.Second());
}

}  // namespace app::services::RecordFiles
