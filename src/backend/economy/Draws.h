// The server's draws, checkable by the player. Each player has a server seed, kept secret while in
// use and published beforehand as its SHA-256, and a client seed the player may set; draw n is
// derived from HMAC-SHA-256(server seed, client seed, n) by the shared rules (rules/Fair.h) and
// recorded. Rotating reveals the old seed, after which anyone can recompute its draws. The calls,
// all callable functions:
//   fairness {}                          -> {"seedHash", "clientSeed", "nextDraw", "revealed": [...]}
//   rotateSeed {"op", "clientSeed"?}     -> {"revealed": {seed}, "seedHash", "clientSeed"}
//   draws {"seedId", "after"?, "limit"?} -> {"draws": [{"number", "game", "result", "at"}], "next"}
//                                           (revealed seeds only)
// Without a fixed seed new server seeds come from the operating system's randomness; a fixed seed
// (tests, benchmarks) makes them repeatable.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "backend/functions/FunctionRegistry.h"
#include "rules/Fair.h"

namespace backend::storage {
class Storage;
class Transaction;
}  // namespace backend::storage

namespace backend::economy {

class Draws {
  public:
    Draws(storage::Storage& storage, std::optional<std::uint64_t> seed = std::nullopt);
    Draws(const Draws&) = delete;
    Draws& operator=(const Draws&) = delete;

    void registerFunctions(functions::FunctionRegistry& registry);

    // The player's next draw, made and recorded in the caller's write transaction (a storage retry
    // of the transaction makes the same draw again).
    std::int32_t wheelBase(storage::Transaction& tx, const std::string& uid, std::int64_t nowMillis);
    std::int32_t highLowNumber(storage::Transaction& tx, const std::string& uid, std::int64_t nowMillis);

    // Every draw under the player's revealed seeds recomputed: {"seeds": [{"id", "seedHash",
    // "serverSeed", "clientSeed", "draws", "matched", "mismatches": [{"number", "recorded",
    // "derived"}]}], "draws", "matched", "allMatched", "complete"}. With `maxDraws`, at most that
    // many, from the newest seed back ("complete" false when some were left unchecked), so that a
    // page showing the check costs what it shows.
    nlohmann::json verify(const std::string& uid, std::size_t maxDraws = SIZE_MAX);

    static constexpr std::size_t maxClientSeedBytes = 64;

  private:
    std::int32_t next(storage::Transaction& tx, const std::string& uid, rules::fair::Game game,
                      std::int64_t nowMillis);
    std::string newServerSeed();
    nlohmann::json fairness(const functions::CallContext& ctx);
    nlohmann::json rotate(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json drawsOf(const functions::CallContext& ctx, const nlohmann::json& data);

    storage::Storage& _storage;
    std::mutex _mutex;
    std::optional<std::mt19937_64> _seeded;  // set: repeatable server seeds
};

}  // namespace backend::economy
