// rewards-ledger-players: P players, each a thread with its own connection, play against one or more
// rewards-server instances for S seconds, earning only through the server: watched ads and wheel
// spins, High-Low bets, powerups, referral codes, hand-overs and collections, cashouts decided on
// the ledger. Every second player is referred by the one before it. At the end the books must hold:
// every balance is the sum of its entries and each entry starts where the previous one ended; every
// granted cashout reserved exactly its coins and has its one "Withdraw" record; every referral share
// received was paid once; no wheel win without its own ad; no High-Low win without its stake.
#include <httplib.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "FunctionCaller.h"
#include "ServerProcess.h"
#include "support/PgCluster.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string engine = "sqlite";
    int instances = 1;
    int players = 256;
    double seconds = 20;
};

using Caller = wiretest::StrictCaller;

// Writes i in base 26 with the lowest digit first, padded to five letters: 0 gives "LAAAAA" and 27
// gives "LBBAAA". Five letters hold 26^5 = 11881376 values, so the at most 1024 players get
// distinct codes.
std::string codeOf(int i) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string code = "L";
    for (int k = 0, n = i; k < 5; ++k, n /= 26)
        code.push_back(letters[n % 26]);
    return code;
}

// Shared by all player threads, hence the atomics. A failure count above zero makes the run fail
// even when the books hold.
struct Tally {
    std::atomic<long> calls{0}, spins{0}, bets{0}, powerups{0}, grants{0}, refusals{0}, failures{0};
};

// The body of one player's thread. Each round earns a spin through an ad and, on some rounds, adds
// a bet, a powerup, a referral collection or a cashout. `wallet` carries the newest answer from
// step to step, so each balance test sees the effect of the step before it.
void play(int i, const std::string& url, const std::string& token, double seconds, Tally& tally) {
    Caller c(url);
    long op = 0;
    // The player's number and a running count make each operation id unique in the run, such as
    // "p3-1" and then "p3-2".
    auto next = [&] { return fmt::format("p{}-{}", i, ++op); };
    auto call = [&](const std::string& fn, json data) {
        ++tally.calls;
        return c.call(fn, std::move(data), token);
    };
    // Odd players name the player before them, so 1 enters the code of 0 and 3 that of 2. run has
    // claimed every code before the first thread starts.
    if (i % 2 == 1)
        call("enterReferralCode", {{"op", next()}, {"code", codeOf(i - 1)}});
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (long round = 0; Clock::now() < end; ++round) {
        try {
            auto served = call("adServe", {{"unit", "Rewarded_Android"}});
            // Longer than the 50 ms of adMinimumViewMs that run puts in the settings.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            auto done = call("adComplete", {{"op", next()}, {"adId", served["adId"]}});
            auto wallet = call("spinWheel", {{"op", next()}, {"token", done["token"]}});
            ++tally.spins;
            // Rounds 2, 5, 8 and so on bet, if the balance covers the stake of 30. The choice
            // alternates between them: 0, 1, 0.
            if (round % 3 == 2 && wallet["balance"].get<long>() >= 30) {
                wallet = call("betHighLow",
                              {{"op", next()}, {"stake", 30}, {"choice", round % 2}, {"multiplier", 2}});
                ++tally.bets;
            }
            if (round % 11 == 10 && wallet["balance"].get<long>() >= 200) {
                wallet = call("buyPowerup", {{"op", next()}, {"multiplier", 1.1}});
                ++tally.powerups;
            }
            // The hand-over comes first, so that the collection after it can find shares, both the
            // player's own rounds and those of others being under way.
            if (round % 5 == 4) {
                call("handOverReferral", {{"op", next()}});
                wallet = call("collectReferrals", {{"op", next()}});
            }
            // First possible in round 22. The 300 is the same figure as the MINIMUM_WITHDRAW that
            // run sets, and the request names the whole balance of the newest wallet.
            if (round % 23 == 22 && wallet["balance"].get<long>() >= 300 &&
                wallet["adsWatched"].get<long>() >= 3) {
                auto reply = call("getsmth", {{"op", next()},
                                              {"coins", wallet["balance"]},
                                              {"email", "pay@wallet.example"},
                                              {"adswatched", wallet["adsWatched"]},
                                              {"extracoins", 0}});
                // A reply without an amount is a refusal, which is a normal outcome and not a
                // failure.
                reply.contains("amount") ? ++tally.grants : ++tally.refusals;
            }
        } catch (const std::exception& e) {
            // The player goes on with the next round. Only the first five failures of the whole
            // run are printed; later ones are just counted.
            if (++tally.failures <= 5)
                std::fprintf(stderr, "player %d: %s\n", i, e.what());
        }
    }
}

