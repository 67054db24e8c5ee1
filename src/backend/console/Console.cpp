/*
 * Runs the operators' console: who may sign in, what each role may do, and a log of what was done.
 * An operator is created with a set-up token, uses it to choose a password and prove the second
 * factor, and then signs in for a session token; storage gets hashes of both tokens, not the
 * tokens. Changes made through adminAs pass an audited wrapper that joins the change and its entry
 * in one write. Set-up and sign-in attempts are counted by the throttle before their password or
 * code is looked at. The remaining methods are reads that gather figures about players, payouts
 * and settings.
 */
#include "backend/console/Console.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/ServiceError.h"
#include "backend/ServiceParts.h"
#include "backend/console/Totp.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/util/Crypto.h"
#include "backend/util/Text.h"

namespace backend::console {

namespace {

using json = nlohmann::json;

constexpr std::size_t minPasswordLength = 12;
constexpr std::size_t maxPasswordBytes = 1024;
constexpr const char* signInFailed = "sign-in failed: the address, password or code is wrong";

// For a 2-character text with one blank on each side, begin is 1 and end is 2, so 2 characters are
// kept. Text that is all blank gives an empty string.
std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Accepts upper-case letters only, so callers pass the text through upper first.
bool isCode(const std::string& text) {
    if (text.size() != 6)
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of other UTF-8 characters stay as
// they are.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string percentEncoded(const std::string& text) {
    std::string out;
    // Read as unsigned char, so a byte above 127 prints as two hex digits and not as a negative
    // number. A space becomes %20 and a colon %3A.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Does what the inner Admin does; every change is recorded with the state before and after, in the
// same write transaction as the change itself (the inner operations' own transactions join it), so
// no change is committed without its entry and no entry without its change.
class AuditedAdmin final : public Admin {
  public:
    // Works on the Admin in ServiceParts and keeps references to it and to the console, so both
    // have to outlive this object. The actor is fixed here and goes into each entry it writes.
    AuditedAdmin(Console& console, ServiceParts& parts, std::string actor)
        : _console(console), _p(parts), _inner(*parts.admin), _actor(std::move(actor)) {}

    void setRemoteValue(const std::string& environmentId, const std::string& key,
                        std::int64_t value) override {
        audited("set-remote-value", [&](storage::Transaction&) {
            // The old values are fetched before the change, since afterwards they could no longer
            // be told. A key that had no value is recorded with null as its state before.
            const auto old = _inner.remoteValues(environmentId);
            auto it = old.find(key);
            _inner.setRemoteValue(environmentId, key, value);
            return Change{"remote:" + environmentId + "/" + key, it == old.end() ? json() : json(it->second),
                          value};
        });
    }
    std::map<std::string, std::int64_t> remoteValues(const std::string& environmentId) override {
        return _inner.remoteValues(environmentId);
    }
    std::vector<CashoutDecision> cashoutDecisions(std::size_t limit) override {
        return _inner.cashoutDecisions(limit);
    }
    void markEmailVerified(const std::string& email) override {
        audited("mark-verified", [&](storage::Transaction& tx) {
            // An unknown address throws here, before the inner call, so neither a change nor an
            // entry is made. The row also holds the old verified flag for the entry.
            const auto user = userOf(tx, email);
            _inner.markEmailVerified(email);
            return Change{"player:" + user.uid, {{"verified", user.emailVerified}}, {{"verified", true}}};
        });
    }
    std::optional<json> read(const std::string& path) override { return _inner.read(path); }
    void setSalt(const std::string& salt) override {
        audited("set-salt", [&](storage::Transaction&) {
            _inner.setSalt(salt);
            // Never the salt itself: the log is read by every operator.
            return Change{"tree:HashValue", json(), {{"salt", "replaced"}}};
        });
    }
    json ledger(const std::string& email) override { return _inner.ledger(email); }
    json adjust(const std::string& email, std::int64_t amount, const std::string& reason) override {
        json entry;
        audited("adjust", [&](storage::Transaction& tx) {
            const std::string target = "player:" + userOf(tx, email).uid;
            entry = _inner.adjust(email, amount, reason);
            // The earlier balance is worked out from the new entry and not read separately: 70
            // after an adjustment of 20 means 50 before.
            const std::int64_t after = entry.value("balanceAfter", std::int64_t{0});
            return Change{target,
                          {{"balance", after - amount}},
                          {{"balance", after},
                           {"amount", amount},
                           {"reason", reason},
                           {"entry", entry.value("id", 0)}}};
        });
        return entry;
    }
    void clearFlag(const std::string& email) override {
        audited("clear-flag", [&](storage::Transaction& tx) {
            const std::string uid = userOf(tx, email).uid;
            // Read ahead of the inner call, which clears the flag; the entry then shows whether
            // there was anything to clear.
            const bool was = tx.wallet(uid).flagged;
            _inner.clearFlag(email);
            return Change{"player:" + uid, {{"flagged", was}}, {{"flagged", false}}};
        });
    }
    json payouts(const std::string& state, std::size_t limit) override {
        return _inner.payouts(state, limit);
    }
    json review(std::size_t limit) override { return _inner.review(limit); }
    json approve(std::int64_t decisionId) override {
        json p;
        audited("approve", [&](storage::Transaction& tx) {
            // The state before has to be read ahead of the inner call, which adds to the payout's
            // history. The state after is taken from the answer, or is empty if the answer has
            // none.
            const json before = stateOf(tx, decisionId);
            p = _inner.approve(decisionId);
            return Change{payoutTarget(decisionId), before, {{"state", p.value("state", "")}}};
        });
        return p;
    }
    json markPaid(std::int64_t decisionId, const std::string& reference) override {
        json p;
        audited("mark-paid", [&](storage::Transaction& tx) {
            const json before = stateOf(tx, decisionId);
            p = _inner.markPaid(decisionId, reference);
            return Change{payoutTarget(decisionId),
                          before,
                          {{"state", p.value("state", "")}, {"reference", reference}}};
        });
        return p;
    }
    json reject(std::int64_t decisionId, const std::string& reasonCode) override {
        json p;
        audited("reject", [&](storage::Transaction& tx) {
            const json before = stateOf(tx, decisionId);
            p = _inner.reject(decisionId, reasonCode);
            // The coins of the payout's answer are recorded as returned, so the entry shows what
            // the rejection gave back.
            return Change{payoutTarget(decisionId),
                          before,
                          {{"state", p.value("state", "")},
                           {"reason", reasonCode},
                           {"coinsReturned", p.value("coins", 0)}}};
        });
        return p;
    }
    json verifyDraws(const std::string& email) override { return _inner.verifyDraws(email); }
    void deleteAccount(const std::string& email) override {
        audited("delete-account", [&](storage::Transaction& tx) {
            // The uid and balance are taken while the account still exists, because the entry
            // needs both after the deletion.
            const std::string uid = userOf(tx, email).uid;
            const std::int64_t balance = tx.wallet(uid).balance;
            _inner.deleteAccount(email);
            return Change{"player:" + uid, {{"balance", balance}}, {{"deleted", true}}};
        });
    }
    json retainedRecords() override { return _inner.retainedRecords(); }
    json heldRows(const std::string& email) override { return _inner.heldRows(email); }
    json rotateSigningKey() override {
        json keys;
        audited("rotate-signing-key", [&](storage::Transaction&) {
            keys = _inner.rotateSigningKey();
            // What the command prints: key ids and times, never a key itself.
            return Change{"identity:signing-key", json(), keys};
        });
        return keys;
    }

  private:
    // What a change's body hands back to audited for the entry. A null before stands for no
    // earlier state, or one that is deliberately not recorded.
    struct Change {
        std::string target;
        json before;
        json after;
    };

    // Runs `body` (the inner operation) and appends its entry in one write transaction; a body
    // that throws, or an entry that cannot be written, leaves neither.
    template <class F>
    void audited(const std::string& action, F&& body) {
        // Kept outside the transaction so that the log line can be written after the commit. If
        // the write throws, the log line is skipped too.
        std::string target;
        _p.storage->write([&](storage::Transaction& tx) {
            // The body runs first because its result is what gets recorded; bodies read their
            // before state themselves, ahead of the inner call.
            Change change = body(tx);
            target = change.target;
            _console.recordIn(tx, _actor, action, change.target, change.before, change.after);
        });
        Console::logged(_actor, action, target);
    }

    // Players are named by uid, which names no one once the account is deleted.
    static storage::UserRow userOf(storage::Transaction& tx, const std::string& email) {
        auto user = tx.userByEmail(util::foldEmail(email));
        if (!user)
            throw ServiceError(ErrorKind::NotFound, "no user record for that address");
        return *user;
    }
    static std::string payoutTarget(std::int64_t id) { return "payout:" + std::to_string(id); }

    static json stateOf(storage::Transaction& tx, std::int64_t decisionId) {
        // The last event is taken as the current state, so this relies on the events coming oldest
        // first. A payout without events gives an empty state.
        auto events = tx.records().payoutEvents(decisionId);
        return {{"state", events.empty() ? "" : events.back().state}};
    }

    Console& _console;
    ServiceParts& _p;
    Admin& _inner;
    std::string _actor;
};

}  // namespace

// createOperator refuses any role this does not accept. A new role has to be added both here and
// in roleMay, which otherwise grants it nothing.
bool isRole(const std::string& role) {
    return role == "reviewer" || role == "support" || role == "admin";
}

// An unknown role gets no right, and a right added without a case of its own falls through to
// false, so admins alone have it until someone decides otherwise.
bool roleMay(const std::string& role, Right right) {
    if (role == "admin")
        return true;
    switch (right) {
        case Right::DecidePayouts:
            return role == "reviewer";
        case Right::AdjustBooks:
            return role == "support";
        case Right::ChangeSettings:
        case Right::ManageOperators:
            return false;
    }
    return false;
}

// The console has a Throttle of its own on the shared storage and settings. Its counts stay apart
// from others through the scopes operator and operator-setup in the keys.
Console::Console(ServiceParts& parts) : _p(parts), _throttle(*parts.storage, parts.config.throttle) {}
Console::~Console() = default;

std::int64_t Console::now() const {
    return _p.clock();
}

// Changes the row in memory only; the caller has to store it. Clearing the password hash makes
// signIn refuse the operator until set-up is completed. The returned token is the one plain copy,
// as the row gets just its hash, so a lost link means a reset.
std::string Console::newSetup(storage::OperatorRow& row) {
    const std::string token = util::randomToken();
    // 20 random bytes are 160 bits, which base32 writes as 32 characters of 5 bits. emailLower has
    // to be filled in already, because the secret is sealed to it.
    row.totpSecret = sealedSecret(row.emailLower, base32Encode(util::randomBytes(20)));
    row.passwordHash.clear();
    row.setupTokenHash = util::sha256Hex(token);
    row.setupExpiresMillis =
        now() +
        std::chrono::duration_cast<std::chrono::milliseconds>(_p.config.console.setupLinkLifetime).count();
    return token;
}

// The second-factor secret is stored sealed under the deployment's key file (as the identity
// provider's private keys are), bound to the operator: a copy of the database alone makes no codes.
std::string Console::sealedSecret(const std::string& emailLower, const std::string& base32) {
    return _p.provider.signingKeys().sealSecret("console totp\n" + emailLower, base32);
}

// Empty when the stored secret cannot be opened. setupOf reports that as an internal error, while
// completeSetup and signIn go on as if the code were wrong, so the log line is what tells the two
// cases apart.
std::optional<std::string> Console::secretOf(const storage::OperatorRow& row) {
    // The context has to be built exactly as in sealedSecret. Changing its text or an operator's
    // emailLower makes the secrets already stored unreadable.
    auto base32 = _p.provider.signingKeys().unsealSecret("console totp\n" + row.emailLower, row.totpSecret);
    if (!base32) {
        spdlog::error(
            "console: the second-factor secret of an operator does not open with this instance's key file");
        return std::nullopt;
    }
    return base32;
}

// Checks the address and role, then stores a row that cannot sign in yet. The returned token goes
// into the set-up link.
std::string Console::createOperator(const std::string& email, const std::string& role,
                                    const std::string& actor) {
    if (!util::isValidEmail(email) || email.size() > 254)
        throw ServiceError(ErrorKind::InvalidArgument,
                           "create-operator: the address is not a valid e-mail address");
    if (!isRole(role))
        throw ServiceError(ErrorKind::InvalidArgument,
                           "create-operator: the role is reviewer, support or admin");
    storage::OperatorRow row;
    row.email = email;
    // Set before newSetup is called, which seals the secret to this folded address.
    row.emailLower = util::foldEmail(email);
    row.role = role;
    row.createdMillis = now();
    const std::string token = newSetup(row);
    _p.storage->write([&](storage::Transaction& tx) {
        // Answers false for an address that is taken. The throw leaves the transaction before the
        // audit entry is added.
        if (!tx.console().insertOperator(row))
            throw ServiceError(ErrorKind::AlreadyExists,
                               "create-operator: that address is an operator's already");
        recordIn(tx, actor, "create-operator", "operator:" + row.emailLower, json(), {{"role", role}});
    });
    logged(actor, "create-operator", "operator:" + row.emailLower);
    return token;
}

// Starts the operator's set-up again: the old password and second factor stop working at once, and
// an earlier set-up link is replaced by the new one. The role and the disabled flag stay as they
// were.
std::string Console::resetOperator(const std::string& email, const std::string& actor) {
    const std::string folded = util::foldEmail(email);
    std::string token;
    _p.storage->write([&](storage::Transaction& tx) {
        auto row = tx.console().operatorByEmail(folded);
        if (!row)
            throw ServiceError(ErrorKind::NotFound, "reset-operator: no operator has that address");
        token = newSetup(*row);
        tx.console().putOperator(*row);
        // Deleted in the same write as the reset, so no session of the old credentials is left
        // once it commits.
        tx.console().deleteOperatorSessionsOf(folded);
        recordIn(tx, actor, "reset-operator", "operator:" + folded, json(), {{"setUp", false}});
    });
    logged(actor, "reset-operator", "operator:" + folded);
    return token;
}

// Keeps the password and the second factor, so enabling the operator again needs no new set-up.
// Sessions ended by disabling do not come back. An entry is written even when the flag already had
// the wanted value.
void Console::setOperatorDisabled(const std::string& email, bool disabled, const std::string& actor) {
    const std::string folded = util::foldEmail(email);
    bool was = false;
    _p.storage->write([&](storage::Transaction& tx) {
        auto row = tx.console().operatorByEmail(folded);
        if (!row)
            throw ServiceError(ErrorKind::NotFound, "no operator has that address");
        was = row->disabled;
        row->disabled = disabled;
        tx.console().putOperator(*row);
        if (disabled)
            tx.console().deleteOperatorSessionsOf(folded);
        recordIn(tx, actor, disabled ? "disable-operator" : "enable-operator", "operator:" + folded,
                 {{"disabled", was}}, {{"disabled", disabled}});
    });
    logged(actor, disabled ? "disable-operator" : "enable-operator", "operator:" + folded);
}

std::vector<storage::OperatorRow> Console::operators() {
    return _p.storage->read([](storage::Transaction& tx) { return tx.console().operators(); });
}

// Shows what the set-up page needs without using up the link, so the page can be loaded again
// until set-up is completed. A link whose expiry equals the current time counts as expired.
SetupView Console::setupOf(const std::string& token) {
    auto row = _p.storage->read(
        [&](storage::Transaction& tx) { return tx.console().operatorBySetupToken(util::sha256Hex(token)); });
    if (!row || row->setupExpiresMillis <= now())
        throw ServiceError(ErrorKind::NotFound, "the set-up link is invalid, used or expired");
    const std::string label = "rewards console:" + row->email;
    const auto secret = secretOf(*row);
    if (!secret)
        throw ServiceError(ErrorKind::Internal,
                           "the operator's secret does not open with this server's key file");
    // The label and issuer are percent-encoded because they contain blanks, a colon and an at
    // sign. The algorithm, digits and period given here have to agree with what totpStepOf checks,
    // or the authenticator shows codes that are refused.
    return {row->email, row->role, *secret,
            fmt::format("otpauth://totp/{}?secret={}&issuer={}&algorithm=SHA1&digits=6&period=30",
                        percentEncoded(label), *secret, percentEncoded("rewards console"))};
}

// Turns a set-up link into a working sign-in. The link and code are checked first, the password is
// hashed, and the link is then looked up again in the write that uses it up.
void Console::completeSetup(const std::string& token, const std::string& password, const std::string& code,
                            const std::string& clientId) {
    const std::string hash = util::sha256Hex(token);
    // The token's hash serves as the account, so guesses at one link are counted together and the
    // token itself does not reach the throttle's table.
    const auto keys = accounts::guessKeys("operator-setup", hash, clientId);
    // Taken before the other checks, so a password that is too short also costs an attempt. Only a
    // completed set-up gives it back.
    _throttle.take(keys, now());
    if (password.size() < minPasswordLength || password.size() > maxPasswordBytes ||
        !util::isValidUtf8(password))
        throw ServiceError(ErrorKind::InvalidArgument,
                           fmt::format("the password is {} characters or more", minPasswordLength));
    auto row =
        _p.storage->read([&](storage::Transaction& tx) { return tx.console().operatorBySetupToken(hash); });
    if (!row || row->setupExpiresMillis <= now())
        throw ServiceError(ErrorKind::NotFound, "the set-up link is invalid, used or expired");
    auto sealed = secretOf(*row);
    auto secret = sealed ? base32Decode(*sealed) : std::nullopt;
    // The clock is in milliseconds and the code check wants seconds. The step is the time period
    // the code matched; it is kept so that the code can be marked as used.
    auto step = secret ? totpStepOf(*secret, trimmed(code), now() / 1000) : std::nullopt;
    if (!step)
        throw ServiceError(ErrorKind::Unauthenticated,
                           "the code is wrong: type the code the authenticator shows for this secret");
    // Hashed before the write begins, because argon2 is slow and may wait for a turn, and other
    // writes should not wait with it.
    const std::string passwordHash = _p.hasher.hash(password);
    _p.storage->write([&](storage::Transaction& tx) {
        // Two requests may both have passed the check above with the same link. The first to
        // commit clears the token's hash, so the second finds no row here.
        auto current = tx.console().operatorBySetupToken(hash);
        if (!current)  // used meanwhile, at this instance or another
            throw ServiceError(ErrorKind::NotFound, "the set-up link is invalid, used or expired");
        current->passwordHash = passwordHash;
        // This uses up the link. It also lets session accept the operator, which it refuses while
        // a set-up is pending.
        current->setupTokenHash.clear();
        current->setupExpiresMillis = 0;
        tx.console().putOperator(*current);
        // The code typed for set-up is spent too, so it cannot be used again to sign in.
        tx.console().useTotpStep(current->emailLower, *step);
        recordIn(tx, "operator:" + current->emailLower, "operator-set-up", "operator:" + current->emailLower,
                 {{"setUp", false}}, {{"setUp", true}});
    });
    _throttle.succeeded(keys);
    logged("operator:" + row->emailLower, "operator-set-up", "operator:" + row->emailLower);
}

// Checks the password, then the code, and opens a session in the write that spends the code. The
// plain session token is returned once, and storage gets its hash.
OperatorSession Console::signIn(const std::string& email, const std::string& password,
                                const std::string& code, const std::string& clientId) {
    // The address is trimmed and folded before the throttle key is made, so variants in case or
    // outer blanks share one count.
    const std::string folded = util::foldEmail(trimmed(email));
    const auto keys = accounts::guessKeys("operator", folded, clientId);
    _throttle.take(keys, now());
    auto row =
        _p.storage->read([&](storage::Transaction& tx) { return tx.console().operatorByEmail(folded); });
    // One message for a wrong address, password or code, for a disabled operator and for a set-up
    // not yet finished, so the text does not say which it was.
    const auto fail = [] { throw ServiceError(ErrorKind::Unauthenticated, signInFailed); };
    // The order matters: the row is tested before it is used, and an empty hash or an oversized
    // password is turned away before the costly verify.
    if (!row || row->disabled || row->passwordHash.empty() || password.size() > maxPasswordBytes ||
        !_p.hasher.verify(row->passwordHash, password))
        fail();
    auto sealed = secretOf(*row);
    auto secret = sealed ? base32Decode(*sealed) : std::nullopt;
    auto step = secret ? totpStepOf(*secret, trimmed(code), now() / 1000) : std::nullopt;
    // After this the step is known to be set, which the write below relies on when it dereferences
    // it.
    if (!step)
        fail();
    OperatorSession session;
    session.token = util::randomToken();
    session.who = {row->email, row->role};
    session.expiresMillis =
        now() +
        std::chrono::duration_cast<std::chrono::milliseconds>(_p.config.console.sessionLifetime).count();
    // Spending the code and opening the session are one transaction, so of two sign-ins with the
    // same code just one gets a session. The other gets false and fails with the usual message,
    // and its attempt stays counted.
    const bool fresh = _p.storage->write([&](storage::Transaction& tx) {
        // A code is good once: one seen at the door cannot be replayed, at any instance.
        if (!tx.console().useTotpStep(folded, *step))
            return false;
        // Expired sessions are cleared at each sign-in; session already refuses them, so this
        // merely keeps the table small.
        tx.console().deleteOperatorSessionsExpiredBefore(now());
        tx.console().insertOperatorSession(util::sha256Hex(session.token), {folded, session.expiresMillis});
        recordIn(tx, session.who.actor(), "sign-in", "operator:" + folded, json(), json());
        return true;
    });
    if (!fresh)
        fail();
    _throttle.succeeded(keys);
    // The plain password is at hand only during a sign-in, so this is where hashes made with older
    // settings are renewed. It runs after the session is stored and is not part of that write.
    if (_p.hasher.needsRehash(row->passwordHash)) {
        row->passwordHash = _p.hasher.hash(password);
        _p.storage->write([&](storage::Transaction& tx) {
            auto current = tx.console().operatorByEmail(folded);
            // The row is read again because it may have changed during the hashing. If the
            // operator was reset meanwhile, a set-up is pending and the old password must not be
            // put back; other fields, such as disabled, keep their newest values.
            if (current && current->setupTokenHash.empty()) {
                current->passwordHash = row->passwordHash;
                tx.console().putOperator(*current);
            }
        });
    }
    logged(session.who.actor(), "sign-in", "operator:" + folded);
    return session;
}

// Looks up the operator on each call and takes the role from the operator's row, so disabling or
// resetting an operator holds from the next request even if a session row were left.
std::optional<Operator> Console::session(const std::string& token) {
    // Tokens over 128 bytes are refused before any hashing or storage access.
    if (token.empty() || token.size() > 128)
        return std::nullopt;
    return _p.storage->read([&](storage::Transaction& tx) -> std::optional<Operator> {
        auto s = tx.console().operatorSession(util::sha256Hex(token));
        if (!s || s->expiresMillis <= now())
            return std::nullopt;
        auto row = tx.console().operatorByEmail(s->emailLower);
        if (!row || row->disabled || !row->setupTokenHash.empty())
            return std::nullopt;
        return Operator{row->email, row->role};
    });
}

// Ends this one session and leaves the operator's others open. Unlike a sign-in, it writes no
// audit entry.
void Console::signOut(const std::string& token) {
    _p.storage->write(
        [&](storage::Transaction& tx) { tx.console().deleteOperatorSession(util::sha256Hex(token)); });
}

// Derived from the session token, so nothing needs storing and the value changes with each
// session. The prefix makes it differ from the plain hash under which the session is stored.
std::string Console::csrfTokenOf(const std::string& sessionToken) {
    return util::sha256Hex("console-csrf\n" + sessionToken);
}

// The returned object refers to this console and its parts and must not outlive them. It does not
// check roles; callers ask roleMay before they use it.
std::unique_ptr<Admin> Console::adminAs(std::string actor) {
    return std::make_unique<AuditedAdmin>(*this, _p, std::move(actor));
}

// Adds the entry to the caller's transaction, so it commits or fails with the change it describes.
// Callers write the log line themselves once the write has returned.
void Console::recordIn(storage::Transaction& tx, const std::string& actor, const std::string& action,
                       const std::string& target, const json& before, const json& after) {
    storage::AuditEntry entry;
    entry.atMillis = now();
    entry.actor = actor;
    entry.action = action;
    entry.target = target;
    // Bytes that are not valid UTF-8, for example in a typed reason, are replaced. By default dump
    // would throw on them, which would undo the change as well.
    entry.beforeJson = before.dump(-1, ' ', false, json::error_handler_t::replace);
    entry.afterJson = after.dump(-1, ' ', false, json::error_handler_t::replace);
    tx.console().appendAudit(entry);
}

// For events that have no write of their own to join: the entry gets its own transaction.
void Console::record(const std::string& actor, const std::string& action, const std::string& target,
                     const json& before, const json& after) {
    _p.storage->write([&](storage::Transaction& tx) { recordIn(tx, actor, action, target, before, after); });
    logged(actor, action, target);
}

// The states before and after are left out of the log line; they are kept in the stored entry
// alone.
void Console::logged(const std::string& actor, const std::string& action, const std::string& target) {
    spdlog::info("audit: {} {} {}", actor, action, target);
}

std::vector<storage::AuditEntry> Console::audit(std::int64_t beforeId, std::size_t limit) {
    return _p.storage->read([&](storage::Transaction& tx) { return tx.console().audit(beforeId, limit); });
}

// Finds a player by address, code or uid and answers the uid and the address, in that order. Blank
// queries and those over 254 bytes find nothing.
std::optional<std::pair<std::string, std::string>> Console::findPlayer(const std::string& rawQuery) {
    const std::string query = trimmed(rawQuery);
    if (query.empty() || query.size() > 254)
        return std::nullopt;
    return _p.storage->read(
        [&](storage::Transaction& tx) -> std::optional<std::pair<std::string, std::string>> {
            std::optional<storage::UserRow> user;
            if (query.find('@') != std::string::npos) {
                user = tx.userByEmail(util::foldEmail(query));
            } else {
                // Six letters or digits could be a code or a uid. The code is tried first, in
                // upper case, so typing abc123 finds the owner of Codes/ABC123.
                if (isCode(upper(query)))
                    if (auto owner = tx.nodeOwner("Codes/" + upper(query)))
                        user = tx.userById(*owner);
                // Reached for other text and for a code that led to no user. The uid is looked up
                // as typed, since changing its case would name another one.
                if (!user)
                    user = tx.userById(query);
            }
            if (!user)
                return std::nullopt;
            return std::pair{user->uid, user->email};
        });
}

// Gathers the user row, the code and the wallet for one player. The first read also makes sure the
// uid exists, so the later ones are not made for an unknown one.
json Console::playerSummary(const std::string& uid) {
    const auto user = _p.storage->read([&](storage::Transaction& tx) { return tx.userById(uid); });
    if (!user)
        throw ServiceError(ErrorKind::NotFound, "no user record with that uid");
    const auto paths =
        _p.storage->read([&](storage::Transaction& tx) { return tx.records().ownedPaths(uid); });
    std::string code;
    // The code is the name of an owned path under Codes, cut after the 6 characters of the prefix:
    // Codes/ABC123 gives ABC123. It stays empty if there is none, and the last one wins if there
    // are several.
    for (const auto& path : paths)
        if (path.rfind("Codes/", 0) == 0)
            code = path.substr(6);
    return {{"uid", user->uid},
            {"email", user->email},
            {"displayName", user->displayName},
            {"verified", user->emailVerified},
            {"createdAt", user->createdAtMillis},
            {"code", code},
            {"wallet", economy::Economy::walletJson(_p.economy.wallet(uid), now())}};
}

json Console::ledgerPage(const std::string& uid, std::int64_t before, std::size_t limit) {
    // One row more than asked for is fetched to learn whether another page follows. With a limit
    // of 50 and 51 rows back, 50 are shown and next is the id of the 50th; with 50 or fewer, next
    // stays null.
    auto rows = _p.storage->read(
        [&](storage::Transaction& tx) { return tx.records().entriesBefore(uid, before, limit + 1); });
    json entries = json::array();
    json next;
    for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
        const auto& e = rows[i];
        entries.push_back({{"id", e.id},
                           {"at", e.atMillis},
                           {"kind", e.kind},
                           {"amount", e.amount},
                           {"multiplier", static_cast<double>(e.multiplierMilli) / 1000.0},
                           {"balanceAfter", e.balanceAfter}});
    }
    // The limit has to be 1 or more, since the cursor is read from the last row shown.
    if (rows.size() > limit)
        next = rows[limit - 1].id;
    return {{"entries", entries}, {"next", next}};
}

// Gives one object per kind of entry, with how many there are and the coins they add up to. A
// player without entries gets an empty object, not null.
json Console::ledgerSummary(const std::string& uid) {
    auto kinds = _p.storage->read([&](storage::Transaction& tx) { return tx.console().ledgerByKind(uid); });
    json out = json::object();
    for (const auto& [kind, figures] : kinds)
        out[kind] = {{"entries", figures.first}, {"coins", figures.second}};
    return out;
}

// The draws are recomputed as they are listed, through the same verify that the admin command runs
// without a limit.
json Console::newestDraws(const std::string& uid, std::size_t limit) {
    return _p.economy.draws().verify(uid, limit);
}

json Console::openPayouts(std::size_t limit) {
    return _p.payouts.open(limit);
}

json Console::payoutsOf(const std::string& uid) {
    return _p.payouts.listOf(uid);
}

std::vector<std::pair<std::string, std::string>> Console::sharingDestination(const std::string& address,
                                                                             const std::string& exceptUid) {
    return _p.storage->read([&](storage::Transaction& tx) {
        std::vector<std::pair<std::string, std::string>> out;
        // At most 20 other accounts are asked for, so a widely shared destination does not make
        // the answer grow without bound. An account whose user row is gone is left out.
        for (const auto& uid : tx.records().otherAccountsOf(util::foldEmail(address), exceptUid, 20))
            if (auto user = tx.userById(uid))
                out.emplace_back(uid, user->email);
        return out;
    });
}

// Gives an empty string for an unknown or deleted uid, where playerSummary throws, so lists that
// still name such a player can be shown.
std::string Console::emailOf(const std::string& uid) {
    auto user = _p.storage->read([&](storage::Transaction& tx) { return tx.userById(uid); });
    return user ? user->email : std::string();
}

// Puts the stored values of each environment next to those the economy is applying now, so a
// difference between the two can be seen.
json Console::remoteOverview() {
    std::string economyEnv = _p.config.economy.environmentId;
    // Without an environment set for the economy, the first seeded one is shown as its
    // environment; with neither, the name stays empty.
    if (economyEnv.empty() && !_p.config.seedEnvironments.empty())
        economyEnv = _p.config.seedEnvironments.front();
    auto names = _p.storage->read([](storage::Transaction& tx) { return tx.console().remoteEnvironments(); });
    // An environment without stored values is not among the names from storage. The economy's own
    // is added so that it is listed all the same, and the search keeps it from appearing twice.
    if (!economyEnv.empty() && std::find(names.begin(), names.end(), economyEnv) == names.end())
        names.push_back(economyEnv);
    json environments = json::object();
    for (const auto& name : names)
        environments[name] = _p.remoteConfig.fetch(name);
    return {
        {"economyEnvironment", economyEnv}, {"applied", _p.economy.values()}, {"environments", environments}};
}

std::map<std::string, std::int64_t> Console::lastHourDecisions() {
    // The clock counts milliseconds, so an hour is 3,600,000. The window slides with the current
    // time and does not start on the full hour.
    const std::int64_t since = now() - 3600 * 1000;
    return _p.storage->read(
        [&](storage::Transaction& tx) { return tx.console().decisionCountsSince(since); });
}

}  // namespace backend::console
