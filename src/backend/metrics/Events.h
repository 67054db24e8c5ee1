// The service's own events, counted in the global registry under fixed names. Any thread may call
// these; each costs a look-up under a shared lock and an atomic add.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace backend::metrics {

class Registry;

// Registers the metrics the operations guide tells operators to alert on, at 0 (or with their
// HELP and TYPE where the labels are open-ended), so that an alert has a series from the start.
void startDocumentedMetrics(Registry& registry);

// A request refused by a throttle; `what` names it ("password", "signup", "mail", ...).
void throttleRefused(std::string_view what);
// A request refused by a quota; `quota` names it ("tree-bytes", "children", "requests", ...).
void quotaRefused(std::string_view quota);
// A cashout decision was made.
void cashoutDecided(bool granted);
// The SQLite storage's latest write found its disk full (true) or there is room again (false).
void storageFull(bool full);
// One group commit of the storage: how long the commit took and how many transactions it carried.
void storageCommitted(std::chrono::nanoseconds latency, std::size_t batchSize);

}  // namespace backend::metrics
