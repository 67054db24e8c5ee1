// The JSON tree over storage: a node is absent, a scalar, or an object of keys to nodes. Stored as
// one row per scalar keyed by its full path, so a subtree is a prefix range, an object never exists
// without a scalar below it, and deleting the last scalar of an object makes the object (and any
// parent it leaves empty) disappear by itself.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "backend/ServiceConfig.h"
#include "backend/tree/Path.h"

namespace backend::storage {
class Transaction;
}

namespace backend::tree {

std::optional<nlohmann::json> readNode(storage::Transaction& tx, const Path& path);

// Replaces the node at `path` by `value` (a scalar or an object; null or an empty object deletes).
// Scalars standing in the way on the path (a leaf at "a" when writing "a/b") are replaced too.
// The new scalars count against `author`'s quota ("" for operators). Returns what it stored.
struct StoredLeaves {
    std::size_t count = 0;
    std::int64_t bytes = 0;  // of their paths and values, as the quota counts them
};
StoredLeaves writeNode(storage::Transaction& tx, const Path& path, const nlohmann::json& value,
                       const TreeLimits& limits, const std::string& author = {});

// Checks `value` as a storable tree without writing (keys, depth, sizes, scalar types).
void validateValue(const Path& path, const nlohmann::json& value, const TreeLimits& limits);

}  // namespace backend::tree
