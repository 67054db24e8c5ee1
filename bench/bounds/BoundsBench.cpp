// rewards-bounds: what one player's data costs, and what a steady load leaves in the database.
//
//   rewards-bounds erasure [--sizes 1000,10000,100000] [--targets 15]
//     Other players' data grows (each other player: an account, a code node with two values, a
//     referral value written under another code, ten ledger entries); at each size, fresh players
//     with data of their own export it and then delete their accounts over HTTP against a real
//     rewards-server. Prints the median and slowest export and deletion per size: flat when both
//     read only the player's own rows.
//
//   rewards-bounds steady [--players 32] [--seconds 300] [--sample 30] [--no-sweep]
//     P players play without pause against one SQLite rewards-server (ads and spins, bets,
//     powerups, referral hand-overs and collections, cashouts, seed rotations) for S seconds; every
//     sample prints the database's and its write-ahead log's size and the rows of the tables that
//     grow, and the end the bytes the database grew per call. --no-sweep runs without the sweep
//     (as the server was before it), for comparison.
#include <httplib.h>
#include <sqlite3.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "FunctionCaller.h"
#include "ServerProcess.h"
#include "backend/Service.h"
#include "backend/admin/Admin.h"
#include "backend/storage/Storage.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

using Caller = wiretest::StrictCaller;

// Builds a six-character code from the prefix and the number's base-26 digits, lowest digit first,
// padded with A: codeOf("Q", 27) gives B for 27 % 26 = 1, B for the remaining 1, then A three
// times, so "QBBAAA". With a one-letter prefix the codes repeat after 26^5 numbers. The number
// must not be negative, because it indexes the letters; callers that pass i - 1 check i first.
// Each kind of player has its own prefix (Q, T or S), so the kinds cannot collide.
std::string codeOf(const char* prefix, long i) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string code = prefix;
    for (long n = i; code.size() < 6; n /= 26)
        code.push_back(letters[n % 26]);
    return code;
}

double millisSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The base that each run copies and then adjusts. The cashout wait of 5.0 / 86400 days is five
// seconds, so cashouts can recur within a short run. The 50 ms minimum ad view is tied to the 60
// ms sleep in play(), and the environment id to the one steady() names when it sets the remote
// value.
const json serverSettings = {
    {"argon2", {{"timeCost", 1}, {"memoryKiB", 1024}}},
    {"cashout", {{"onLedger", true}, {"waitingDays", 5.0 / 86400}}},
    {"economy", {{"environmentId", "bounds-run"}, {"adMinimumViewMs", 50}}},
    {"abuse", {{"accountsPerClient", 1000000}, {"mailsPerClient", 1000000}}},
    {"quotas", {{"requestsPerSecond", 0}}},
    {"log", {{"level", "warn"}}},
};

// --- erasure ---------------------------------------------------------------------------------

// Other players straight into storage (an account, a code node, a referral value under the
// previous player's code, ten ledger entries): far quicker than signing each one up.
void addOthers(const std::filesystem::path& dbFile, long from, long to) {
    // Opens the file directly, so erasure() calls this only while its server is stopped. In the
    // first round it runs before the server has been started at all.
    auto storage = backend::storage::openSqliteStorage(dbFile.string(), 1);
    // Each write adds at most 1000 players, which keeps a single transaction bounded. Going from
    // 1000 to 10000 players takes nine writes, and the std::min below cuts the last batch short
    // when the range is not a multiple of 1000.
    for (long start = from; start < to; start += 1000) {
        storage->write([&](backend::storage::Transaction& tx) {
            for (long i = start; i < std::min(to, start + 1000); ++i) {
                backend::storage::UserRow u;
                u.uid = fmt::format("other{:08}", i);
                u.email = fmt::format("other{}@bulk.example", i);
                u.emailLower = u.email;
                u.emailVerified = true;
                u.createdAtMillis = 1;
                tx.insertUser(u);
                const std::string code = codeOf("Q", i);
                tx.setNodeOwner("Codes/" + code, u.uid);
                tx.putLeaf("Codes/" + code + "/Email", json(u.email).dump(), u.uid);
                tx.putLeaf("Codes/" + code + "/LastLogin", json("01/01/2027 00:00:00").dump(), u.uid);
                // Player 0 has no predecessor. Player 27 writes 5 at Codes/QABAAA/QBBAAA: the row
                // lies under player 26's code but is authored by player 27, so an author's rows
                // are not all found under its own code.
                if (i > 0)
                    tx.putLeaf("Codes/" + codeOf("Q", i - 1) + "/" + code, "5", u.uid);
                tx.wallet(u.uid);
                for (int k = 0; k < 10; ++k) {
                    backend::storage::LedgerEntry e;
                    e.uid = u.uid;
                    e.atMillis = 1;
                    e.kind = "operator-adjustment";
                    e.amount = 10;
                    e.reference = "operator:bulk";
                    tx.appendEntry(e);
                }
            }
        });
    }
}

