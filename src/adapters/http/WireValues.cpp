/*
 * Translates between the JSON on the wire and the platform's users, snapshots and function values.
 * Reads are strict for accounts, where an unusable answer throws BadAnswer, and lenient for
 * function data, where a non-object gives an empty map. Snapshots are built recursively from the
 * path of the read downwards, and both directions share no state, so the functions can run on
 * several threads at once.
 */
#include "adapters/http/WireValues.h"

#include <limits>

#include "adapters/http/HttpTransport.h"

namespace adapters::http {

namespace {

// Null, objects and arrays give nullopt; the callers decide what those mean. The unsigned test
// must come before the integer test, because is_number_integer() is also true for unsigned
// numbers.
template <class Variant>
std::optional<Variant> scalarFromJson(const nlohmann::json& v) {
    if (v.is_string())
        return Variant(v.get<std::string>());
    if (v.is_boolean())
        return Variant(v.get<bool>());
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // 9223372036854775808 is one above the int64 maximum: it becomes a double, which may
        // round, instead of wrapping to a negative number.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Variant(static_cast<double>(u));
        return Variant(static_cast<std::int64_t>(u));
    }
    if (v.is_number_integer())
        return Variant(v.get<std::int64_t>());
    if (v.is_number_float())
        return Variant(v.get<double>());
    return std::nullopt;
}

// For "a/b/" the last non-slash is at 2 and the slash before it at 1, so one character from 2 is
// taken: "b". A path of slashes alone has no key.
std::string lastKey(const std::string& path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return {};
    auto start = path.find_last_of('/', end);
    return path.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

void fill(platform::Snapshot& node, const nlohmann::json& value) {
    auto addChild = [&](const std::string& key, const nlohmann::json& child) {
        platform::Snapshot c;
        c.Key = key;
        // Key and path are set before the recursion, since grandchildren build their paths from
        // this one.
        c.Path = node.Path.empty() ? key : node.Path + "/" + key;
        fill(c, child);
        // A child without content, such as a null member, is left out, so an object holding only
        // nulls gets no children.
        if (c.Exists())
            node.Children.push_back(std::move(c));
    };
    if (value.is_object()) {
        for (const auto& [key, child] : value.items())  // std::map order: key order
            addChild(key, child);
    } else if (value.is_array()) {
        // Array elements become children keyed by index: ["x","y"] gives "0" and "1".
        for (std::size_t i = 0; i < value.size(); ++i)
            addChild(std::to_string(i), value[i]);
    } else {
        node.Value = scalarFromJson<platform::Scalar>(value);
    }
}

}  // namespace

platform::User userFromJson(const nlohmann::json& user) {
    if (!user.is_object())
        throw BadAnswer("the backend answered without an account");
    auto record = std::make_shared<platform::UserRecord>();
    // The defaults cover missing members only; value() throws when a member is there with another
    // type.
    record->UserId = user.value("uid", "");
    record->Email = user.value("email", "");
    record->DisplayName = user.value("displayName", "");
    record->IsEmailVerified = user.value("emailVerified", false);
    if (record->UserId.empty())
        throw BadAnswer("the backend answered an account without a user id");
    return record;
}

platform::Snapshot snapshotFromJson(const std::string& path, const nlohmann::json& value) {
    platform::Snapshot root;
    auto first = path.find_first_not_of('/');
    auto last = path.find_last_not_of('/');
    // Outer slashes are trimmed so that child paths join with single ones: "/a/b/" becomes "a/b".
    root.Path = first == std::string::npos ? std::string() : path.substr(first, last - first + 1);
    root.Key = lastKey(root.Path);
    fill(root, value);
    return root;
}

nlohmann::json dbValueJson(const platform::DbValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return nullptr;
            else
                return v;
        },
        value);
}

nlohmann::json functionDataJson(const platform::FunctionData& data) {
    // Starting from an explicit object makes empty data serialize as {} and not as null.
    auto object = nlohmann::json::object();
    for (const auto& [key, value] : data)
        object[key] = dbValueJson(value);
    return object;
}

platform::FunctionData functionDataFromJson(const nlohmann::json& data) {
    platform::FunctionData out;
    if (!data.is_object())
        return out;
    for (const auto& [key, value] : data.items()) {
        if (value.is_null())
            out[key] = std::monostate{};
        else if (auto scalar = scalarFromJson<platform::FunctionValue>(value))
            out[key] = *scalar;
        else
            out[key] = value.dump();  // a nested value arrives as its JSON text
    }
    return out;
}

}  // namespace adapters::http
