/*
 * Creates accounts, signs players in by password or external identity, and runs the mailed links
 * that verify an address or reset a password. Input is checked and abuse limits are charged before
 * costly hashing, and the change itself then runs in one storage transaction. Successful sign-ins
 * end in openSession, whose token authenticateIn later checks. Session and link tokens are stored
 * only as SHA-256 hashes, so a lookup hashes what the caller presents. Failures leave as
 * ServiceError, and sweep removes what has expired.
 */
#include "backend/accounts/Accounts.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <future>
#include <memory>

#include "backend/Service.h"
#include "backend/ServiceError.h"
#include "backend/mail/Mailer.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/storage/Storage.h"
#include "backend/util/Crypto.h"
#include "backend/util/Text.h"
#include "base/Text.h"

namespace backend::accounts {

namespace {

// Counted in UTF-16 code units, as the app counts what the player types.
constexpr std::size_t minPasswordUnits = 6;
// Bounds the work a single request can cause: sign-in and password change compare the size with
// this before they hash.
constexpr std::size_t maxPasswordBytes = 1024;
// Counted in bytes of UTF-8, so a name in a script with three-byte characters holds at most 85 of
// them.
constexpr std::size_t maxDisplayNameBytes = 256;
constexpr std::size_t maxLinkTokenBytes = 256;
// Longer than any token we issue: not worth hashing.
constexpr std::size_t maxSessionTokenBytes = 256;
// Accounts deleted per transaction in sweep, which also takes a batch smaller than this as the
// sign that none are left.
constexpr std::size_t sweepBatch = 500;

// The sign-in screens look for these phrases in the error text.
constexpr const char* noUserRecord = "no user record exists for this e-mail address";
constexpr const char* passwordInvalid = "the password is invalid";

// Refusal given by changePassword to a caller whose address is unproven.
constexpr const char* notVerified =
    "the e-mail address is not verified yet: open the link in the verification mail first";

// Returns the folded form, which serves as the lookup key (emailLower) and in the guess and mail
// limits. Callers that create an account keep the address as typed beside it, for display and for
// sending mail.
std::string checkedEmail(const std::string& email) {
    if (email.empty() || !util::isValidUtf8(email) || !util::isValidEmail(email))
        throw ServiceError(ErrorKind::InvalidArgument, "the e-mail address is badly formatted");
    return util::foldEmail(email);
}

// The configuration holds lifetimes in seconds while the clock and the stored rows use
// milliseconds: 90 s becomes 90000.
std::int64_t millisOf(std::chrono::seconds s) {
    return std::chrono::milliseconds(s).count();
}

}  // namespace

// Throws InvalidArgument unless the password is acceptable for a new hash. Sign-in does not call
// it, so an overlong or malformed password there counts as a wrong one instead.
void checkPassword(const std::string& password) {
    // Comes first so that the length below is counted on valid UTF-8 of bounded size.
    if (password.size() > maxPasswordBytes || !util::isValidUtf8(password))
        throw ServiceError(ErrorKind::InvalidArgument, "the password is too long or not valid text");
    // A character outside the basic plane counts as two units: three emoji make 6 units and pass,
    // while five ASCII letters make 5 and are refused.
    if (base::utf16Length(password) < minPasswordUnits)
        throw ServiceError(ErrorKind::InvalidArgument,
                           fmt::format("the password must have at least {} characters", minPasswordUnits));
}

namespace {

// Characters that change how the text around them is shown rather than showing themselves: C0 and
// C1 controls, line and paragraph separators, and the format characters (bidirectional embeddings,
// overrides, isolates and marks, zero-width characters, invisible operators, the byte-order mark,
// interlinear annotations, tags). A name holding one could show reversed or hidden text to other
// players and to operators.
bool isControlOrFormat(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    // Both ends belong to the range; a single character has from equal to to.
    struct Range {
        char32_t from, to;
    };
    static constexpr Range ranges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const Range& r : ranges)
        if (c >= r.from && c <= r.to)
            return true;
    return false;
}

}  // namespace

