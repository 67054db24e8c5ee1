#include "backend/accounts/Accounts.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/Service.h"
#include "backend/ServiceError.h"
#include "backend/mail/Mailer.h"
#include "backend/storage/Storage.h"
#include "backend/util/Crypto.h"
#include "backend/util/Text.h"

namespace backend::accounts {

namespace {

constexpr std::size_t minPasswordChars = 6;
constexpr std::size_t maxPasswordBytes = 1024;
constexpr std::size_t maxDisplayNameBytes = 256;
constexpr std::size_t maxClientIdBytes = 256;

// The sign-in screens look for these phrases in the error text.
constexpr const char* noUserRecord = "no user record exists for this e-mail address";
constexpr const char* passwordInvalid = "the password is invalid";

std::size_t codePoints(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string checkedEmail(const std::string& email) {
    if (email.empty() || !util::isValidUtf8(email) || !util::isValidEmail(email))
        throw ServiceError(ErrorKind::InvalidArgument, "the e-mail address is badly formatted");
    return util::foldEmail(email);
}

void checkPassword(const std::string& password) {
    if (password.size() > maxPasswordBytes || !util::isValidUtf8(password))
        throw ServiceError(ErrorKind::InvalidArgument, "the password is too long or not valid text");
    if (codePoints(password) < minPasswordChars)
        throw ServiceError(ErrorKind::InvalidArgument,
                           fmt::format("the password must have at least {} characters", minPasswordChars));
}

void checkDisplayName(const std::string& name) {
    if (name.size() > maxDisplayNameBytes || !util::isValidUtf8(name))
        throw ServiceError(ErrorKind::InvalidArgument, "the display name is too long or not valid text");
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            throw ServiceError(ErrorKind::InvalidArgument, "the display name holds control characters");
    }
}

std::string clientKey(const std::string& clientId) {
    return "client:" + (clientId.size() > maxClientIdBytes ? util::sha256Hex(clientId) : clientId);
}

}  // namespace

std::string newUid() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string uid;
    while (uid.size() < 28) {
        for (unsigned char c : util::randomBytes(32)) {
            if (c < 248 && uid.size() < 28)  // 248 = 4 * 62: no bias
                uid.push_back(alphabet[c % 62]);
        }
    }
    return uid;
}

UserInfo toUserInfo(const storage::UserRow& row) {
    return UserInfo{row.uid, row.email, row.displayName, row.emailVerified};
}

Accounts::Accounts(storage::Storage& storage, mail::Mailer& mailer, const ServiceConfig& config,
                   util::Clock clock)
    : _storage(storage),
      _mailer(mailer),
      _config(config),
      _clock(std::move(clock)),
      _hasher(config.argon2),
      _throttle(storage, config.throttle) {}

Session Accounts::openSession(const storage::UserRow& user) {
    Session session;
    session.token = util::randomToken();
    session.user = toUserInfo(user);
    std::int64_t now = _clock();
    std::int64_t expires = now + std::chrono::milliseconds(_config.sessionLifetime).count();
    session.expiresAtUnix = expires / 1000;
    std::string hash = util::sha256Hex(session.token);
    _storage.write([&](storage::Transaction& tx) {
        tx.deleteExpiredSessions(now);
        tx.insertSession(hash, user.uid, expires);
    });
    return session;
}

Session Accounts::createAccount(const std::string& email, const std::string& password,
                                const std::string& clientId) {
    (void)clientId;
    storage::UserRow row;
    row.emailLower = checkedEmail(email);
    checkPassword(password);
    row.uid = newUid();
    row.email = email;
    row.passwordHash = _hasher.hash(password);
    row.createdAtMillis = _clock();
    bool inserted = _storage.write([&](storage::Transaction& tx) { return tx.insertUser(row); });
    if (!inserted)
        throw ServiceError(ErrorKind::AlreadyExists,
                           "the e-mail address is already in use by another account");
    spdlog::info("account {} created", row.uid);
    return openSession(row);
}

void Accounts::updateProfile(const std::string& uid, const std::string& displayName) {
    checkDisplayName(displayName);
    _storage.write([&](storage::Transaction& tx) { tx.setDisplayName(uid, displayName); });
}

void Accounts::sendVerificationEmail(const std::string& uid) {
    auto user = _storage.read([&](storage::Transaction& tx) { return tx.userById(uid); });
    if (!user)
        throw ServiceError(ErrorKind::NotFound, "no user record exists for this account");
    std::string token = util::randomToken();
    storage::VerificationRow row{user->uid, user->email,
                                 _clock() + std::chrono::milliseconds(_config.verificationLifetime).count(),
                                 false};
    _storage.write([&](storage::Transaction& tx) { tx.insertVerification(util::sha256Hex(token), row); });
    std::string link = fmt::format("{}{}?token={}", _config.publicBaseUrl, Service::verificationPath, token);
    mail::MailMessage message;
    message.to = user->email;
    message.subject = "Verify your e-mail address";
    message.textBody = fmt::format(
        "Hello {},\n\nfollow this link to verify your e-mail address:\n\n{}\n\n"
        "The link works once and expires in {} hours. If you did not ask for it, ignore this message.\n",
        user->displayName.empty() ? user->email : user->displayName, link,
        std::chrono::duration_cast<std::chrono::hours>(_config.verificationLifetime).count());
    _mailer.send(message);
}

