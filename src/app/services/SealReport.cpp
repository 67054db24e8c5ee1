#include "app/services/SealReport.h"

#include <fmt/format.h>

#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "base/Executors.h"
#include "platform/Platform.h"

namespace app::services {

void SealReport::SendDue(SaveService& saves, CoinServer& coins) {
    base::assertMainThread("SealReport::SendDue");
    if (auto found = saves.TakeSealMismatch())
        _due = Due{*found, CoinServer::NewOperationId("seal")};
    if (!_due || _sending)
        return;
    _sending = true;
    platform::FunctionData data{{"balance", int64_t{_due->coins}}, {"op", _due->op}};
    // The context outlives every call its services start, so `this` is still there at the answer.
    coins.Change(CoinServer::Always(), "reportRecordMismatch", std::move(data),
                 [this, op = _due->op](const nlohmann::json* reply, const CoinServer::Failure& failure) {
                     _sending = false;
                     // Kept for a later try only when nothing answered: a refusal is the server's say.
                     if (reply == nullptr && failure.kind == platform::FailureKind::Unreachable)
                         return;
                     if (reply == nullptr && platform::Get().log != nullptr)
                         platform::Get().log->Error(
                             fmt::format("The server refused the record report: {}", failure.text));
                     if (_due && _due->op == op)
                         _due.reset();
                 });
}

}  // namespace app::services