// Players of the run's own, made through the service in this process while the server is down:
// each with a code node, referral values it wrote under others' codes, spins and a cashout.
std::vector<std::string> addTargets(const std::filesystem::path& dataDir, int round, int count) {
    // These settings belong to the in-process service and are separate from serverSettings. The
    // zero ad view lets the loop below complete an ad right after it is served, and the zero
    // maintenance interval is the value steady() uses to run without the sweep.
    backend::ServiceConfig config;
    config.dataDir = dataDir;
    config.argon2 = {1, 1024, 1};
    config.maintenanceInterval = std::chrono::seconds(0);
    config.quotas.requestsPerSecond = 0;
    config.economy.adMinimumView = std::chrono::milliseconds(0);
    config.abuse.accountsPerClient = 1'000'000;
    auto service = std::make_unique<backend::Service>(config);
    std::vector<std::string> emails;
    std::vector<std::pair<std::string, std::string>> written;  // (uid, code) of each target
    for (int t = 0; t < count; ++t) {
        const std::string email = fmt::format("target{}-{}@bounds.example", round, t);
        auto s = service->createAccount(email, "secret1", "bench");
        service->admin().markEmailVerified(email);
        // Numbers are spaced by 1000 per round, and main() caps the targets at 200, so target 3 of
        // round 2 gets number 2003 and no two rounds share a code.
        const std::string code = codeOf("T", round * 1000 + t);
        service->set(s.token, "Codes/" + code + "/Email", email);
        service->set(s.token, "Codes/" + code + "/LastLogin", "01/01/2027 00:00:00");
        // The ad id from adServe goes into adComplete, and the token that returns pays for one
        // spin. The count of 20 is tied to the ledger check in erasure(): change both together.
        for (int k = 0; k < 20; ++k) {
            auto served = service->callFunction(s.token, "adServe", {{"unit", "Rewarded_Android"}});
            auto done = service->callFunction(s.token, "adComplete",
                                              {{"op", fmt::format("a{}", k)}, {"adId", served["adId"]}});
            service->callFunction(s.token, "spinWheel",
                                  {{"op", fmt::format("s{}", k)}, {"token", done["token"]}});
        }
        emails.push_back(email);
        written.emplace_back(s.user.uid, code);
    }
    // Referral values the targets wrote under other codes, as older apps did (no call writes them
    // any more): straight into storage, authored by the target.
    service.reset();
    // The service was destroyed just before, so its own hold on the database has ended when this
    // second handle opens the same file.
    auto storage = backend::storage::openSqliteStorage((dataDir / "backend.sqlite3").string(), 1);
    storage->write([&](backend::storage::Transaction& tx) {
        // Each target writes under five consecutive Q codes: target 3 uses numbers 15 to 19. Later
        // rounds reuse those Q codes, but the last part of the path is the target's own code, so
        // no earlier value is overwritten.
        for (std::size_t t = 0; t < written.size(); ++t)
            for (int k = 0; k < 5; ++k)
                tx.putLeaf("Codes/" + codeOf("Q", static_cast<long>(t * 5 + k)) + "/" + written[t].second,
                           "7", written[t].first);
    });
    return emails;
}