// Throws InvalidArgument for a name that must not be shown. An empty name passes, and mailLink
// then greets the user by address.
void checkDisplayName(const std::string& name) {
    if (name.size() > maxDisplayNameBytes || !util::isValidUtf8(name))
        throw ServiceError(ErrorKind::InvalidArgument,
                           fmt::format("the display name is too long (at most {} bytes) or not valid text",
                                       maxDisplayNameBytes));
    // Valid UTF-8 (checked above): each lead byte says how many continuation bytes follow.
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        // The lead byte alone gives the length, and the shifted mask keeps its payload bits: 0x1F
        // for two bytes, 0x0F for three, 0x07 for four. For E2 80 AE the length is 3 and c goes
        // from 0x2 to 0x80 to 0x202E, which lies in 0x2028 to 0x202E and is refused. The read of
        // name[i + k] stays in bounds only because the text was validated first.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
        if (isControlOrFormat(c))
            throw ServiceError(ErrorKind::InvalidArgument,
                               fmt::format("the display name holds an invisible control or formatting "
                                           "character (U+{:04X}); please remove it",
                                           static_cast<std::uint32_t>(c)));
        i += length;
    }
}

// Verification and reset mails both draw on these limits under the same "mail" keys, so they share
// one budget per address and one per client.
std::vector<WindowLimit> mailLimits(const AbuseLimits& limits, const std::string& emailLower,
                                    const std::string& clientId) {
    GuessKeys keys = guessKeys("mail", emailLower, clientId);
    return {{keys.account, limits.mailsPerAddress, "too many mails to this address", "mail"},
            {keys.client, limits.mailsPerClient, "too many mails asked for from this address", "mail"}};
}

// Limits by client alone, hence the empty address: each new account brings another address, so a
// count per address would never add up. The scope keeps the counts of different sign-up routes
// apart.
std::vector<WindowLimit> signUpLimits(const AbuseLimits& limits, const std::string& scope,
                                      const std::string& clientId) {
    return {{guessKeys(scope, "", clientId).client, limits.accountsPerClient,
             "too many new accounts from this address", "signup"}};
}

// Builds a 28-character id. Bytes from 248 up are dropped, so one batch of 32 may yield too few
// characters and the outer loop draws another. Byte 65 gives 65 % 62 = 3, the letter D.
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

// Copies only what may leave the service; the password hash stays in the row.
UserInfo toUserInfo(const storage::UserRow& row) {
    return UserInfo{row.uid, row.email, row.displayName, row.emailVerified};
}

// ServiceParts declares the storage, clock, mailer, hasher and windows before its Accounts member,
// so they are built earlier and destroyed later. Keep that order.
Accounts::Accounts(storage::Storage& storage, mail::Mailer& mailer, const ServiceConfig& config,
                   util::Clock clock, const PasswordHasher& hasher, RateWindows& windows)
    : _storage(storage),
      _mailer(mailer),
      _config(config),
      _clock(std::move(clock)),
      _hasher(hasher),
      _windows(windows),
      _throttle(storage, config.throttle) {}

// Creates the session that every sign-in path ends with. alsoDo, when given, runs first in the
// same transaction, so its changes and the session are committed together. The plain token exists
// only in the returned value and cannot be recovered from storage.
Session Accounts::openSession(const storage::UserRow& user,
                              const std::function<void(storage::Transaction&)>& alsoDo) {
    Session session;
    session.token = util::randomToken();
    session.user = toUserInfo(user);
    std::int64_t now = _clock();
    std::int64_t expires = now + millisOf(_config.sessionLifetime);
    // The API speaks whole seconds, rounded down, so the client never sees a later expiry than the
    // one enforced.
    session.expiresAtUnix = expires / 1000;
    std::string hash = util::sha256Hex(session.token);
    _storage.write([&](storage::Transaction& tx) {
        if (alsoDo)
            alsoDo(tx);
        tx.deleteExpiredSessions(now);
        tx.insertSession(hash, user.uid, expires);
        // Trimmed after the insert so that the new session counts towards the limit. At least one
        // is kept, because a setting of 0 would drop the session just made and a negative one
        // would turn into a huge size.
        tx.trimSessions(user.uid, static_cast<std::size_t>(std::max(1, _config.maxSessionsPerAccount)));
    });
    return session;
}

