// Settings of the backend service, with the defaults an operator gets when setting nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace backend {

// argon2id cost; the defaults are the current minimum recommendation (19 MiB, 2 passes, 1 lane).
struct Argon2Settings {
    std::uint32_t timeCost = 2;
    std::uint32_t memoryKiB = 19 * 1024;
    std::uint32_t parallelism = 1;
    // Hashes computed at once; the rest wait. Bounds the memory a flood of sign-ups or sign-ins can
    // take to maxConcurrent * memoryKiB. 0 = one per core, at most 8.
    int maxConcurrent = 0;
    // Players' sign-ins and sign-ups that may wait for a hash beyond those computed; more are
    // refused at once (TooManyRequests, a second to wait) before anything is counted for them.
    int maxWaiting = 64;
};

// Password guesses. Counted per (account, client address): after `freeFailures` failures inside
// `window`, each further attempt from that address must wait a delay that doubles from `baseDelay`
// up to `maxDelay`; from `lockoutFailures` on, that address is refused for the account until the
// window has passed since its last failure. The owner at another address is not slowed by it. Two
// ceilings stop guessing spread over many addresses or many accounts: `accountFailures` failures
// of one account from all addresses together, and `clientFailures` failures of one address over
// all accounts. An attempt is counted before its password is checked, in one storage transaction,
// so parallel attempts cannot slip past a limit; a correct password gives its attempt back.
struct ThrottleSettings {
    int freeFailures = 5;
    int lockoutFailures = 20;
    std::chrono::milliseconds baseDelay{1000};
    std::chrono::milliseconds maxDelay{60000};
    std::chrono::seconds window{15 * 60};
    int accountFailures = 100;
    int clientFailures = 100;
};

// Floods: at most `accountsPerClient` new accounts (of the service or of the identity provider)
// per client address, and at most `mailsPerAddress` verification or reset mails to one address and
// `mailsPerClient` asked for by one client address, each per `window`.
struct AbuseLimits {
    int accountsPerClient = 10;
    int mailsPerAddress = 5;
    int mailsPerClient = 20;
    std::chrono::seconds window{3600};
};

// Per account: what it may keep in the tree (bytes of the paths and values it wrote; scalars it
// wrote plus keys it was issued) and how fast it may call (a token bucket of `requestBurst`
// requests, refilled at `requestsPerSecond`). A player writes a few hundred bytes and makes a
// request every few seconds; a script hits these within seconds.
struct QuotaSettings {
    std::size_t maxTreeBytes = 128 * 1024;
    std::size_t maxTreeChildren = 1000;
    double requestsPerSecond = 10.0;
    double requestBurst = 40.0;
};

struct MailSettings {
    enum class Transport { Outbox, Smtp };
    Transport transport = Transport::Outbox;
    std::filesystem::path outboxDir;  // empty = <dataDir>/outbox
    std::string fromAddress = "no-reply@localhost";
    // SMTP relay. Without TLS and a user it is plain SMTP, for a relay on the same host or network.
    enum class SmtpTls { None, StartTls, Implicit };
    std::string smtpHost = "127.0.0.1";
    std::uint16_t smtpPort = 25;
    std::string smtpHeloName = "localhost";
    // StartTls: upgrade with STARTTLS and refuse a relay that cannot; Implicit: TLS from the first
    // byte (port 465). The relay's certificate is checked against the system's authorities, or
    // against `smtpCaFile` when set.
    SmtpTls smtpTls = SmtpTls::None;
    std::filesystem::path smtpCaFile;
    // AUTH when set. The password is read from `smtpPasswordFile`, else from the environment
    // variable `smtpPasswordEnv`, when the mailer is made; it is never logged.
    std::string smtpUser;
    std::filesystem::path smtpPasswordFile;
    std::string smtpPasswordEnv;
};

// The cashout decision of the "getsmth" function. The minimum is the economy environment's
// MINIMUM_WITHDRAW, the value the app shows and checks.
struct CashoutSettings {
    // Decide on the ledger (the server's own figures) and write the "Withdraw" record with the
    // grant. Off: decide on the figures the app claims, checked for plausibility, and let the app
    // write the record; only for an app that still earns on its own, which no longer exists.
    bool onLedger = true;
    double coinsPerEuro = 10000.0;
    double eurosPerBitcoin = 60000.0;
    double waitingDays = 3.0;
};

// The coins the server keeps: where the economy values come from, and how long the one-time
// permissions of the ad network's server half last.
struct EconomySettings {
    // The remote-configuration environment whose values (prices, minimum cashout, bonuses, powerup
    // duration) the server applies: the one the app reads. Empty: the first seeded environment, or
    // the built-in values when none is seeded.
    std::string environmentId;
    std::chrono::milliseconds adMinimumView{5000};     // a served ad completes no sooner
    std::chrono::milliseconds servedLifetime{600000};  // a served ad completes no later
    std::chrono::milliseconds tokenLifetime{600000};   // a completion token spins no later
    std::chrono::milliseconds surveyMinimum{5000};     // a served survey completes no sooner
    // ... nor sooner than this share of the offer's stated length: below what a person who reads each
    // question and taps an answer ever needs (3 s of the 20 s a question is stated to take).
    double surveyMinimumFraction = 0.15;
    // How long an offer of the survey wall stays open for the player it was made to.
    std::chrono::milliseconds surveyOfferLifetime{600000};
    std::optional<std::uint64_t> drawSeed;  // fixed draws (tests and benchmarks only)
};