// Runs one step per size: fill the database offline, start the server, time each target, stop the
// server. The sizes must be in ascending order, because the database is kept between steps and
// each step adds only the players numbered from the previous size up to the new one.
int erasure(const std::vector<long>& sizes, int targets) {
    wiretest::TempDir root;
    json settings = serverSettings;
    wiretest::ServerProcess server(root.path(), settings);
    const auto dataDir = server.dataDir();
    // The bulk rows are written before the server's first start, so the directory has to be made
    // here.
    std::filesystem::create_directories(dataDir);
    const auto dbFile = dataDir / "backend.sqlite3";
    std::printf("%10s %14s %14s %14s %14s %10s\n", "others", "export p50 ms", "export max ms",
                "delete p50 ms", "delete max ms", "db MiB");
    long have = 0;
    int round = 0;
    for (long size : sizes) {
        addOthers(dbFile, have, size);
        have = size;
        // The previous step deleted its targets' accounts, so each step makes new ones; the round
        // number keeps their addresses and codes distinct.
        const auto emails = addTargets(dataDir, round++, targets);
        server.start();
        Caller caller(server.baseUrl());
        std::vector<double> exports, deletions;
        for (const auto& email : emails) {
            const std::string token =
                caller.post("/v1/sessions/password", {{"email", email}, {"password", "secret1"}})["token"];
            // The clock starts after the sign-in, so the cost of hashing the password is in
            // neither figure.
            auto t = Clock::now();
            json exported = caller.call("exportData", json::object(), token);
            exports.push_back(millisSince(t));
            // The target's 20 spins must be the whole ledger it gets back. Each bulk player has
            // ten entries, so another player's rows leaking in would change the count. The check
            // comes after the time is recorded and does not add to it.
            if (exported["ledger"].size() != 20)
                throw std::runtime_error("export: the ledger is not the player's own");
            t = Clock::now();
            caller.call("deleteAccount", {{"confirm", true}}, token);
            deletions.push_back(millisSince(t));
        }
        // The server must be down before the next step opens the file directly, and before the
        // file's size is read for this row.
        server.stop();
        std::sort(exports.begin(), exports.end());
        std::sort(deletions.begin(), deletions.end());
        // The vectors are sorted, so the middle element is the median and the last the slowest.
        // With 15 targets the median is index 7, the eighth value; with an even count it is the
        // upper of the two middle ones. At least one target is required, so neither vector is
        // empty.
        std::printf("%10ld %14.2f %14.2f %14.2f %14.2f %10.1f\n", size, exports[exports.size() / 2],
                    exports.back(), deletions[deletions.size() / 2], deletions.back(),
                    static_cast<double>(std::filesystem::file_size(dbFile)) / (1 << 20));
        std::fflush(stdout);
    }
    return 0;
}

// --- steady ----------------------------------------------------------------------------------

struct Tally {
    // Shared by all the player threads and read by the reporting thread while they run, hence
    // atomic.
    std::atomic<long> calls{0}, failures{0};
};