// Makes an unverified account and signs it in at once. The checks run from cheap to costly: text
// rules, a place at the hasher, the sign-up limit, then the hash, which is computed outside the
// write transaction.
Session Accounts::createAccount(const std::string& email, const std::string& password,
                                const std::string& displayName, const std::string& clientId) {
    storage::UserRow row;
    row.emailLower = checkedEmail(email);
    checkPassword(password);
    checkDisplayName(displayName);
    std::int64_t now = _clock();
    // A busy server refuses before the attempt counts against the address.
    auto place = _hasher.reserve();
    // Counted before the costly hash, so a flood is refused cheaply.
    _windows.take(signUpLimits(_config.abuse, "accounts", clientId), now);
    row.uid = newUid();
    row.email = email;
    row.displayName = displayName;
    row.passwordHash = _hasher.hash(password);
    row.createdAtMillis = now;
    // An unverified account created at or before this moment no longer holds its address. With a
    // lifetime of 1000 ms and now at 5000 the cutoff is 4000: one created at 4000 is replaced, one
    // created at 4001 still blocks.
    const std::int64_t squatCutoff = now - millisOf(_config.unverifiedAccountLifetime);
    const std::string network = util::clientNetwork(clientId);
    bool inserted = _storage.write([&](storage::Transaction& tx) {
        // The insert itself decides whether the address is taken. A separate check beforehand
        // would let two requests for one address both pass.
        bool made = tx.insertUser(row);
        if (!made) {
            // An address nobody proved within the lifetime is free again, even before the sweep.
            auto existing = tx.userByEmail(row.emailLower);
            if (!existing || existing->emailVerified || existing->createdAtMillis > squatCutoff)
                return false;
            // The old row has to go first, since the insert is refused while another account holds
            // the address.
            tx.deleteUser(existing->uid);
            made = tx.insertUser(row);
        }
        // Where it was made, for the review of its payouts.
        if (made && !network.empty())
            tx.records().putOrigin(row.uid, network, now);
        return made;
    });
    if (!inserted)
        throw ServiceError(ErrorKind::AlreadyExists,
                           "the e-mail address is already in use by another account");
    spdlog::info("account {} created", row.uid);
    return openSession(row);
}

// Does not authenticate: the uid must already come from a checked session.
void Accounts::updateProfile(const std::string& uid, const std::string& displayName) {
    checkDisplayName(displayName);
    _storage.write([&](storage::Transaction& tx) { tx.setDisplayName(uid, displayName); });
}

// Sends the plain token, of which storage has only the hash. Callers commit the row before calling
// this, so the link is already valid when the mail arrives.
void Accounts::mailLink(const storage::UserRow& user, const std::string& subject, const std::string& path,
                        const std::string& token, const std::string& purpose, std::chrono::seconds lifetime) {
    std::string link = fmt::format("{}{}?token={}", _config.publicBaseUrl, path, token);
    mail::MailMessage message;
    message.to = user.email;
    message.subject = subject;
    // Whole hours are named as hours and the rest as minutes: 1440 reads "24 hours", 90 reads "90
    // minutes".
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(lifetime).count();
    message.textBody = fmt::format(
        "Hello {},\n\nfollow this link to {}:\n\n{}\n\n"
        "The link works once and expires in {}. If you did not ask for it, ignore this message.\n",
        user.displayName.empty() ? user.email : user.displayName, purpose, link,
        minutes % 60 == 0 ? fmt::format("{} hours", minutes / 60) : fmt::format("{} minutes", minutes));
    _mailer.send(message);
}