// Turns a non-zero exit of the admin command into an exception carrying its output, so a caller
// never parses an error text as JSON.
json adminJson(wiretest::ServerProcess& server, const std::vector<std::string>& args) {
    std::string out;
    if (server.admin(args, &out) != 0)
        throw std::runtime_error("admin command failed: " + out);
    return json::parse(out);
}

// Starts the database and servers, creates the players, lets them play, and audits the ledger
// after the last thread has ended. Returns 0 only if the books hold and no call failed; a set-up
// that cannot be completed throws.
int run(const Options& o) {
    wiretest::TempDir root;
    std::unique_ptr<testsupport::PgCluster> cluster;
    // Password hashing is set very cheap, since every player needs an account first. The waiting
    // time is given in days, so 5.0 / 86400 is five seconds.
    json settings = {
        {"argon2", {{"timeCost", 1}, {"memoryKiB", 1024}}},
        {"cashout", {{"onLedger", true}, {"waitingDays", 5.0 / 86400}}},
        {"economy", {{"environmentId", "ledger-run"}, {"adMinimumViewMs", 50}}},
        {"abuse", {{"accountsPerClient", 100000}, {"mailsPerClient", 100000}}},
        {"quotas", {{"requestsPerSecond", 0}}},
        {"log", {{"level", "warn"}}},
    };
    if (o.engine == "postgresql") {
        cluster = std::make_unique<testsupport::PgCluster>(
            testsupport::PgCluster::Options{{"max_connections=400", "shared_buffers=256MB"}});
        if (!cluster->Available())
            throw std::runtime_error("no PostgreSQL cluster: " + cluster->Problem());
        settings["databaseUrl"] = cluster->CreateDatabase("ledger");
        // With eight instances this makes 8 * 16 = 128 connections, below the cluster's 400.
        settings["connections"] = 16;
    } else {
        // The file lies beside the servers' own directories, because all instances have to open
        // the same one.
        std::filesystem::create_directories(root.path() / "shared");
        settings["databaseUrl"] = "sqlite:" + (root.path() / "shared" / "backend.sqlite3").string();
    }
    std::vector<std::unique_ptr<wiretest::ServerProcess>> servers;
    for (int i = 0; i < o.instances; ++i) {
        auto dir = root.path() / ("server" + std::to_string(i));
        std::filesystem::create_directories(dir);
        servers.push_back(std::make_unique<wiretest::ServerProcess>(dir, settings));
        // The first instance is already started here, and the copy is made before this one starts,
        // so the key is in place when it comes up.
        if (i > 0) {  // one identity key for every instance
            auto key = std::filesystem::path("identity") / "signing-key.pem";
            std::filesystem::create_directories(servers[i]->dataDir() / "identity");
            std::filesystem::copy_file(servers[0]->dataDir() / key, servers[i]->dataDir() / key);
        }
        servers.back()->start();
    }
    adminJson(*servers[0], {"set-remote-value", "ledger-run", "MINIMUM_WITHDRAW", "300"});

    // Accounts, verified by the operators, each claiming its code.
    std::vector<std::string> tokens(static_cast<std::size_t>(o.players));
    std::vector<std::string> emails(static_cast<std::size_t>(o.players));
    for (int i = 0; i < o.players; ++i) {
        emails[i] = fmt::format("ledger{}@play.example", i);
        // The account is made on the instance the player will later play against. Verification
        // goes through the first instance whichever that is, which works because the database is
        // shared.
        Caller c(servers[i % o.instances]->baseUrl());
        tokens[i] = c.post("/v1/accounts", {{"email", emails[i]}, {"password", "secret1"}})["token"];
        adminJson(*servers[0], {"mark-verified", emails[i]});
        c.post("/v1/database/set", {{"path", "Codes/" + codeOf(i) + "/Email"}, {"value", emails[i]}},
               tokens[i]);
    }

    Tally tally;
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    // Each thread gets its own copies of the address and token, but a reference to the tally,
    // which must therefore outlive the joins below.
    for (int i = 0; i < o.players; ++i)
        threads.emplace_back(play, i, servers[i % o.instances]->baseUrl(), tokens[i], o.seconds,
                             std::ref(tally));
    // The books may only be read once no player has a call under way, or entries could still be
    // added during the audit.
    for (auto& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    // The books.
    std::vector<std::string> problems;
    std::map<std::string, long> sharesPaid, sharesReceived;
    // Kept across all players, so that one ad paying two different players is found as well.
    std::set<std::string> adsPaid;
    std::map<std::string, long> reservedByKey;
    long entries = 0;
    for (int i = 0; i < o.players; ++i) {
        auto books = adminJson(*servers[0], {"ledger", emails[i]});
        // Replays the account from zero. Amounts of 50 and then -30 must carry balanceAfter 50 and
        // then 20.
        long running = 0;
        std::set<std::string> stakes;
        for (const auto& e : books["entries"]) {
            ++entries;
            const long amount = e["amount"];
            const std::string kind = e["kind"], ref = e["reference"];
            if (e["balanceAfter"].get<long>() != running + amount)
                problems.push_back(emails[i] + ": an entry does not start from the balance");
            running += amount;
            if (kind == "wheel-win" && (ref.rfind("ad:", 0) != 0 || !adsPaid.insert(ref).second))
                problems.push_back(emails[i] + ": a wheel win without an ad of its own: " + ref);
            if (kind == "highlow-stake")
                stakes.insert(ref);
            // Depends on the order of the entries: the stake must come before the win that refers
            // to it.
            if (kind == "highlow-win" && !stakes.count(ref))
                problems.push_back(emails[i] + ": a High-Low win without its stake");
            if (kind == "referral-share-paid") {
                // The reference is a six-character prefix, the id, a colon and the coins. For
                // "xxxxx:ab:40" the last colon is at 8, so the id is "ab" and 40 is added. Several
                // payments under one id are summed.
                auto colon = ref.rfind(':');
                sharesPaid[ref.substr(6, colon - 6)] += std::stol(ref.substr(colon + 1));
            }
            if (kind == "referral-share-received")
                sharesReceived[ref.substr(6)] += amount;
            // The amount of a reservation is negative, so -300 is kept as 300 to compare with the
            // record's Coins.
            if (kind == "cashout-reserved")
                reservedByKey[ref.substr(9)] += -amount;
        }
        if (books["balance"].get<long>() != running)
            problems.push_back(emails[i] + ": the balance is not the sum of the entries");
    }
    // Checked in this direction only: a share that was paid but not yet collected when time ran
    // out is no problem.
    for (const auto& [id, coins] : sharesReceived) {
        auto it = sharesPaid.find(id);
        if (it == sharesPaid.end() || it->second != coins)
            problems.push_back("a referral share received that was not paid so: " + id);
    }
    auto withdraw = adminJson(*servers[0], {"read", "Withdraw"});
    // Without any cashout the answer may be something other than an object, which counts as no
    // records.
    long records = withdraw.is_object() ? static_cast<long>(withdraw.size()) : 0;
    for (const auto& [key, coins] : reservedByKey) {
        if (!withdraw.is_object() || !withdraw.contains(key) || withdraw[key]["Coins"].get<long>() != coins)
            problems.push_back("a reservation without its Withdraw record of the same coins: " + key);
    }
    auto decisions = adminJson(*servers[0], {"cashouts", "--limit", "100000000"});
    long granted = 0;
    for (const auto& d : decisions)
        granted += d["decision"] == "granted";
    // The loop above shows that each reservation has its record; equal counts also rule out a
    // spare record or a grant without a reservation.
    if (granted != static_cast<long>(reservedByKey.size()) || records != granted)
        problems.push_back(fmt::format("{} grants, {} reservations, {} Withdraw records", granted,
                                       reservedByKey.size(), records));

    std::printf(
        "engine=%s instances=%d players=%d seconds=%.1f calls/s=%.0f spins=%ld bets=%ld powerups=%ld "
        "grants=%ld refusals=%ld failures=%ld entries=%ld shares=%zu books=%s\n",
        o.engine.c_str(), o.instances, o.players, elapsed, tally.calls / elapsed, tally.spins.load(),
        tally.bets.load(), tally.powerups.load(), tally.grants.load(), tally.refusals.load(),
        tally.failures.load(), entries, sharesReceived.size(), problems.empty() ? "hold" : "broken");
    // At most 20 problems are listed, though any one of them breaks the books.
    for (std::size_t k = 0; k < problems.size() && k < 20; ++k)
        std::printf("  %s\n", problems[k].c_str());
    return problems.empty() && tally.failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{"Players earning through the server; the books checked on the ledger"};
    app.add_option("--engine", o.engine, "sqlite or postgresql")
        ->check(CLI::IsMember({"sqlite", "postgresql"}));
    app.add_option("--instances", o.instances, "server instances on one database")->check(CLI::Range(1, 8));
    app.add_option("--players", o.players, "players, one thread each")->check(CLI::Range(1, 1024));
    app.add_option("--seconds", o.seconds, "length of the run")->check(CLI::Range(1.0, 600.0));
    CLI11_PARSE(app, argc, argv);
    // Exit code 2 stands for a run that could not be carried out, apart from the 1 that run
    // returns for broken books or failed calls.
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rewards-ledger-players: %s\n", e.what());
        return 2;
    }
}
