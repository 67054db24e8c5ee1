// The tree operations of players (each one transaction, checked against the access rules) and of
// operators (unchecked).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backend/ServiceConfig.h"
#include "backend/Types.h"
#include "backend/tree/Path.h"
#include "backend/tree/PushKeys.h"
#include "backend/util/Clock.h"

namespace backend::storage {
class Storage;
class Transaction;
}  // namespace backend::storage

namespace backend::tree {

// Establishes the caller inside the operation's own transaction (or throws Unauthenticated).
using Authenticator = std::function<UserInfo(storage::Transaction&)>;

class TreeService {
  public:
    // Every player write is held to `quotas` (tree bytes and children of the writing account).
    TreeService(storage::Storage& storage, const TreeLimits& limits, const QuotaSettings& quotas,
                util::Clock clock);

    std::optional<nlohmann::json> read(const Authenticator& caller, const std::string& path);
    void set(const Authenticator& caller, const std::string& path, const nlohmann::json& scalarOrNull);
    // As set, where the storage writes in the background: throws what is wrong with the request
    // itself, then hands the write over and returns; `done` gets its outcome, on the storage's
    // thread (Storage::writeInBackground).
    void setInBackground(Authenticator caller, const std::string& path, nlohmann::json scalarOrNull,
                         std::function<void(std::exception_ptr)> done);
    std::string newKey(const Authenticator& caller, const std::string& parentPath);
    void setRawJson(const Authenticator& caller, const std::string& path, const std::string& jsonText);

    std::optional<nlohmann::json> adminRead(const std::string& path);
    void adminWrite(const std::string& path, const nlohmann::json& value);
    // Writes `value` at `path` only if nothing is there yet; true when it wrote.
    bool adminWriteIfAbsent(const std::string& path, const nlohmann::json& value);

  private:
    void write(const Authenticator& caller, const std::string& path, const nlohmann::json& value);
    void applyWrite(storage::Transaction& tx, const Authenticator& caller, const Path& path,
                    const nlohmann::json& value);

    storage::Storage& _storage;
    const TreeLimits& _limits;
    const QuotaSettings& _quotas;
    util::Clock _clock;
    PushKeyGenerator _keys;
};

}  // namespace backend::tree
