/*
 * Makes a player's draws, records them and recomputes them on request. A draw runs inside the
 * caller's write transaction: it takes the player's active seed row, or inserts one, claims the
 * row's current count as the draw's number, derives the result and stores it. A row with
 * revealedMillis 0 is the seed still in use, and its server seed must not reach a reply; the calls
 * that show seeds or draws decide by that field. Rotating reveals the active row and inserts the
 * next one in a single transaction, after which the old row's draws can be listed and verified.
 */
#include "backend/economy/Draws.h"

#include <algorithm>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/economy/Economy.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/storage/Storage.h"
#include "backend/util/Crypto.h"

namespace backend::economy {

namespace {

using nlohmann::json;

// A request for more than this is lowered to it, not refused.
constexpr std::size_t maxDrawsPerPage = 1000;

// A client seed is the player's own text: printable ASCII, so that any tool recomputes it alike.
std::string clientSeedArg(const json& data, const std::string& fallback) {
    auto it = data.find("clientSeed");
    // A missing or null value keeps the fallback. rotate passes the old client seed there, so a
    // player can change the server seed alone.
    if (it == data.end() || it->is_null())
        return fallback;
    if (!it->is_string())
        throw ServiceError(ErrorKind::InvalidArgument, "rotateSeed: \"clientSeed\" must be text");
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty() || s.size() > Draws::maxClientSeedBytes)
        throw ServiceError(
            ErrorKind::InvalidArgument,
            fmt::format("rotateSeed: \"clientSeed\" is 1 to {} characters", Draws::maxClientSeedBytes));
    // Space (0x20) to tilde (0x7e) passes. A letter outside ASCII fails at its first UTF-8 byte,
    // which is 0x80 or more, so the byte limit above is also a limit in characters.
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e)
            throw ServiceError(ErrorKind::InvalidArgument,
                               "rotateSeed: \"clientSeed\" may hold only printable ASCII characters");
    return s;
}

json seedJson(const storage::DrawSeedRow& s) {
    json j = {{"id", s.id},
              {"seedHash", s.seedHash},
              {"clientSeed", s.clientSeed},
              {"draws", s.draws},
              {"createdAt", s.createdMillis}};
    // The server seed goes in only once the row is revealed; with it a player could work out the
    // coming draws.
    if (s.revealedMillis != 0) {
        j["serverSeed"] = s.serverSeed;
        j["revealedAt"] = s.revealedMillis;
    }
    return j;
}

}  // namespace

Draws::Draws(storage::Storage& storage, std::optional<std::uint64_t> seed) : _storage(storage) {
    if (seed)
        _seeded.emplace(*seed);
}

std::string Draws::newServerSeed() {
    if (_seeded) {
        // Calls share the one generator and each number taken changes its state, so the lock
        // covers all four words of a seed.
        std::lock_guard lock(_mutex);
        std::string bytes;
        // Four words of 8 bytes give 32 bytes, as many as the random branch asks for. Shifting the
        // low byte out first fixes the order on every machine, so a fixed seed repeats everywhere.
        for (int i = 0; i < 4; ++i) {
            const std::uint64_t w = (*_seeded)();
            for (int b = 0; b < 8; ++b)
                bytes.push_back(static_cast<char>((w >> (8 * b)) & 0xff));
        }
        return util::hexOf(bytes);
    }
    return util::hexOf(util::randomBytes(32));
}

// The seed row's count before the draw is the draw's number. The count, the record and whatever
// the caller pays out share `tx`, so they are kept or dropped together.
std::int32_t Draws::next(storage::Transaction& tx, const std::string& uid, rules::fair::Game game,
                         std::int64_t nowMillis) {
    auto& records = tx.records();
    auto seed = records.activeSeed(uid);
    if (!seed) {
        storage::DrawSeedRow fresh;
        fresh.uid = uid;
        fresh.serverSeed = newServerSeed();
        fresh.seedHash = rules::fair::seedHash(fresh.serverSeed);
        fresh.clientSeed = util::hexOf(util::randomBytes(8));
        fresh.createdMillis = nowMillis;
        fresh.id = records.insertSeed(fresh);
        seed = fresh;
    }
    // The count read above goes along with the id, and a refusal throws before anything is derived
    // or recorded, so that two draws cannot share one number under the same seed.
    if (!records.countDraw(seed->id, seed->draws))
        throw ServiceError(ErrorKind::Internal, "draws: the seed's count moved during the draw");
    const std::int32_t result = rules::fair::draw(game, seed->serverSeed, seed->clientSeed, seed->draws);
    // The game is stored by name; verify reads that name to choose which game to recompute.
    records.insertDraw({seed->id, seed->draws, rules::fair::gameName(game), result, nowMillis});
    return result;
}

std::int32_t Draws::wheelBase(storage::Transaction& tx, const std::string& uid, std::int64_t nowMillis) {
    return next(tx, uid, rules::fair::Game::Wheel, nowMillis);
}

