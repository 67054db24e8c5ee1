// The cashout decision ("getsmth"), made on the server's own figures. Request: "coins", "email",
// "adswatched", "extracoins" (as the app sends them) and the app's operation id "op". Reply,
// exactly one of:
//   {"ch": true}                          the claim disagrees with the ledger, or the player is
//                                         flagged already (kept until an operator clears it)
//   {"error": text}                       refused; the text is shown to the player
//   {"amount": btc, "amountEur": eur}     granted; both as texts
// The refusals come in the order the app checks them itself: the minimum (the economy
// environment's MINIMUM_WITHDRAW), the ads the server counted, a verified address, the waiting
// period, the address format. A grant reserves the whole balance with a ledger entry and writes
// the "Withdraw" record in the same transaction. Every decision is recorded; a retry with the same
// operation id answers the first decision.
#pragma once

#include <nlohmann/json.hpp>

#include "backend/ServiceConfig.h"
#include "backend/functions/FunctionRegistry.h"

namespace backend::storage {
class Storage;
}
namespace backend::economy {
class Economy;
}
namespace backend::payouts {
class Payouts;
}
namespace backend::tree {
class PushKeyGenerator;
}

namespace backend::functions {

nlohmann::json decideCashout(storage::Storage& storage, economy::Economy& economy,
                             tree::PushKeyGenerator& keys, const CashoutSettings& settings,
                             const CallContext& context, const nlohmann::json& data,
                             payouts::Payouts* payouts = nullptr);

}  // namespace backend::functions
