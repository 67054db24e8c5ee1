// A device's report that the player record it keeps no longer matches its seal
// ("reportRecordMismatch"). The app never decides such a thing alone: it tells the server, whose
// books say whether the record can be an honest copy. Request: "op" (the app's operation id) and
// "balance", the coins the record holds (a whole number from 0 to 2^31-1); nothing else is taken.
// Reply: {"recorded", "flagged"} and the wallet.
//
// The rule: a record whose balance is more than the highest balance the account's ledger ever
// held cannot come from any reply of this server, so the account is flagged ("ch", kept until an
// operator clears it), as a cashout claiming such coins is. Any other mismatch is an honest copy
// under an old seal (after an operator's new salt, a restored backup): nothing is flagged. A
// ledger too long to read whole in one call (more than 1,000 entries) is never flagged on a report.
// Each report is written to the account's ledger as a "record-mismatch" entry of 0 coins (what the
// record held, the highest balance and the outcome), at most one a day unless it flags; a retry
// with the same operation id answers the first reply.
#pragma once

#include <nlohmann/json.hpp>

#include "backend/functions/FunctionRegistry.h"

namespace backend::storage {
class Storage;
}
namespace backend::economy {
class Economy;
}

namespace backend::functions {

void registerRecordReport(FunctionRegistry& registry, storage::Storage& storage, economy::Economy& economy);

}  // namespace backend::functions