// The body of one player's thread, with a connection of its own. Every round serves an ad,
// completes it and spins; the other calls come at fixed round numbers, so the mix does not depend
// on chance. A failed call abandons the rest of its round and the next round starts afresh. The
// end time is checked only between rounds, so a thread may finish slightly after it.
void play(int i, const std::string& url, const std::string& token, Clock::time_point end, Tally& tally) {
    Caller c(url);
    long op = 0;
    // Player 3 sends p3-1, p3-2 and so on, so no operation id is used twice in a run, even across
    // players.
    auto next = [&] { return fmt::format("p{}-{}", i, ++op); };
    auto call = [&](const std::string& fn, json data) {
        // Counted before sending, so calls that fail are part of the total too.
        ++tally.calls;
        return c.call(fn, std::move(data), token);
    };
    try {
        // Players pair up: player 1 enters player 0's code, player 3 enters player 2's. steady()
        // registers every code before it starts the threads, so the code already exists here.
        if (i % 2 == 1)
            call("enterReferralCode", {{"op", next()}, {"code", codeOf("S", i - 1)}});
    } catch (const std::exception&) {
        ++tally.failures;
    }
    for (long round = 0; Clock::now() < end; ++round) {
        try {
            auto served = call("adServe", {{"unit", "Rewarded_Android"}});
            // Must stay longer than the 50 ms minimum view in serverSettings, or the completion
            // would come too early.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            auto done = call("adComplete", {{"op", next()}, {"adId", served["adId"]}});
            // The later replies replace this wallet, so each balance check below sees the result
            // of the latest call that returned one.
            auto wallet = call("spinWheel", {{"op", next()}, {"token", done["token"]}});
            // Applies to rounds 2, 5, 8 and so on. As these alternate between even and odd, the
            // choice alternates between 0 and 1. The stake is bet only when the balance covers it.
            if (round % 3 == 2 && wallet["balance"].get<long>() >= 30)
                wallet = call("betHighLow",
                              {{"op", next()}, {"stake", 30}, {"choice", round % 2}, {"multiplier", 2}});
            if (round % 11 == 10 && wallet["balance"].get<long>() >= 200)
                wallet = call("buyPowerup", {{"op", next()}, {"multiplier", 1.1}});
            // The hand-over goes before the collection, and the collection's reply becomes the
            // current wallet.
            if (round % 5 == 4) {
                call("handOverReferral", {{"op", next()}});
                wallet = call("collectReferrals", {{"op", next()}});
            }
            if (round % 17 == 16)
                call("rotateSeed", {{"op", next()}});
            if (round % 23 == 22)
                call("getsmth", {{"op", next()},
                                 {"coins", wallet["balance"]},
                                 {"email", fmt::format("pay{}@wallet.example", i)},
                                 {"adswatched", wallet["adsWatched"]},
                                 {"extracoins", 0}});
        } catch (const std::exception& e) {
            // The counter is shared, so at most five messages are printed for the whole run, not
            // five per player. Later failures are still counted and decide the exit code.
            if (++tally.failures <= 5)
                std::fprintf(stderr, "player %d: %s\n", i, e.what());
        }
    }
}

// What the file holds, read beside the running server: the pages of each table with its indexes
// (SQLite's dbstat), and the free pages waiting for reuse.
struct FileView {
    std::map<std::string, double> bytes;  // by table
    double freeBytes = 0;
};