std::int32_t Draws::highLowNumber(storage::Transaction& tx, const std::string& uid, std::int64_t nowMillis) {
    return next(tx, uid, rules::fair::Game::HighLow, nowMillis);
}

void Draws::registerFunctions(functions::FunctionRegistry& registry) {
    // Writes: a player's first look makes the seed whose hash it shows.
    registry.add("fairness",
                 [this](const functions::CallContext& ctx, const json&) { return fairness(ctx); });
    registry.add("rotateSeed", [this](const auto& ctx, const json& data) { return rotate(ctx, data); });
    registry.add(
        "draws", [this](const auto& ctx, const json& data) { return drawsOf(ctx, data); },
        functions::Effect::Reads);
}

json Draws::fairness(const functions::CallContext& ctx) {
    const std::string& uid = ctx.caller.uid;
    // The seed to come is made now if there is none, so its hash is known before its first draw.
    auto seeds = _storage.write([&](storage::Transaction& tx) {
        auto& records = tx.records();
        if (!records.activeSeed(uid)) {
            storage::DrawSeedRow fresh;
            fresh.uid = uid;
            fresh.serverSeed = newServerSeed();
            fresh.seedHash = rules::fair::seedHash(fresh.serverSeed);
            fresh.clientSeed = util::hexOf(util::randomBytes(8));
            fresh.createdMillis = ctx.nowMillis;
            records.insertSeed(fresh);
        }
        // Listed after the insert and in the same transaction, so a seed made just now is among
        // the rows and the reply has a hash to show.
        return records.seeds(uid);
    });
    json revealed = json::array();
    json reply;
    for (const auto& s : seeds) {
        // At most one row gets here: new seeds are inserted only when none is active, or after
        // rotate has revealed the old one.
        if (s.revealedMillis == 0) {
            reply["seedId"] = s.id;
            reply["seedHash"] = s.seedHash;
            reply["clientSeed"] = s.clientSeed;
            reply["nextDraw"] = s.draws;
        } else {
            revealed.push_back(seedJson(s));
        }
    }
    reply["revealed"] = revealed;
    return reply;
}

json Draws::rotate(const functions::CallContext& ctx, const json& data) {
    const std::string op = Economy::operationId(data);
    const std::string& uid = ctx.caller.uid;
    return _storage.write([&](storage::Transaction& tx) {
        // A repeated operation id returns the stored reply. Rotating again would reveal the seed
        // the first call had just put in use.
        if (auto first = tx.operation(uid, op)) {
            if (first->first != "rotateSeed")
                throw ServiceError(ErrorKind::AlreadyExists, "the operation id was used for another call");
            return json::parse(first->second);
        }
        auto& records = tx.records();
        auto old = records.activeSeed(uid);
        // The client seed is checked before the first write, so a bad one leaves the old seed in
        // use.
        const std::string client =
            clientSeedArg(data, old ? old->clientSeed : util::hexOf(util::randomBytes(8)));
        json reply;
        if (old) {
            records.revealSeed(old->id, ctx.nowMillis);
            // The copy was read before revealSeed, so it is marked by hand; otherwise seedJson
            // would leave out the server seed.
            old->revealedMillis = ctx.nowMillis;
            reply["revealed"] = seedJson(*old);
        }
        storage::DrawSeedRow fresh;
        fresh.uid = uid;
        fresh.serverSeed = newServerSeed();
        fresh.seedHash = rules::fair::seedHash(fresh.serverSeed);
        fresh.clientSeed = client;
        fresh.createdMillis = ctx.nowMillis;
        fresh.id = records.insertSeed(fresh);
        reply["seedId"] = fresh.id;
        reply["seedHash"] = fresh.seedHash;
        reply["clientSeed"] = fresh.clientSeed;
        reply["nextDraw"] = 0;
        // Stored in the transaction that changes the seeds, so a rotation and its remembered reply
        // exist together or not at all.
        tx.putOperation(uid, op, "rotateSeed", reply.dump(), ctx.nowMillis);
        return reply;
    });
}

