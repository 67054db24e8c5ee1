// The cashout decision ("getsmth"). Request: "coins", "email", "adswatched", "extracoins" (whole
// numbers and text). Reply, exactly one of:
//   {"error": text}                       refused; the text is shown to the player
//   {"ch": true}                          the figures cannot be true; the app flags the player
//   {"amount": btc, "amountEur": eur}     granted; both as texts
// The refusals come in the order the app checks them itself. Every decision is recorded with the caller, the
// figures, the reply and the time.
#pragma once

#include <nlohmann/json.hpp>

#include "backend/ServiceConfig.h"
#include "backend/functions/FunctionRegistry.h"

namespace backend::storage {
class Storage;
}

namespace backend::functions {

nlohmann::json decideCashout(storage::Storage& storage, const CashoutSettings& settings,
                             const CallContext& context, const nlohmann::json& data);

}  // namespace backend::functions
