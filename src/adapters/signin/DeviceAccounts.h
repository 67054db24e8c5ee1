// The accounts added to the sign-in plugin on this device, and which of them is signed in: one JSON
// file in the app's data directory. Credentials are kept sealed (CredentialCipher), never in clear.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace adapters::signin {

struct DeviceAccount {
    std::string Email;
    std::string DisplayName;
    std::string SealedCredential;
};

struct DeviceAccounts {
    std::vector<DeviceAccount> Accounts;  // in the order they were added
    std::string SignedIn;                 // address of the signed-in account; empty for none

    // Throws std::runtime_error naming what is wrong with the content.
    static DeviceAccounts Parse(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Serialize() const;

    // Addresses compare without letter case, as the provider does.
    DeviceAccount* Find(const std::string& email);
    // Adds the account or replaces the one with its address, keeping its place in the list.
    void Upsert(DeviceAccount account);
};

}  // namespace adapters::signin