json Draws::drawsOf(const functions::CallContext& ctx, const json& data) {
    if (!data.is_object() || !data.contains("seedId") || !data["seedId"].is_number_integer())
        throw ServiceError(ErrorKind::InvalidArgument, "draws: \"seedId\" is missing or not a whole number");
    const std::int64_t seedId = data["seedId"].get<std::int64_t>();
    // `after` is exclusive, so -1 lets the first page begin with draw 0.
    std::int64_t after = -1;
    if (data.contains("after")) {
        if (!data["after"].is_number_integer())
            throw ServiceError(ErrorKind::InvalidArgument, "draws: \"after\" is not a whole number");
        after = data["after"].get<std::int64_t>();
    }
    std::size_t limit = 500;
    if (data.contains("limit")) {
        // The sign is checked before the value is read as std::size_t, where -1 would turn into a
        // huge limit.
        if (!data["limit"].is_number_integer() || data["limit"].get<std::int64_t>() < 1)
            throw ServiceError(ErrorKind::InvalidArgument, "draws: \"limit\" is a whole number from 1");
        limit = std::min<std::size_t>(data["limit"].get<std::size_t>(), maxDrawsPerPage);
    }
    const std::string& uid = ctx.caller.uid;
    return _storage.read([&](storage::Transaction& tx) {
        auto& records = tx.records();
        bool mine = false;
        // Only the caller's own rows are searched, so another player's seed id never matches.
        for (const auto& s : records.seeds(uid))
            mine = mine || (s.id == seedId && s.revealedMillis != 0);
        // Someone else's seed and one still in use answer alike: nothing to see.
        if (!mine)
            throw ServiceError(ErrorKind::NotFound, "draws: no revealed seed of yours has that id");
        json list = json::array();
        // One row beyond the limit shows whether another page exists. With limit 500 and 501 rows
        // left from draw 0, the extra is dropped and "next" is 499, to be sent back as "after";
        // with exactly 500 rows "next" is null.
        auto rows = records.draws(seedId, after, limit + 1);
        const bool more = rows.size() > limit;
        if (more)
            rows.pop_back();
        for (const auto& d : rows)
            list.push_back(
                {{"number", d.number}, {"game", d.game}, {"result", d.result}, {"at", d.atMillis}});
        json reply = {{"draws", list}};
        reply["next"] = more && !rows.empty() ? json(rows.back().number) : json();
        return reply;
    });
}

// Each page is read in its own transaction. That is sound because new draws go only to the active
// seed, so a revealed seed's list no longer grows between pages.
json Draws::verify(const std::string& uid, std::size_t maxDraws) {
    auto seeds = _storage.read([&](storage::Transaction& tx) { return tx.records().seeds(uid); });
    const bool bounded = maxDraws != SIZE_MAX;
    if (bounded)
        std::reverse(seeds.begin(), seeds.end());  // newest first
    json out = json::array();
    std::int64_t total = 0, matched = 0;
    std::size_t left = maxDraws;
    bool complete = true;
    for (const auto& s : seeds) {
        if (s.revealedMillis == 0)
            continue;
        // With the allowance used up, seeds without draws are passed over, and the first one that
        // has draws makes the result incomplete and ends the walk.
        if (left == 0) {
            complete = s.draws == 0 && complete;
            if (!complete)
                break;
            continue;
        }
        json mismatches = json::array();
        std::int64_t seedTotal = 0, seedMatched = 0;
        std::int64_t after = -1;
        bool seedDone = false;
        while (left > 0) {
            // An allowance of 1500 reads a page of 1000 and then one of 500.
            const std::size_t want = std::min<std::size_t>(1000, left);
            const auto page = _storage.read(
                [&](storage::Transaction& tx) { return tx.records().draws(s.id, after, want); });
            for (const auto& d : page) {
                const auto game = d.game == "wheel" ? rules::fair::Game::Wheel : rules::fair::Game::HighLow;
                const std::int32_t derived = rules::fair::draw(game, s.serverSeed, s.clientSeed, d.number);
                ++seedTotal;
                if (derived == d.result)
                    ++seedMatched;
                else
                    mismatches.push_back({{"number", d.number},
                                          {"game", d.game},
                                          {"recorded", d.result},
                                          {"derived", derived}});
                after = d.number;
            }
            left -= page.size();
            // A page shorter than asked for is the seed's last. A full one proves nothing, so the
            // loop goes on, or the check below asks for one more row.
            if (page.size() < want) {
                seedDone = true;
                break;
            }
        }
        // With an allowance of 500 and a seed of exactly 500 draws, the page is full and seedDone
        // stays false; the one-row read after the last draw finds nothing, and the result still
        // counts as complete.
        if (!seedDone)  // the bound was reached: were there more?
            complete = complete && _storage.read([&](storage::Transaction& tx) {
                return tx.records().draws(s.id, after, 1).empty();
            });
        json j = seedJson(s);
        j["checked"] = seedTotal;
        j["matched"] = seedMatched;
        // Matching draws alone would not show that this is the seed promised beforehand; the
        // published hash ties it to that promise.
        j["hashMatches"] = rules::fair::seedHash(s.serverSeed) == s.seedHash;
        j["mismatches"] = mismatches;
        out.push_back(j);
        total += seedTotal;
        matched += seedMatched;
    }
    // True for an empty list, so a player with no revealed seed gets "allMatched" true over 0
    // draws.
    const bool hashesHold =
        std::all_of(out.begin(), out.end(), [](const json& j) { return j["hashMatches"].get<bool>(); });
    // "allMatched" speaks only for the draws that were checked; "complete" tells whether that was
    // all of them.
    return {{"seeds", out},
            {"draws", total},
            {"matched", matched},
            {"allMatched", total == matched && hashesHold},
            {"complete", complete}};
}

}  // namespace backend::economy
