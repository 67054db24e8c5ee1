/*
 * Converts the account list to and from JSON and looks accounts up by address. Parse is strict
 * about the list, throwing at the first malformed entry instead of dropping it, but lenient about
 * the signed-in address, which may be absent. Upsert relies on Find, so accounts added through it
 * stay unique by address whatever the letter case.
 */
#include "adapters/signin/DeviceAccounts.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace adapters::signin {

namespace {

constexpr int formatVersion = 1;

// The lengths are compared first because std::equal reads as many characters of `b` as `a` has.
// The characters are taken as unsigned char since std::tolower is undefined for negative values.
bool sameAddress(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string textMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw std::runtime_error(std::string("an account entry lacks the text member \"") + key + "\"");
    return it->get<std::string>();
}

}  // namespace

DeviceAccounts DeviceAccounts::Parse(const std::vector<uint8_t>& bytes) {
    const auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw std::runtime_error("the accounts file is not a JSON object");
    // A missing version counts as 0 and is refused like any other number than 1.
    if (doc.value("version", 0) != formatVersion)
        throw std::runtime_error("the accounts file has an unknown version");
    DeviceAccounts out;
    const auto accounts = doc.find("accounts");
    if (accounts == doc.end() || !accounts->is_array())
        throw std::runtime_error("the accounts file has no account list");
    for (const auto& entry : *accounts) {
        if (!entry.is_object())
            throw std::runtime_error("an account entry is not an object");
        out.Accounts.push_back(
            {textMember(entry, "email"), textMember(entry, "displayName"), textMember(entry, "credential")});
    }
    if (auto signedIn = doc.find("signedIn"); signedIn != doc.end() && signedIn->is_string())
        out.SignedIn = signedIn->get<std::string>();
    return out;
}

std::vector<uint8_t> DeviceAccounts::Serialize() const {
    nlohmann::json doc = {{"version", formatVersion}, {"accounts", nlohmann::json::array()}};
    for (const auto& a : Accounts)
        doc["accounts"].push_back(
            {{"email", a.Email}, {"displayName", a.DisplayName}, {"credential", a.SealedCredential}});
    // No signed-in account is written as null, which Parse skips because it is not a string, so
    // SignedIn comes back empty.
    doc["signedIn"] = SignedIn.empty() ? nlohmann::json(nullptr) : nlohmann::json(SignedIn);
    const std::string text = doc.dump(2) + "\n";
    return {text.begin(), text.end()};
}

// The pointer leads into the Accounts vector and can dangle once an account is added or removed.
DeviceAccount* DeviceAccounts::Find(const std::string& email) {
    auto it = std::find_if(Accounts.begin(), Accounts.end(),
                           [&](const DeviceAccount& a) { return sameAddress(a.Email, email); });
    return it == Accounts.end() ? nullptr : &*it;
}

void DeviceAccounts::Upsert(DeviceAccount account) {
    // The whole entry is replaced, address spelling included, so the stored address and the
    // credential sealed for it change together.
    if (DeviceAccount* existing = Find(account.Email)) {
        *existing = std::move(account);
        return;
    }
    Accounts.push_back(std::move(account));
}

}  // namespace adapters::signin
