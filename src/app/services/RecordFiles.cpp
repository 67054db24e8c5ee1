#include "app/services/RecordFiles.h"

#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "base/Sha256.h"

namespace Assets::Services::RecordFiles {
namespace {

constexpr const char* kRecordSuffix = "data.klmn";

std::string namePart(const std::string& email) {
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

Assets::Models::UserData readRecord(platform::Storage& storage, const std::string& path) {
    const std::vector<uint8_t> bytes = storage.ReadAll(path);
    try {
        return Assets::Models::UserData::Deserialize(bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("the player record {} cannot be read: {}", path, e.what()));
    }
}

}  // namespace

std::string PlainPath(const std::string& dataDir, const std::string& email) {
    return dataDir + "/" + namePart(email) + kRecordSuffix;
}

std::string OwnPath(const std::string& dataDir, const std::string& email) {
    std::string lower = email;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return dataDir + "/" + namePart(email) + "-" + base::sha256HexUpper(lower).substr(0, 16) + kRecordSuffix;
}

bool IsPlaceholderId(const std::string& userId) {
    return userId.empty() || userId == "testID";
}

bool SameAccount(const std::string& storedUserId, const std::string& sessionUserId) {
    return IsPlaceholderId(storedUserId) || IsPlaceholderId(sessionUserId) || storedUserId == sessionUserId;
}

Location Locate(platform::Storage& storage, const std::string& dataDir, const std::string& email,
                const std::string& sessionUserId) {
    const std::string plain = PlainPath(dataDir, email);
    if (!storage.Exists(plain)) {
        return {plain, std::nullopt};
    }
    Assets::Models::UserData record = readRecord(storage, plain);
    if (SameAccount(record.UserId.value_or(""), sessionUserId)) {
        return {plain, std::move(record)};
    }
    const std::string own = OwnPath(dataDir, email);
    if (!storage.Exists(own)) {
        return {own, std::nullopt};
    }
    record = readRecord(storage, own);
    if (!SameAccount(record.UserId.value_or(""), sessionUserId)) {
        throw std::runtime_error(fmt::format("the player record {} belongs to another account", own));
    }
    return {own, std::move(record)};
}

}  // namespace Assets::Services::RecordFiles
