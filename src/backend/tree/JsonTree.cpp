/*
 * Stores a JSON value as one row per scalar and builds it back from those rows. A write first
 * flattens the value, checking the limits on the way, and touches the transaction only once the
 * whole value has passed; a read splits each row's path to rebuild the nesting. Both rest on a
 * rule that writeNode keeps: no stored leaf lies above or below another. Null members and empty
 * objects leave no row, so they read back as absent.
 */
#include "backend/tree/JsonTree.h"

#include <cmath>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/storage/Storage.h"
#include "backend/util/Text.h"

namespace backend::tree {

namespace {

[[noreturn]] void invalid(const std::string& why) {
    throw ServiceError(ErrorKind::InvalidArgument, why);
}

void checkScalar(const nlohmann::json& v, const TreeLimits& limits) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s.size() > limits.maxStringBytes)
            invalid(fmt::format("invalid value: text longer than {} bytes", limits.maxStringBytes));
        // dump() throws on broken UTF-8, so such text must be stopped here, before writeNode
        // deletes anything.
        if (!util::isValidUtf8(s))
            invalid("invalid value: text is not valid UTF-8");
    } else if (v.is_number_float()) {
        if (!std::isfinite(v.get<double>()))
            invalid("invalid value: numbers must be finite");
    } else if (!v.is_number_integer() && !v.is_number_unsigned() && !v.is_boolean()) {
        invalid("invalid value: only text, numbers, Booleans and objects can be stored");
    }
}

// Collects (path, scalar) pairs of a value; null members are skipped (they mean "absent").
void flatten(const std::string& prefix, std::size_t depth, const nlohmann::json& value,
             const TreeLimits& limits, std::vector<std::pair<std::string, const nlohmann::json*>>& out) {
    if (value.is_null())
        return;
    if (value.is_array())
        invalid("invalid value: arrays cannot be stored; use an object with keys");
    if (!value.is_object()) {
        checkScalar(value, limits);
        if (out.size() >= limits.maxLeavesPerWrite)
            invalid(fmt::format("invalid value: more than {} values in one write", limits.maxLeavesPerWrite));
        // Points into value instead of copying, so value must outlive the list.
        out.emplace_back(prefix, &value);
        return;
    }
    // Depth counts from the root and includes the written path's own keys. With maxDepth 3 and
    // path a/b, {"c":1} passes and {"c":{"d":1}} fails at c; an empty object at the limit passes,
    // as it stores nothing.
    if (depth >= limits.maxDepth && !value.empty())
        invalid(fmt::format("invalid value: deeper than {} keys", limits.maxDepth));
    for (const auto& [key, child] : value.items()) {
        requireValidKey(key, limits);
        std::string childPath = prefix.empty() ? key : prefix + "/" + key;
        if (childPath.size() > limits.maxPathBytes)
            invalid(fmt::format("invalid path: longer than {} bytes", limits.maxPathBytes));
        flatten(childPath, depth + 1, child, limits, out);
    }
}

}  // namespace

std::optional<nlohmann::json> readNode(storage::Transaction& tx, const Path& path) {
    auto rows = tx.leaves(path.text);
    if (rows.empty())
        return std::nullopt;
    // One row is a scalar only if it sits exactly at the path: reading a when the one row is a/b
    // must give an object.
    if (rows.size() == 1 && rows.front().path == path.text)
        return nlohmann::json::parse(rows.front().valueJson);
    nlohmann::json root = nlohmann::json::object();
    // For path a/b the row a/b/c/d skips 4 characters and leaves c/d; the extra 1 is the slash,
    // which the root path does not have.
    std::size_t skip = path.text.empty() ? 0 : path.text.size() + 1;
    for (const auto& row : rows) {
        nlohmann::json* node = &root;
        std::string_view rest = std::string_view(row.path).substr(skip);
        for (;;) {
            auto slash = rest.find('/');
            std::string key(rest.substr(0, slash));
            if (slash == std::string_view::npos) {
                (*node)[key] = nlohmann::json::parse(row.valueJson);
                break;
            }
            // operator[] adds a missing key as null, which the next step turns into an object. It
            // would throw on a scalar.
            node = &(*node)[key];
            rest.remove_prefix(slash + 1);
        }
    }
    return root;
}

// Runs the same pass as writeNode and drops the list, so a value can be refused without a
// transaction.
void validateValue(const Path& path, const nlohmann::json& value, const TreeLimits& limits) {
    std::vector<std::pair<std::string, const nlohmann::json*>> leaves;
    flatten(path.text, path.keys.size(), value, limits, leaves);
}

StoredLeaves writeNode(storage::Transaction& tx, const Path& path, const nlohmann::json& value,
                       const TreeLimits& limits, const std::string& author) {
    std::vector<std::pair<std::string, const nlohmann::json*>> leaves;
    flatten(path.text, path.keys.size(), value, limits, leaves);
    if (path.isRoot() && !leaves.empty() && leaves.front().first.empty())
        invalid("invalid value: the root can only hold an object");
    const bool scalarAtPath = leaves.size() == 1 && leaves.front().first == path.text;
    if (scalarAtPath) {
        // Most writes give a player's leaf a new value. A stored leaf never has another above or
        // below it (writing one removes those), so then nothing else needs looking at.
        std::string text = leaves.front().second->dump();
        if (tx.rewriteLeaf(path.text, text, author))
            return {1, static_cast<std::int64_t>(path.text.size() + text.size())};
        // Otherwise the leaf is new, or another author's: anything below gives way, and a leaf
        // there is replaced in place below, not deleted and inserted again.
        tx.deleteBelow(path.text);
    } else {
        tx.deleteLeaves(path.text);
    }
    // Null and {} end here: the node is gone, and scalars above it stay, since nothing new needs
    // their place.
    if (leaves.empty())
        return {};
    // A scalar on the way down would shadow the new node: it gives way, as an object replaces it.
    std::string ancestor;
    // For a/b/c this clears a, then a/b. The root has no keys, and size() - 1 would wrap there,
    // hence i + 1 on the left.
    for (std::size_t i = 0; i + 1 < path.keys.size(); ++i) {
        ancestor = ancestor.empty() ? path.keys[i] : ancestor + "/" + path.keys[i];
        tx.deleteLeaf(ancestor);
    }
    StoredLeaves stored;
    for (const auto& [leafPath, scalar] : leaves) {
        std::string text = scalar->dump();
        // Counts path plus JSON text: 12 at a/b is 3 + 2 = 5 bytes, the same sum as in the rewrite
        // case above.
        stored.bytes += static_cast<std::int64_t>(leafPath.size() + text.size());
        tx.putLeaf(leafPath, text, author);
    }
    stored.count = leaves.size();
    return stored;
}

}  // namespace backend::tree
