/*
 * Decides whether a player may read, write or ask for a new key at a tree path, and throws for
 * whatever no branch allows. checkWrite routes by the shape of the path: a child of a code node
 * goes to checkCodeWrite, a cashout record is matched against a fixed member table. What the
 * caller must still do comes back as WriteEffects. Ownership and existence are looked up through
 * the passed transaction, so the verdict holds only for a write made in that same one.
 */
#include "backend/tree/AccessRules.h"

#include <array>

#include "backend/ServiceError.h"
#include "backend/storage/Storage.h"
#include "backend/util/Text.h"

namespace backend::tree {

namespace {

constexpr std::size_t maxLastLoginBytes = 64;

struct MemberRule {
    const char* name;
    enum { Integer, Text, TextOrNull } type;
};

// The stored cashout record, member for member.
constexpr std::array<MemberRule, 10> withdrawMembers = {{
    {"Coins", MemberRule::Integer},
    {"CoinsFromRef", MemberRule::Integer},
    {"AdsWatched", MemberRule::Integer},
    {"CashoutDate", MemberRule::Text},
    {"DisplayName", MemberRule::TextOrNull},
    {"WithdrawEmail", MemberRule::Text},
    {"UserEmail", MemberRule::Text},
    {"CoinsFromPoll", MemberRule::Integer},
    {"AmountEur", MemberRule::Text},
    {"AmountBtc", MemberRule::Text},
}};

// Goes by the JSON type, not the value: 5 passes, while 5.0 is parsed as a float and fails.
bool isInt32(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        return n >= INT32_MIN && n <= INT32_MAX;
    }
    return false;
}

bool sameAddress(const std::string& a, const std::string& b) {
    return util::foldEmail(a) == util::foldEmail(b);
}

bool isWithdrawRecord(const nlohmann::json& value, const UserInfo& user) {
    // Equal size, with each name found below, leaves no room for extra members. Null is not an
    // object, so a player's delete fails here too.
    if (!value.is_object() || value.size() != withdrawMembers.size())
        return false;
    for (const auto& rule : withdrawMembers) {
        auto it = value.find(rule.name);
        if (it == value.end())
            return false;
        bool ok = rule.type == MemberRule::Integer ? isInt32(*it)
                  : rule.type == MemberRule::Text  ? it->is_string()
                                                   : (it->is_string() || it->is_null());
        if (!ok)
            return false;
    }
    // The loop has proved UserEmail to be a string, so get cannot throw a type error.
    return sameAddress(value["UserEmail"].get<std::string>(), user.email);
}

// Reads keys[1] and keys[2] unchecked: checkWrite calls it only for three-key paths whose second
// key is a code.
WriteEffects checkCodeWrite(storage::Transaction& tx, const UserInfo& user, const Path& path,
                            const nlohmann::json& value) {
    WriteEffects effects;
    effects.codeNodePath = "Codes/" + path.keys[1];
    const std::string& child = path.keys[2];
    auto owner = tx.nodeOwner(effects.codeNodePath);

    if (child == "LastLogin" || child == "Email") {
        if (!value.is_string())
            denyAccess();
        const auto& text = value.get_ref<const std::string&>();
        if (child == "LastLogin" && text.size() > maxLastLoginBytes)
            denyAccess();
        if (child == "Email" && !sameAddress(text, user.email))
            denyAccess();
        if (owner) {
            if (*owner != user.uid)
                denyAccess();
        } else {
            // No owner: the node is free only if it holds nothing (an operator may have made it).
            if (tx.hasLeaves(effects.codeNodePath))
                denyAccess();
            // Only reported here: the caller has to store the owner in the same transaction. The
            // first LastLogin write to an empty Codes/ABC123 claims the node; once that is stored,
            // the owner branch above decides.
            effects.claimsCodeNode = true;
        }
        return effects;
    }

    if (isCode(child)) {
        // Referral coins go through the server's functions; a child named like a code is a value
        // left by older apps, which only the owner may clear. Nobody writes one any more.
        if (!owner || *owner != user.uid || !value.is_null())
            denyAccess();
        return effects;
    }
    denyAccess();
}

}  // namespace

void denyAccess() {
    throw ServiceError(ErrorKind::PermissionDenied, "permission denied");
}

bool isCode(std::string_view key) {
    if (key.size() != 6)
        return false;
    for (char c : key) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

void checkRead(const Path& path) {
    const auto& k = path.keys;
    if (k.size() == 1 && k[0] == "HashValue")
        return;
    // Needs two keys: Codes/ABC123 can be read, but Codes itself is refused, so the codes cannot
    // be listed.
    if (k.size() >= 2 && k[0] == "Codes")
        return;
    denyAccess();
}

void checkNewKey(const Path& parent) {
    if (parent.keys.size() == 1 && parent.keys[0] == "Withdraw")
        return;
    denyAccess();
}

WriteEffects checkWrite(storage::Transaction& tx, const UserInfo& user, const Path& path,
                        const nlohmann::json& value, const TreeLimits& limits) {
    const auto& k = path.keys;
    if (k.size() == 3 && k[0] == "Codes" && isCode(k[1]))
        return checkCodeWrite(tx, user, path, value);
    if (k.size() == 2 && k[0] == "Withdraw" && !limits.serverWritesWithdrawRecords) {
        // A leaf at the path or below it refuses the write, so an existing record is not
        // overwritten.
        if (!isWithdrawRecord(value, user) || tx.hasLeaves(path.text))
            denyAccess();
        return {};
    }
    // The record check must run before the confirmation: it proves that Coins is there and an
    // integer before it is read, and keeps a malformed record from using up the one confirmation.
    if (k.size() == 2 && k[0] == "Withdraw") {
        // The server writes the record of a granted cashout itself, in the decision's transaction; the
        // app's own write only confirms that record, once, and stores nothing.
        if (!isWithdrawRecord(value, user) ||
            !tx.confirmWithdrawRecord(user.uid, value["Coins"].get<std::int64_t>()))
            denyAccess();
        WriteEffects effects;
        effects.confirmationOnly = true;
        return effects;
    }
    denyAccess();
}

}  // namespace backend::tree
