/*
 * Keeps e-mail accounts in memory and answers account creation, sign-in and verification requests
 * from them, issuing unsigned tokens in the JWT layout. The asynchronous calls run through the
 * call script under their own names, so a test can control each one, and take the mutex when their
 * body runs. The setters change the same accounts, and a later sign-in shows the change in its
 * token.
 */
#include "support/FakeIdentityClient.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace testsupport {

namespace {

// Base64 with the URL alphabet and no '=' padding, as JWT parts need.
std::string base64Url(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // Older bits may be shifted out of the top; that does no harm, as fewer than 8 unread bits
        // are left at the bottom.
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(value >> bits) & 0x3F]);
        }
    }
    // Leftover bits are filled with zeros on the right: the single byte "M" gives "TQ".
    if (bits > 0)
        out.push_back(alphabet[(value << (6 - bits)) & 0x3F]);
    return out;
}

}  // namespace

void FakeIdentityClient::AddAccount(const std::string& email, const std::string& displayName,
                                    const std::string& password) {
    std::lock_guard lock(_mutex);
    // An existing account with this address is replaced, unlike in CreateAccount, which rejects
    // it.
    _accounts[email] = {displayName, password};
}

void FakeIdentityClient::SetPassword(const std::string& email, const std::string& password) {
    std::lock_guard lock(_mutex);
    // at() throws for an unknown address, so the account must be added first. SetVerified has the
    // same condition.
    _accounts.at(email).password = password;
}

void FakeIdentityClient::NewAccountsUnverified(bool unverified) {
    std::lock_guard lock(_mutex);
    // Read when CreateAccount runs; accounts that already exist keep their state.
    _newUnverified = unverified;
}

void FakeIdentityClient::SetVerified(const std::string& email, bool verified) {
    std::lock_guard lock(_mutex);
    _accounts.at(email).verified = verified;
}

std::string FakeIdentityClient::TokenFor(const std::string& email, const std::string& displayName,
                                         bool verified) {
    const nlohmann::json header = {{"alg", "none"}, {"typ", "JWT"}};
    const nlohmann::json claims = {
        {"email", email}, {"name", displayName}, {"sub", "sub-" + email}, {"email_verified", verified}};
    // The final dot stays although the signature is empty, so that the token still splits into
    // three parts.
    return base64Url(header.dump()) + "." + base64Url(claims.dump()) + ".";
}

base::Task<std::string> FakeIdentityClient::CreateAccount(const std::string& email,
                                                          const std::string& displayName,
                                                          const std::string& password) {
    // The arguments are captured by value because the body may run after the caller's strings are
    // gone.
    return _calls.Run<std::string>("CreateAccount", [this, email, displayName, password] {
        std::lock_guard lock(_mutex);
        if (_accounts.count(email) != 0)
            throw std::runtime_error("the address is already in use");
        _accounts[email] = {displayName, password, !_newUnverified};
        // The same form as the "sub" claim in TokenFor, so the id returned here matches later
        // tokens.
        return "sub-" + email;
    });
}

base::Task<std::string> FakeIdentityClient::IssueIdToken(const std::string& email,
                                                         const std::string& password) {
    return _calls.Run<std::string>("IssueIdToken", [this, email, password] {
        std::lock_guard lock(_mutex);
        auto it = _accounts.find(email);
        // An unknown address and a wrong password give the same message.
        if (it == _accounts.end() || it->second.password != password)
            throw std::runtime_error("wrong e-mail address or password");
        return TokenFor(email, it->second.displayName, it->second.verified);
    });
}

base::Task<void> FakeIdentityClient::SendVerificationEmail(const std::string& email,
                                                           const std::string& password) {
    // Just the credentials are checked: no mail is sent and the account stays as it was. A test
    // plays the click on the link with SetVerified.
    return _calls.Run<void>("SendVerificationEmail", [this, email, password] {
        std::lock_guard lock(_mutex);
        auto it = _accounts.find(email);
        if (it == _accounts.end() || it->second.password != password)
            throw std::runtime_error("wrong e-mail address or password");
    });
}

}  // namespace testsupport