// Reads through a connection of its own, so it can run while the server is writing. If the file
// cannot be opened or a query cannot be prepared, the figures concerned stay empty or zero and the
// run goes on.
FileView look(const std::filesystem::path& dbFile) {
    FileView v;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return v;
    // Waits up to ten seconds for a lock held by the server instead of failing at once.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* stmt = nullptr;
    // dbstat lists each table and index under its own name. The join turns an index's name into
    // that of its table, so their pages add up under one key. The schema table is not listed in
    // sqlite_master, so coalesce keeps the name dbstat gives it.
    const char* sql =
        "SELECT coalesce(m.tbl_name, d.name), sum(d.pgsize) FROM dbstat d LEFT JOIN sqlite_master m ON "
        "m.name = d.name "
        "GROUP BY 1";
    // The dbstat table exists only in SQLite builds that enable it; without it the prepare fails
    // and the map stays empty. Finalizing the null statement afterwards does nothing.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK)
        while (sqlite3_step(stmt) == SQLITE_ROW)
            v.bytes[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))] =
                sqlite3_column_double(stmt, 1);
    sqlite3_finalize(stmt);
    // Free pages stay inside the file, so a table can shrink without the file doing so: 10 free
    // pages of 4096 bytes are reported as 40960 bytes.
    if (sqlite3_prepare_v2(db,
                           "SELECT freelist_count * page_size FROM pragma_freelist_count, pragma_page_size",
                           -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        v.freeBytes = sqlite3_column_double(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return v;
}

// The tables whose rows are kept for good (the books, payouts, accounts) and those the sweep trims.
const std::vector<std::string> keptTables = {"ledger",          "draws", "draw_seeds",  "payout_events",
                                             "wallets",         "users", "tree_leaves", "destination_uses",
                                             "retained_records"};
const std::vector<std::string> sweptTables = {"operations", "grants", "cashout_decisions"};

// A table missing from the view counts as zero.
double sumOf(const FileView& v, const std::vector<std::string>& tables) {
    double n = 0;
    for (const auto& t : tables)
        if (auto it = v.bytes.find(t); it != v.bytes.end())
            n += it->second;
    return n;
}

// Any error gives 0, which also covers a write-ahead log that does not exist at that moment.
std::uintmax_t sizeOf(const std::filesystem::path& p) {
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

// Registers the players one after another, lets them all play at once, and samples the files from
// this thread until the time is up. Returns 1 if any call failed, even though the figures were
// printed.
int steady(int players, double seconds, double sample, bool sweep) {
    wiretest::TempDir root;
    json settings = serverSettings;
    if (!sweep)
        settings["maintenanceIntervalSeconds"] = 0;
    wiretest::ServerProcess server(root.path(), settings);
    server.start();
    const auto dbFile = server.dataDir() / "backend.sqlite3";
    const auto walFile = server.dataDir() / "backend.sqlite3-wal";
    std::string out;
    // The first argument after the command must match the environment id in serverSettings. The
    // command's output is kept for the error message.
    if (server.admin({"set-remote-value", "bounds-run", "MINIMUM_WITHDRAW", "300"}, &out) != 0)
        throw std::runtime_error("admin: " + out);
    std::vector<std::string> tokens;
    for (int i = 0; i < players; ++i) {
        const std::string email = fmt::format("steady{}@play.example", i);
        Caller c(server.baseUrl());
        tokens.push_back(c.post("/v1/accounts", {{"email", email}, {"password", "secret1"}})["token"]);
        if (server.admin({"mark-verified", email}, &out) != 0)
            throw std::runtime_error("admin: " + out);
        // This makes the S code exist before any thread starts, as the odd players enter a code
        // with their first call.
        c.post("/v1/database/set", {{"path", "Codes/" + codeOf("S", i) + "/Email"}, {"value", email}},
               tokens[i]);
    }
    Tally tally;
    const auto started = Clock::now();
    const auto end =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // std::thread copies its arguments, so the tally needs std::ref to be shared. It must outlive
    // the threads, which are joined below before it goes out of scope.
    std::vector<std::thread> threads;
    for (int i = 0; i < players; ++i)
        threads.emplace_back(play, i, server.baseUrl(), tokens[i], end, std::ref(tally));
    const auto startSize = sizeOf(dbFile);
    std::uintmax_t maxWal = 0;
    std::printf("%8s %10s %9s %9s %9s %12s %10s %10s %9s %12s\n", "seconds", "calls", "db MiB", "wal MiB",
                "wal max", "B/call now", "kept MiB", "swept MiB", "free MiB", "decisions MiB");
    double lastSize = static_cast<double>(startSize);
    long lastCalls = 0;
    // Prints one row. The bytes per call cover only the time since the previous row: 1 MiB of
    // growth over 2000 calls shows as 524. With no new calls the figure is 0, which avoids
    // dividing by zero. Cashout decisions have a column of their own and are not in the swept
    // column.
    auto report = [&] {
        const FileView v = look(dbFile);
        const double size = static_cast<double>(sizeOf(dbFile));
        // Read once, so the printed total, the division and the starting point for the next row
        // all use the same number while the threads keep counting.
        const long calls = tally.calls.load();
        const double perCall =
            calls > lastCalls ? (size - lastSize) / static_cast<double>(calls - lastCalls) : 0;
        lastSize = size;
        lastCalls = calls;
        constexpr double mib = 1 << 20;
        std::printf("%8.0f %10ld %9.1f %9.1f %9.1f %12.0f %10.1f %10.1f %9.1f %12.2f\n",
                    millisSince(started) / 1000, calls, size / mib,
                    static_cast<double>(sizeOf(walFile)) / mib, static_cast<double>(maxWal) / mib, perCall,
                    sumOf(v, keptTables) / mib, sumOf(v, {"operations", "grants"}) / mib, v.freeBytes / mib,
                    sumOf(v, {"cashout_decisions"}) / mib);
        std::fflush(stdout);
    };
    auto nextSample =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sample));
    // The log is measured about every 100 ms, much more often than a row is printed, so a peak
    // between two rows still shows in the maximum.
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        maxWal = std::max(maxWal, sizeOf(walFile));
        if (Clock::now() >= nextSample) {
            report();
            // Advances from the time the sample was due, not from now, so the time spent on a
            // report does not shift the schedule.
            nextSample += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sample));
        }
    }
    // The last report and the summary come after the join, so no call is still changing the
    // counters or the file.
    for (auto& t : threads)
        t.join();
    const double elapsed = millisSince(started) / 1000;
    report();
    const FileView v = look(dbFile);
    const double grown = static_cast<double>(sizeOf(dbFile)) - static_cast<double>(startSize);
    // At least 1, as it is a divisor below.
    const double calls = static_cast<double>(std::max<long>(1, tally.calls.load()));
    // Growth is measured from startSize, read after the accounts were made. The figure for the
    // kept tables instead divides their whole size, setup rows included, by the number of calls.
    std::printf(
        "players=%d seconds=%.0f sweep=%s calls=%ld calls/s=%.0f failures=%ld: the file grew %.1f MiB, %.0f "
        "bytes per "
        "call; kept tables %.0f bytes per call, swept tables %.1f MiB in all; write-ahead log at most %.1f "
        "MiB\n",
        players, elapsed, sweep ? "on" : "off", tally.calls.load(), tally.calls / elapsed,
        tally.failures.load(), grown / (1 << 20), grown / calls, sumOf(v, keptTables) / calls,
        sumOf(v, sweptTables) / (1 << 20), static_cast<double>(maxWal) / (1 << 20));
    server.stop();
    return tally.failures == 0 ? 0 : 1;
}