// What players see of their payouts and what is kept after an account is deleted.
struct PayoutSettings {
    // A payout to a destination other than the player's previous one becomes payable this long
    // after the change (the confirmation mail gives the owner time to object).
    std::chrono::seconds destinationCooldown{24 * 3600};
    // Decisions and ledger entries of paid cashouts stay this long after an account is deleted,
    // anonymised (fraud and tax records).
    int retentionDays = 3650;
    std::string supportContact = "support@localhost";  // named to players whose payout is held

    // A grant with a risk reason waits in review for an operator instead of becoming payable.
    struct Review {
        // More than this many accounts made from one client network (IPv4 /24, IPv6 /64) within
        // `networkWindow` of the account's own creation. Carrier NAT puts many honest players
        // behind one /24, hence a margin; 0 turns the reason off.
        int accountsPerNetwork = 5;
        std::chrono::seconds networkWindow{24 * 3600};
        // Earned at least this share of the most a person playing without pause can earn over the
        // same time; 0 turns the reason off.
        double nearEarningBound = 0.9;
    } review;
};

// The operators' console (its listener is the server program's).
struct ConsoleSettings {
    std::chrono::seconds sessionLifetime{8 * 3600};     // a signed-in operator signs in again after it
    std::chrono::seconds setupLinkLifetime{24 * 3600};  // the one-time link of a new operator
};

// How long the rows a call leaves behind are kept, so that an account's rows stay bounded however
// fast it calls. What must be kept stays: the ledger and the draws behind it, payouts with their
// decisions, accounts, and seeds something was drawn under.
struct RetentionSettings {
    // An operation's first reply, answered again to a retry with the same id (a lost reply); the
    // newest `repliesPerAccount` of each account, none older than `replyWindow`.
    std::chrono::seconds replyWindow{24 * 3600};
    std::size_t repliesPerAccount = 100;
    // Refused cashout decisions, for the operators' list; granted and flagged ones are kept.
    std::chrono::seconds refusedDecisionWindow{7 * 24 * 3600};
    std::size_t refusedDecisionsPerAccount = 20;
    // How often the sweep runs (when the service sweeps by itself at all: maintenanceInterval), and
    // the most rows one of its transactions removes.
    std::chrono::milliseconds sweepInterval{10000};
    std::size_t sweepBatch = 500;
};

// Bounds of the JSON tree.
struct TreeLimits {
    std::size_t maxKeyBytes = 768;
    std::size_t maxDepth = 32;
    std::size_t maxPathBytes = 4096;
    std::size_t maxStringBytes = 64 * 1024;
    std::size_t maxRawJsonBytes = 256 * 1024;
    std::size_t maxLeavesPerWrite = 1000;
    // Cashout records are the server's (written with the grant); a player's write only confirms one.
    bool serverWritesWithdrawRecords = false;
};

// An ID-token issuer the backend trusts, besides (or instead of) its own identity provider.
struct TrustedIssuer {
    std::string issuer;
    std::string publicKeyPem;  // RSA public key, PEM
    std::string keyId;         // optional; when set, a token's "kid" must match
};

struct ServiceConfig {
    std::filesystem::path dataDir = "data";
    std::string databaseUrl;                              // "" = SQLite file <dataDir>/backend.sqlite3
    std::string publicBaseUrl = "http://127.0.0.1:8080";  // verification links point here
    std::string oauthClientId = "104729384756-k3j5h7g9f2d4s6a8q1w3e5r7t9y2u4i6.apps.identity.rewards.test";
    std::string issuer = "http://127.0.0.1:8080/identity";  // the built-in identity provider's issuer

    Argon2Settings argon2;
    ThrottleSettings throttle;
    AbuseLimits abuse;
    QuotaSettings quotas;
    std::chrono::seconds sessionLifetime{7 * 24 * 3600};
    // Older sessions of an account beyond this many are ended when a new one opens.
    int maxSessionsPerAccount = 20;
    std::chrono::seconds verificationLifetime{24 * 3600};
    std::chrono::seconds passwordResetLifetime{3600};
    // An account whose address was never verified is deleted this long after its creation, so an
    // address taken by someone else comes free for its owner.
    std::chrono::seconds unverifiedAccountLifetime{7 * 24 * 3600};
    // How often the service sweeps out expired accounts, links, sessions and counters; 0 = never by
    // itself (runMaintenance() still does it).
    std::chrono::seconds maintenanceInterval{600};
    std::chrono::seconds idTokenLifetime{3600};
    std::chrono::seconds idTokenClockSkew{60};
    // The identity provider's key file: its key is the first signing key, and it seals the signing
    // keys kept in the storage (identity/SigningKeys.h). Every instance of one service needs a copy
    // of the same file. Empty: <dataDir>/identity/signing-key.pem, made at first start.
    std::filesystem::path signingKeyFile;

    MailSettings mail;
    CashoutSettings cashout;
    EconomySettings economy;
    PayoutSettings payouts;
    ConsoleSettings console;
    RetentionSettings retention;
    TreeLimits tree;

    // Empty: trust the built-in identity provider only. Otherwise exactly these issuers; list the
    // built-in one too to keep it: its tokens are then checked against every key it publishes.
    std::vector<TrustedIssuer> trustedIssuers;

    // Remote-configuration environments created with the built-in values at start, if missing.
    std::vector<std::string> seedEnvironments;

    // Number of pooled database connections (readers run in parallel under WAL).
    int connections = 4;

    // The rules' clock in milliseconds since the epoch. Empty (the default): the storage's clock,
    // which wall-clock steps do not bend (storage/StorageClock.h); tests set one to step over expiries.
    std::function<std::int64_t()> nowMillis;
};

}  // namespace backend