void Accounts::sendVerificationEmail(const std::string& uid, const std::string& clientId) {
    auto user = _storage.read([&](storage::Transaction& tx) { return tx.userById(uid); });
    if (!user)
        throw ServiceError(ErrorKind::NotFound, "no user record exists for this account");
    std::int64_t now = _clock();
    // Charged before a token is made, so a refused request leaves no row behind and sends nothing.
    _windows.take(mailLimits(_config.abuse, user->emailLower, clientId), now);
    std::string token = util::randomToken();
    // The address is stored with the link so that verifyEmail can tell whether the account still
    // has the one the mail went to.
    storage::VerificationRow row{user->uid, user->email, now + millisOf(_config.verificationLifetime), false};
    _storage.write([&](storage::Transaction& tx) { tx.insertVerification(util::sha256Hex(token), row); });
    mailLink(*user, "Verify your e-mail address", Service::verificationPath, token,
             "verify your e-mail address", _config.verificationLifetime);
}

// Needs no session: holding the link is the proof. Lookup, checks and marking share one write
// transaction, so of two simultaneous clicks only one succeeds.
UserInfo Accounts::verifyEmail(const std::string& linkToken) {
    if (linkToken.empty() || linkToken.size() > maxLinkTokenBytes)
        throw ServiceError(ErrorKind::InvalidArgument, "the verification link is invalid");
    std::string hash = util::sha256Hex(linkToken);
    std::int64_t now = _clock();
    return _storage.write([&](storage::Transaction& tx) {
        auto row = tx.verification(hash);
        if (!row)
            throw ServiceError(ErrorKind::InvalidArgument, "the verification link is invalid");
        // Tested before the expiry, so an old link that did its work is reported as used rather
        // than expired.
        if (row->used)
            throw ServiceError(ErrorKind::InvalidArgument, "the verification link has already been used");
        if (now >= row->expiresAtMillis)
            throw ServiceError(ErrorKind::InvalidArgument, "the verification link has expired");
        auto user = tx.userById(row->uid);
        // A link proves only the address it was mailed to. Comparing folded forms ignores
        // differences that folding removes.
        if (!user || util::foldEmail(user->email) != util::foldEmail(row->email))
            throw ServiceError(ErrorKind::InvalidArgument, "the verification link is invalid");
        tx.markVerificationUsed(hash);
        tx.setEmailVerified(user->uid, true);
        user->emailVerified = true;
        return toUserInfo(*user);
    });
}

// Counts the attempt as a guess, checks the password, and on success gives the attempt back while
// opening the session. Both failures further down leave the attempt counted.
Session Accounts::signInWithPassword(const std::string& email, const std::string& password,
                                     const std::string& clientId) {
    std::string folded = checkedEmail(email);
    GuessKeys keys = guessKeys("password", folded, clientId);
    // A busy server refuses before the attempt is counted as a guess.
    auto place = _hasher.reserve();
    const std::int64_t now = _clock();
    std::optional<storage::UserRow> user;
    bool right = false;
    // Fills user and right for either branch below. The order of the conditions matters: an
    // overlong password, or an account without one (made by external sign-in), never reaches the
    // hasher.
    auto check = [&] {
        user = _storage.read([&](storage::Transaction& tx) { return tx.userByEmail(folded); });
        right = user && password.size() <= maxPasswordBytes && !user->passwordHash.empty() &&
                _hasher.verify(user->passwordHash, password);
    };
    if (!_storage.writesInBackground()) {
        // Without background writes the count is committed first and the password checked
        // afterwards.
        _throttle.take(keys, now);
        check();
    } else {
        // The attempt is counted while its password is checked, and nothing is answered before the
        // count is committed, so parallel guesses get no further than counted ones in turn. One the
        // limits would refuse is refused first, by a read, before any hash is spent on it.
        _throttle.check(keys, now);
        // Shared because a std::promise cannot be copied, and the callback needs its own hold on
        // it however this function ends.
        auto counted = std::make_shared<std::promise<void>>();
        auto committed = counted->get_future();
        _storage.writeInBackground(_throttle.taking(keys, now), [counted](std::exception_ptr failure) {
            if (failure)
                counted->set_exception(failure);
            else
                counted->set_value();
        });
        try {
            check();
        } catch (...) {
            // The failed check is the answer here, but it still waits until the count is settled.
            // wait, unlike get, does not throw the count's own failure over it.
            committed.wait();
            throw;
        }
        committed.get();  // a refusal of the count, or its failed write, is the answer
    }
    if (!user)
        throw ServiceError(ErrorKind::NotFound, fmt::format("sign-in failed: {}", noUserRecord));
    if (!right)
        throw ServiceError(ErrorKind::Unauthenticated, fmt::format("sign-in failed: {}", passwordInvalid));
    // Only now is the plain password known to be right, so this is the chance to replace a hash
    // made with outdated settings. It is computed before the transaction, which then only stores
    // it.
    std::string rehashed;
    if (_hasher.needsRehash(user->passwordHash))
        rehashed = _hasher.hash(password);
    // The attempt given back, the new hash and the session: one commit.
    return openSession(*user, [&](storage::Transaction& tx) {
        _throttle.succeededIn(tx, keys);
        if (!rehashed.empty())
            tx.setPasswordHash(user->uid, rehashed);
    });
}

