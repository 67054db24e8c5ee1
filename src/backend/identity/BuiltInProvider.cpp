/*
 * Keeps password accounts in storage, signs ID tokens for them and confirms their addresses
 * through mailed links. Sign-up stores an unverified account and mails a link, which verifyEmail
 * later redeems. Issuing a token and asking for another link both go through signedIn, which draws
 * on the throttle before it looks at the password. Accounts left unverified past their lifetime
 * give way to a new sign-up for the address or are deleted by sweep.
 */
#include "backend/identity/BuiltInProvider.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/ServiceError.h"
#include "backend/accounts/Accounts.h"
#include "backend/identity/IdTokens.h"
#include "backend/mail/Mailer.h"
#include "backend/storage/Storage.h"
#include "backend/util/Crypto.h"
#include "backend/util/Text.h"

namespace backend::identity {

namespace {

// In bytes, not characters. signedIn refuses anything longer before the hasher sees it.
constexpr std::size_t maxPasswordBytes = 1024;
// The most accounts deleted in one write transaction; a smaller batch tells sweep that it has
// finished.
constexpr std::size_t sweepBatch = 500;

std::int64_t millisOf(std::chrono::seconds s) {
    return std::chrono::milliseconds(s).count();
}

// Malformed, unknown and mismatched links share this one message; used and expired links have
// their own.
[[noreturn]] void refuseLink() {
    throw ServiceError(ErrorKind::InvalidArgument, "the verification link is invalid");
}

}  // namespace

BuiltInProvider::BuiltInProvider(storage::Storage& storage, mail::Mailer& mailer, const ServiceConfig& config,
                                 util::Clock clock, const accounts::PasswordHasher& hasher,
                                 accounts::RateWindows& windows)
    : _storage(storage),
      _mailer(mailer),
      _config(config),
      _clock(std::move(clock)),
      _hasher(hasher),
      _windows(windows),
      _throttle(storage, config.throttle),
      _keys(storage, config, _clock) {}

std::string BuiltInProvider::createAccount(const std::string& email, const std::string& displayName,
                                           const std::string& password, const std::string& clientId) {
    // Input is checked before any limit is taken, so a mistyped address or a rejected password
    // uses up none of the client's allowance.
    if (!util::isValidUtf8(email) || !util::isValidEmail(email))
        throw ServiceError(ErrorKind::InvalidArgument, "the e-mail address is badly formatted");
    accounts::checkPassword(password);
    accounts::checkDisplayName(displayName);
    std::int64_t now = _clock();
    std::string folded = util::foldEmail(email);
    auto limits = accounts::signUpLimits(_config.abuse, "provider", clientId);
    auto mails = accounts::mailLimits(_config.abuse, folded, clientId);
    // Sign-up also sends a mail, so both sets of limits are taken in one call, before the password
    // is hashed.
    limits.insert(limits.end(), mails.begin(), mails.end());
    _windows.take(limits, now);
    // The password is hashed here, ahead of the write, so that work does not lengthen the
    // transaction.
    storage::ProviderAccountRow row{accounts::newUid(),     email, folded, displayName,
                                    _hasher.hash(password), false, now};
    // With a lifetime of 3600 s and now at 10,000,000 ms the cutoff is 6,400,000: an unverified
    // account created at that instant may be replaced, one created a millisecond later may not.
    const std::int64_t squatCutoff = now - millisOf(_config.unverifiedAccountLifetime);
    bool inserted = _storage.write([&](storage::Transaction& tx) {
        if (tx.insertProviderAccount(row))
            return true;
        // The address is taken. Its holder is replaced only if it is unverified, has a known
        // creation time (not 0) and is old enough; the deletion and the new insert share one
        // transaction.
        auto existing = tx.providerAccount(folded);
        if (!existing || existing->emailVerified || existing->createdAtMillis == 0 ||
            existing->createdAtMillis > squatCutoff)
            return false;
        tx.deleteProviderAccount(existing->subject);
        return tx.insertProviderAccount(row);
    });
    if (!inserted)
        throw ServiceError(ErrorKind::AlreadyExists,
                           "the e-mail address is already in use by another account");
    // Runs after the account's transaction has returned, so the link refers to an account already
    // stored.
    mailLink(row);
    return row.subject;
}

storage::ProviderAccountRow BuiltInProvider::signedIn(const std::string& email, const std::string& password,
                                                      const std::string& clientId) {
    std::string folded = util::foldEmail(email);
    auto keys = accounts::guessKeys("provider", folded, clientId);
    // Taken before the lookup, so guesses at addresses without an account count as well; a correct
    // password is reported to the same keys below.
    _throttle.take(keys, _clock());
    auto account = _storage.read([&](storage::Transaction& tx) { return tx.providerAccount(folded); });
    // An unknown address, an overlong password and a wrong one get the same error text.
    if (!account || password.size() > maxPasswordBytes || !_hasher.verify(account->passwordHash, password))
        throw ServiceError(ErrorKind::Unauthenticated, "the address or the password is wrong");
    _throttle.succeeded(keys);
    return *account;
}

std::string BuiltInProvider::issueIdToken(const std::string& email, const std::string& password,
                                          const std::string& clientId) {
    storage::ProviderAccountRow account = signedIn(email, password, clientId);
    // The clock gives milliseconds and JWT dates are in seconds: 1,700,000,000,999 becomes
    // 1,700,000,000, and a lifetime of 3600 s puts "exp" at 1,700,003,600.
    std::int64_t iat = _clock() / 1000;
    nlohmann::json claims = {
        {"iss", _config.issuer},
        {"aud", _config.oauthClientId},
        {"sub", account.subject},
        {"email", account.email},
        {"email_verified", account.emailVerified},
        {"name", account.displayName},
        {"iat", iat},
        {"exp", iat + _config.idTokenLifetime.count()},
    };
    auto signer = _keys.current();
    return signJwt(signer.privateKey.get(), signer.keyId, claims);
}

void BuiltInProvider::sendVerificationEmail(const std::string& email, const std::string& password,
                                            const std::string& clientId) {
    storage::ProviderAccountRow account = signedIn(email, password, clientId);
    // Nothing to do, and no mail limit is taken for it.
    if (account.emailVerified)
        return;
    _windows.take(accounts::mailLimits(_config.abuse, account.emailLower, clientId), _clock());
    mailLink(account);
}

void BuiltInProvider::mailLink(const storage::ProviderAccountRow& account) {
    // The plain token goes only into the mail; storage gets its SHA-256, which verifyEmail
    // computes again to find the row.
    std::string token = util::randomToken();
    storage::VerificationRow row{account.subject, account.email,
                                 _clock() + millisOf(_config.verificationLifetime), false};
    // Stored before the mail is sent, so the link can be redeemed as soon as it arrives.
    _storage.write(
        [&](storage::Transaction& tx) { tx.insertProviderVerification(util::sha256Hex(token), row); });
    mail::MailMessage message;
    message.to = account.email;
    message.subject = "Verify the address of your sign-in account";
    message.textBody = fmt::format(
        "Hello {},\n\nfollow this link to verify the address of your sign-in account:\n\n{}{}?token={}\n\n"
        "The link works once and expires in {} hours. If you did not ask for it, ignore this message.\n",
        account.displayName.empty() ? account.email : account.displayName, _config.publicBaseUrl,
        verificationPath, token,
        std::chrono::duration_cast<std::chrono::hours>(_config.verificationLifetime).count());
    _mailer.send(message);
}

std::string BuiltInProvider::verifyEmail(const std::string& linkToken) {
    if (linkToken.empty() || linkToken.size() > 256)
        refuseLink();
    std::string hash = util::sha256Hex(linkToken);
    std::int64_t now = _clock();
    // The checks and both updates share one write transaction; a failed check throws before either
    // update is made.
    return _storage.write([&](storage::Transaction& tx) {
        auto row = tx.providerVerification(hash);
        if (!row)
            refuseLink();
        if (row->used)
            throw ServiceError(ErrorKind::InvalidArgument, "the verification link has already been used");
        // The end is exclusive: at exactly expiresAtMillis the link is already refused.
        if (now >= row->expiresAtMillis)
            throw ServiceError(ErrorKind::InvalidArgument, "the verification link has expired");
        // The address may have passed to a newer account since the mail went out, as when
        // createAccount replaces a stale one. The new account has another subject, so the old link
        // cannot verify it.
        auto account = tx.providerAccount(util::foldEmail(row->email));
        if (!account || account->subject != row->uid)
            refuseLink();
        tx.markProviderVerificationUsed(hash);
        tx.setProviderEmailVerified(account->subject);
        return account->email;
    });
}

// Each batch has its own transaction, which keeps single writes short. With 1200 accounts due, the
// rounds delete 500, 500 and 200, and the short one ends the loop; with exactly 1000, a third
// round finds none and ends it.
void BuiltInProvider::sweep() {
    // Due once the whole lifetime has passed.
    const std::int64_t cutoff = _clock() - millisOf(_config.unverifiedAccountLifetime) + 1;
    std::size_t deleted = 0;
    for (;;) {
        std::size_t batch = _storage.write([&](storage::Transaction& tx) {
            auto subjects = tx.unverifiedProviderAccountsCreatedBefore(cutoff, sweepBatch);
            for (const auto& subject : subjects)
                tx.deleteProviderAccount(subject);
            return subjects.size();
        });
        deleted += batch;
        if (batch < sweepBatch)
            break;
    }
    if (deleted > 0)
        spdlog::info("deleted {} identity provider accounts whose address was never verified", deleted);
}

std::string BuiltInProvider::keyId() {
    // The first published key, the same choice as in publicKeyPem, so the list must not be empty.
    return _keys.published().front().keyId;
}

std::string BuiltInProvider::publicKeyPem() {
    return _keys.published().front().publicKeyPem;
}

nlohmann::json BuiltInProvider::publicKeysJwks() {
    auto keys = nlohmann::json::array();
    // Lists each published key, not just the first, so a verifier can pick the one named by a
    // token's "kid".
    for (const auto& k : _keys.published()) {
        auto [n, e] = rsaModulusAndExponent(k.publicKey.get());
        keys.push_back({{"kty", "RSA"}, {"alg", "RS256"}, {"use", "sig"}, {"kid", k.keyId}, {"n", n}, {"e", e}});
    }
    return {{"keys", keys}};
}

nlohmann::json BuiltInProvider::rotateSigningKey() {
    return _keys.rotate();
}

}  // namespace backend::identity