UserInfo Accounts::verifyEmail(const std::string& linkToken) {
    if (linkToken.empty() || linkToken.size() > 256)
        throw ServiceError(ErrorKind::InvalidArgument, "the verification link is invalid");
    std::string hash = util::sha256Hex(linkToken);
    std::int64_t now = _clock();
    return _storage.write([&](storage::Transaction& tx) {
        auto row = tx.verification(hash);
        if (!row)
            throw ServiceError(ErrorKind::InvalidArgument, "the verification link is invalid");
        if (row->used)
            throw ServiceError(ErrorKind::InvalidArgument, "the verification link has already been used");
        if (now >= row->expiresAtMillis)
            throw ServiceError(ErrorKind::InvalidArgument, "the verification link has expired");
        auto user = tx.userById(row->uid);
        if (!user || util::foldEmail(user->email) != util::foldEmail(row->email))
            throw ServiceError(ErrorKind::InvalidArgument, "the verification link is invalid");
        tx.markVerificationUsed(hash);
        tx.setEmailVerified(user->uid, true);
        user->emailVerified = true;
        return toUserInfo(*user);
    });
}

Session Accounts::signInWithPassword(const std::string& email, const std::string& password,
                                     const std::string& clientId) {
    std::string folded = checkedEmail(email);
    std::string addressKey = "email:" + folded;
    std::string client = clientKey(clientId);
    std::int64_t now = _clock();
    _throttle.check(addressKey, now);
    _throttle.check(client, now);

    auto user = _storage.read([&](storage::Transaction& tx) { return tx.userByEmail(folded); });
    if (!user) {
        _throttle.recordFailure(addressKey, now);
        _throttle.recordFailure(client, now);
        throw ServiceError(ErrorKind::NotFound, fmt::format("sign-in failed: {}", noUserRecord));
    }
    if (password.size() > maxPasswordBytes || user->passwordHash.empty() ||
        !_hasher.verify(user->passwordHash, password)) {
        _throttle.recordFailure(addressKey, now);
        _throttle.recordFailure(client, now);
        throw ServiceError(ErrorKind::Unauthenticated, fmt::format("sign-in failed: {}", passwordInvalid));
    }
    _throttle.recordSuccess(addressKey);
    if (_hasher.needsRehash(user->passwordHash)) {
        std::string rehashed = _hasher.hash(password);
        _storage.write([&](storage::Transaction& tx) { tx.setPasswordHash(user->uid, rehashed); });
    }
    return openSession(*user);
}

Session Accounts::signInExternal(const ExternalIdentity& identity) {
    std::string folded = checkedEmail(identity.email);
    std::string name = identity.name;
    try {
        checkDisplayName(name);
    } catch (const ServiceError&) {
        name.clear();  // an unusable name from the issuer is not worth refusing the sign-in for
    }
    storage::UserRow user = _storage.write([&](storage::Transaction& tx) {
        if (auto uid = tx.uidForIdentity(identity.issuer, identity.subject)) {
            if (auto row = tx.userById(*uid))
                return *row;
            throw ServiceError(ErrorKind::Internal, "linked account is missing");
        }
        if (auto existing = tx.userByEmail(folded)) {
            // Taking over an account by address needs the issuer's word that the address is the holder's.
            if (!identity.emailVerified)
                throw ServiceError(ErrorKind::AlreadyExists,
                                   "an account with this e-mail address exists; sign in with its password");
            tx.linkIdentity(identity.issuer, identity.subject, existing->uid);
            if (!existing->emailVerified) {
                tx.setEmailVerified(existing->uid, true);
                existing->emailVerified = true;
            }
            return *existing;
        }
        storage::UserRow row;
        row.uid = newUid();
        row.email = identity.email;
        row.emailLower = folded;
        row.displayName = name;
        row.emailVerified = identity.emailVerified;
        row.createdAtMillis = _clock();
        if (!tx.insertUser(row))
            throw ServiceError(ErrorKind::Internal, "account creation raced");
        tx.linkIdentity(identity.issuer, identity.subject, row.uid);
        spdlog::info("account {} created by ID-token sign-in", row.uid);
        return row;
    });
    return openSession(user);
}

UserInfo Accounts::authenticate(const std::string& token) {
    return _storage.read([&](storage::Transaction& tx) { return authenticateIn(tx, token); });
}

UserInfo Accounts::authenticateIn(storage::Transaction& tx, const std::string& token) const {
    if (token.empty())
        throw ServiceError(ErrorKind::Unauthenticated, "sign-in required: no session token");
    std::optional<storage::UserRow> user;
    if (token.size() <= 256) {
        auto session = tx.session(util::sha256Hex(token));
        if (session && _clock() < session->expiresAtMillis)
            user = tx.userById(session->uid);
    }
    if (!user)
        throw ServiceError(ErrorKind::Unauthenticated, "the session token is invalid or expired");
    return toUserInfo(*user);
}

void Accounts::markEmailVerified(const std::string& email) {
    std::string folded = util::foldEmail(email);
    _storage.write([&](storage::Transaction& tx) {
        auto user = tx.userByEmail(folded);
        if (!user)
            throw ServiceError(ErrorKind::NotFound, fmt::format("{}: {}", email, noUserRecord));
        tx.setEmailVerified(user->uid, true);
    });
}

}  // namespace backend::accounts