// Expects an identity whose token has already been verified. A known issuer and subject lead
// straight to their account; otherwise the address decides whether to join an account, replace an
// unproven one or create a new one. The decision is one write transaction, and the session is
// opened in a second.
Session Accounts::signInExternal(const ExternalIdentity& identity) {
    // Refuses an identity without a usable address, even one that is already linked.
    std::string folded = checkedEmail(identity.email);
    std::string name = identity.name;
    try {
        checkDisplayName(name);
    } catch (const ServiceError&) {
        name.clear();  // an unusable name from the issuer is not worth refusing the sign-in for
    }
    storage::UserRow user = _storage.write([&](storage::Transaction& tx) {
        if (auto uid = tx.uidForIdentity(identity.issuer, identity.subject)) {
            auto row = tx.userById(*uid);
            if (!row)
                throw ServiceError(ErrorKind::Internal, "linked account is missing");
            // The issuer's word counts only for the address it names, so the account becomes
            // verified only if that is still its own address.
            if (!row->emailVerified && identity.emailVerified && row->emailLower == folded) {
                tx.setEmailVerified(row->uid, true);
                row->emailVerified = true;
            }
            return *row;
        }
        if (auto existing = tx.userByEmail(folded)) {
            // Joining an account by its address needs the issuer's word that the address is the
            // holder's, and an account whose address was proven: an unproven one may be a squatter's.
            if (!identity.emailVerified)
                throw ServiceError(ErrorKind::AlreadyExists,
                                   "an account with this e-mail address exists; sign in with its password, "
                                   "or verify the address at the account's provider first");
            // Both sides have proven the address, so the identity is added to the account and its
            // password, if it has one, keeps working.
            if (existing->emailVerified) {
                tx.linkIdentity(identity.issuer, identity.subject, existing->uid);
                return *existing;
            }
            // Nothing is lost: an unverified account could keep no data.
            tx.deleteUser(existing->uid);
        }
        // passwordHash stays empty, which makes password sign-in and changePassword refuse until a
        // reset link sets one.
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

// Authenticates inside the transaction, so a stale token is answered with Unauthenticated and
// deletes nothing. With everywhere set, no session is spared, including the caller's own.
void Accounts::signOut(const std::string& token, bool everywhere) {
    _storage.write([&](storage::Transaction& tx) {
        UserInfo user = authenticateIn(tx, token);
        if (everywhere)
            tx.deleteSessionsOf(user.uid, {});
        else
            tx.deleteSession(util::sha256Hex(token));
    });
}

// Needs a valid session, a verified address and the current password. Other sessions and pending
// reset links end with the old password, while the caller stays signed in.
void Accounts::changePassword(const std::string& token, const std::string& currentPassword,
                              const std::string& newPassword, const std::string& clientId) {
    UserInfo caller = authenticate(token);
    if (!caller.emailVerified)
        throw ServiceError(ErrorKind::PermissionDenied, notVerified);
    // Checked before the attempt is counted, so an unacceptable new password costs no guess.
    checkPassword(newPassword);
    // The same "password" scope as in signInWithPassword, so guesses made through a stolen session
    // and at the sign-in screen add up in one count.
    GuessKeys keys = guessKeys("password", util::foldEmail(caller.email), clientId);
    _throttle.take(keys, _clock());
    auto user = _storage.read([&](storage::Transaction& tx) { return tx.userById(caller.uid); });
    if (!user)
        throw ServiceError(ErrorKind::Unauthenticated, "the session token is invalid or expired");
    if (currentPassword.size() > maxPasswordBytes || user->passwordHash.empty() ||
        !_hasher.verify(user->passwordHash, currentPassword))
        throw ServiceError(ErrorKind::Unauthenticated,
                           "password change failed: the current password is invalid");
    _throttle.succeeded(keys);
    std::string hash = _hasher.hash(newPassword);
    // Names the one session that deleteSessionsOf spares.
    std::string keep = util::sha256Hex(token);
    _storage.write([&](storage::Transaction& tx) {
        authenticateIn(tx, token);  // signed out meanwhile: nothing changes
        tx.setPasswordHash(user->uid, hash);
        tx.deleteSessionsOf(user->uid, keep);
        tx.deletePasswordResetsOf(user->uid);
    });
    spdlog::info("account {} changed its password", user->uid);
}

// An unknown address returns normally, without an error. The limits are charged before the lookup,
// so such requests count as well.
void Accounts::requestPasswordReset(const std::string& email, const std::string& clientId) {
    std::string folded = checkedEmail(email);
    std::int64_t now = _clock();
    _windows.take(mailLimits(_config.abuse, folded, clientId), now);
    auto user = _storage.read([&](storage::Transaction& tx) { return tx.userByEmail(folded); });
    if (!user)
        return;
    std::string token = util::randomToken();
    storage::PasswordResetRow row{user->uid, now + millisOf(_config.passwordResetLifetime), false};
    _storage.write([&](storage::Transaction& tx) { tx.insertPasswordReset(util::sha256Hex(token), row); });
    mailLink(*user, "Set a new password", Service::passwordResetPath, token,
             "set a new password for your account", _config.passwordResetLifetime);
}

namespace {

// Returns the account behind a usable reset link or throws InvalidArgument. It changes nothing, so
// it serves both the page that shows the address and the transaction that sets the password.
storage::UserRow validReset(storage::Transaction& tx, const std::string& hash, std::int64_t now) {
    auto row = tx.passwordReset(hash);
    if (!row)
        throw ServiceError(ErrorKind::InvalidArgument, "the password reset link is invalid");
    if (row->used)
        throw ServiceError(ErrorKind::InvalidArgument, "the password reset link has already been used");
    if (now >= row->expiresAtMillis)
        throw ServiceError(ErrorKind::InvalidArgument, "the password reset link has expired");
    auto user = tx.userById(row->uid);
    if (!user)
        throw ServiceError(ErrorKind::InvalidArgument, "the password reset link is invalid");
    return *user;
}

// Bounds the text before it is hashed for the lookup.
void checkLinkToken(const std::string& token) {
    if (token.empty() || token.size() > maxLinkTokenBytes)
        throw ServiceError(ErrorKind::InvalidArgument, "the password reset link is invalid");
}

}  // namespace

// Leaves the link usable, so a page may ask for the address before the new password is sent.
std::string Accounts::passwordResetAddress(const std::string& linkToken) {
    checkLinkToken(linkToken);
    std::string hash = util::sha256Hex(linkToken);
    std::int64_t now = _clock();
    return _storage.read([&](storage::Transaction& tx) { return validReset(tx, hash, now).email; });
}

// Sets the password by link alone, without the old one, and returns the profile rather than a
// session.
UserInfo Accounts::resetPassword(const std::string& linkToken, const std::string& newPassword) {
    checkLinkToken(linkToken);
    checkPassword(newPassword);
    std::string hash = util::sha256Hex(linkToken);
    // Checked before the costly hash, and again in the transaction that uses the link.
    passwordResetAddress(linkToken);
    std::string passwordHash = _hasher.hash(newPassword);
    // Read after the hash, so a link that ran out meanwhile is refused.
    std::int64_t now = _clock();
    UserInfo user = _storage.write([&](storage::Transaction& tx) {
        storage::UserRow row = validReset(tx, hash, now);
        tx.setPasswordHash(row.uid, passwordHash);
        // Removes the used link along with the others still pending. A second use finds no row and
        // is answered as invalid.
        tx.deletePasswordResetsOf(row.uid);
        // Whoever was signed in under the old password is signed out everywhere.
        tx.deleteSessionsOf(row.uid, {});
        // The link went to the account's address, so using it proves that address as much as a
        // verification link would.
        tx.setEmailVerified(row.uid, true);
        row.emailVerified = true;
        return toUserInfo(row);
    });
    spdlog::info("account {} set a new password through a reset link", user.uid);
    return user;
}

// Gives the state at the time of the read. Work that must not outlive a sign-out calls
// authenticateIn within its own transaction, as changePassword does.
UserInfo Accounts::authenticate(const std::string& token) {
    return _storage.read([&](storage::Transaction& tx) { return authenticateIn(tx, token); });
}

// Hashes once, so one token can be checked in several transactions. An overlong token counts as
// given but has no hash, which authenticateIn reports as invalid rather than missing.
Accounts::SessionToken::SessionToken(const std::string& token) : _given(!token.empty()) {
    if (_given && token.size() <= maxSessionTokenBytes)
        _hash = util::sha256Hex(token);
}

UserInfo Accounts::authenticateIn(storage::Transaction& tx, const std::string& token) const {
    return authenticateIn(tx, SessionToken(token));
}

// Throws Unauthenticated or returns the user. It does not ask for a verified address; callers that
// need one test emailVerified themselves.
UserInfo Accounts::authenticateIn(storage::Transaction& tx, const SessionToken& token) const {
    if (!token.given())
        throw ServiceError(ErrorKind::Unauthenticated, "sign-in required: no session token");
    std::optional<storage::UserRow> user;
    if (!token.hash().empty()) {
        auto found = tx.sessionUser(token.hash());
        // Expired rows stay until a new session or the sweep deletes them, so the expiry is tested
        // here too. A session is over at the very millisecond of its expiry.
        if (found && _clock() < found->first.expiresAtMillis)
            user = std::move(found->second);
    }
    if (!user)
        throw ServiceError(ErrorKind::Unauthenticated, "the session token is invalid or expired");
    return toUserInfo(*user);
}

// Verifies an address without a link, so the caller has to be entitled to vouch for it.
void Accounts::markEmailVerified(const std::string& email) {
    std::string folded = util::foldEmail(email);
    _storage.write([&](storage::Transaction& tx) {
        auto user = tx.userByEmail(folded);
        if (!user)
            throw ServiceError(ErrorKind::NotFound, fmt::format("{}: {}", email, noUserRecord));
        tx.setEmailVerified(user->uid, true);
    });
}

// Deletes overdue unverified accounts in batches, each in its own transaction, so other writes can
// get in between. With 1200 due, the batches are 500, 500 and 200, and the last ends the loop;
// with exactly 1000, a third, empty batch does.
void Accounts::sweep() {
    const std::int64_t now = _clock();
    // Due once the whole lifetime has passed.
    const std::int64_t cutoff = now - millisOf(_config.unverifiedAccountLifetime) + 1;
    std::size_t deleted = 0;
    for (;;) {
        std::size_t batch = _storage.write([&](storage::Transaction& tx) {
            auto uids = tx.unverifiedUsersCreatedBefore(cutoff, sweepBatch);
            for (const auto& uid : uids)
                tx.deleteUser(uid);
            return uids.size();
        });
        deleted += batch;
        if (batch < sweepBatch)
            break;
    }
    _storage.write([&](storage::Transaction& tx) {
        tx.deleteExpiredSessions(now);
        tx.deleteVerificationsExpiredBefore(now);
        tx.deletePasswordResetsExpiredBefore(now);
        // Failures older than the throttle's window no longer count against a sign-in, so their
        // rows can go.
        tx.deleteSignInFailuresBefore(now - millisOf(_config.throttle.window));
        _windows.prune(tx, now);
    });
    if (deleted > 0)
        spdlog::info("deleted {} accounts whose address was never verified", deleted);
}

}  // namespace backend::accounts