// --- account ---------------------------------------------------------------------------------

// One account calling at its full allowed rate (the server's default quota, 10 requests a second)
// with calls that each leave a row behind; every sample prints what it holds (`admin rows`).
int account(double seconds, double sample) {
    wiretest::TempDir root;
    json settings = serverSettings;
    settings["quotas"] = json::object();  // the defaults: 10 requests a second, bursts of 40
    wiretest::ServerProcess server(root.path(), settings);
    server.start();
    Caller caller(server.baseUrl());
    const std::string email = "script@bounds.example";
    const std::string token =
        caller.post("/v1/accounts", {{"email", email}, {"password", "secret1"}})["token"];
    std::string out;
    if (server.admin({"mark-verified", email}, &out) != 0)
        throw std::runtime_error("admin: " + out);
    // Asks the admin command for the account's rows and bytes by table, as JSON. It does not go
    // through the account's request quota.
    auto held = [&] {
        std::string text;
        if (server.admin({"rows", email}, &text) != 0)
            throw std::runtime_error("admin rows: " + text);
        return json::parse(text);
    };
    const auto started = Clock::now();
    const auto end =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // The earliest time the next request may be sent; call() moves it on.
    auto next = started;
    long calls = 0, throttled = 0, op = 0;
    // Sends one request per 100 ms slot, which is ten a second, and repeats it for as long as the
    // server answers 429. The data is passed without being moved, so a repeat sends the same
    // operation id. Any other error ends the run.
    auto call = [&](const std::string& fn, json data) {
        for (;;) {
            std::this_thread::sleep_until(next);
            // A slot due at 1000 ms and reached on time makes the next one 1100. If a slow reply
            // means it is reached only at 1300, the next is 1300, so missed slots are dropped
            // instead of being made up in a burst.
            next = std::max(next + std::chrono::milliseconds(100), Clock::now());
            // Every attempt counts, including those answered 429.
            ++calls;
            try {
                return caller.call(fn, data, token);
            } catch (const std::exception& e) {
                // The status is recognised by its place in the caller's exception text, so this
                // search depends on that message's format.
                if (std::string(e.what()).find(": 429 ") == std::string::npos)
                    throw;
                ++throttled;
            }
        }
    };
    std::printf("%8s %8s %10s  %s\n", "seconds", "calls", "swept KiB", "held (rows/bytes by table)");
    auto report = [&] {
        const json h = held();
        double bytes = 0;
        std::ostringstream line;
        for (const auto& [table, v] : h.items()) {
            line << table << "=" << v["rows"].get<long>() << "/" << v["bytes"].get<long>() << " ";
            // These are the tables counted in the swept column here. The set is wider than
            // sweptTables, as it also takes in the sessions and the tree.
            if (table == "operations" || table == "grants" || table == "cashout_decisions" ||
                table == "sessions" || table == "tree")
                bytes += v["bytes"].get<double>();
        }
        std::printf("%8.0f %8ld %10.1f  %s\n", millisSince(started) / 1000, calls, bytes / 1024,
                    line.str().c_str());
        std::fflush(stdout);
    };
    auto nextSample =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sample));
    // Six requests per pass, about 0.6 s at full pace. One counter numbers all the operations, so
    // the ids run a1, s2, r3, c4, a5.
    while (Clock::now() < end) {
        auto served = call("adServe", {{"unit", "Rewarded_Android"}});
        auto done = call("adComplete", {{"op", fmt::format("a{}", ++op)}, {"adId", served["adId"]}});
        auto spun = call("spinWheel", {{"op", fmt::format("s{}", ++op)}, {"token", done["token"]}});
        call("rotateSeed", {{"op", fmt::format("r{}", ++op)}});
        // Asks for the balance the spin just returned, in every pass and without checking it. The
        // reply is not used.
        call("getsmth", {{"op", fmt::format("c{}", ++op)},
                         {"coins", spun["balance"]},
                         {"email", "x@pay.example"},
                         {"adswatched", 3},
                         {"extracoins", 0}});
        // This ad is never completed, so each pass also leaves an unfinished one behind.
        call("adServe", {{"unit", "Rewarded_Android"}});
        if (Clock::now() >= nextSample) {
            report();
            nextSample += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sample));
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(11));  // one more sweep
    report();
    std::printf(
        "calls=%ld throttled=%ld (the swept tables are those the sweep trims; the quota of the tree is "
        "128 KiB)\n",
        calls, throttled);
    server.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"What one player's data costs, and what a steady load leaves in the database"};
    // Exactly one subcommand must be given, which is why the code after parsing can treat "not
    // erasure and not account" as steady.
    app.require_subcommand(1);
    std::vector<long> sizes = {1000, 10000, 100000};
    int targets = 15;
    auto* e = app.add_subcommand("erasure", "Export and deletion over HTTP while other players' data grows");
    // Give the sizes in ascending order, since erasure() only adds players between steps.
    e->add_option("--sizes", sizes, "Other players at each step")->delimiter(',');
    // The lower bound keeps the lists of timings from being empty; the upper one keeps the target
    // numbers within the 1000 set aside for each round.
    e->add_option("--targets", targets, "Players exporting and deleting at each step")
        ->check(CLI::Range(1, 200));
    int players = 32;
    double seconds = 300, sample = 30;
    bool noSweep = false;
    auto* s =
        app.add_subcommand("steady", "A steady load against one SQLite server: what the database keeps");
    s->add_option("--players", players, "Players, one thread each")->check(CLI::Range(1, 512));
    s->add_option("--seconds", seconds, "Length of the run")->check(CLI::Range(1.0, 7200.0));
    s->add_option("--sample", sample, "Seconds between samples")->check(CLI::Range(1.0, 3600.0));
    s->add_flag("--no-sweep", noSweep, "Run without the sweep of expired rows");
    // Separate variables from those of steady, because the two subcommands share option names but
    // have different defaults.
    double accountSeconds = 600, accountSample = 60;
    auto* a = app.add_subcommand("account", "One account at its allowed request rate: what it holds");
    a->add_option("--seconds", accountSeconds, "Length of the run")->check(CLI::Range(1.0, 14400.0));
    a->add_option("--sample", accountSample, "Seconds between samples")->check(CLI::Range(1.0, 3600.0));
    // Leaves main() here on a parse error or a request for help, with the exit code CLI11 chooses.
    CLI11_PARSE(app, argc, argv);
    spdlog::set_level(spdlog::level::warn);  // the in-process service's account lines
    try {
        if (e->parsed())
            return erasure(sizes, targets);
        if (a->parsed())
            return account(accountSeconds, accountSample);
        return steady(players, seconds, sample, !noSweep);
    } catch (const std::exception& ex) {
        // Failures in a run's setup, a wrong export or a refused admin command arrive here as
        // exceptions and give exit code 1, the same as a steady run with failed calls.
        std::fprintf(stderr, "rewards-bounds: %s\n", ex.what());
        return 1;
    }
}
