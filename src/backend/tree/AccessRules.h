// Who may read and write what in the tree. The rules grant only what the app needs:
//   HashValue                read by signed-in players; never written by them
//   Codes/<code>[/...]       read by signed-in players
//   Codes/<code>/LastLogin   text, written only by the node's owner (the account whose write created it)
//   Codes/<code>/Email       text equal to the owner's own address, written only by the owner
//   Codes/<code>/<code>      a value left by older apps: deleted only by the owner, written by no one
//   Withdraw/<key>           created once with the ten members of a cashout record whose UserEmail is
//                            the writer's address; never read by players
// Everything else is refused with "permission denied".
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "backend/ServiceConfig.h"
#include "backend/Types.h"
#include "backend/tree/Path.h"

namespace backend::storage {
class Transaction;
}

namespace backend::tree {

// What a permitted write must do besides writing the value.
struct WriteEffects {
    bool claimsCodeNode = false;    // record the writer as the owner of Codes/<code>
    std::string codeNodePath;       // Codes/<code> when the write touches a code node
    bool confirmationOnly = false;  // the write confirms a record the server wrote; nothing is stored
};

[[noreturn]] void denyAccess();

bool isCode(std::string_view key);  // six characters of A-Z and 0-9

void checkRead(const Path& path);
void checkNewKey(const Path& parent);
// `value` is the whole new value of the node at `path` (null = delete). Looks at the stored tree
// through `tx`, which must be the write's own transaction.
WriteEffects checkWrite(storage::Transaction& tx, const UserInfo& user, const Path& path,
                        const nlohmann::json& value, const TreeLimits& limits);

}  // namespace backend::tree
