/*
 * Turns service events into updates of shared metrics. One function registers the families up
 * front; the others find the same metrics again by name and labels and update them. Names and help
 * texts used by both sides sit in constants, so a series registered at 0 and the one an event
 * updates are the same object.
 */
#include "backend/metrics/Events.h"

#include <string>
#include <vector>

#include "backend/metrics/Registry.h"

namespace backend::metrics {

namespace {

constexpr const char* throttleName = "rewards_throttle_refusals_total";
constexpr const char* throttleHelp = "Requests refused by a throttle.";
constexpr const char* quotaName = "rewards_quota_refusals_total";
constexpr const char* quotaHelp = "Requests refused by a quota.";
constexpr const char* cashoutsName = "rewards_cashouts_total";
constexpr const char* cashoutsHelp = "Cashout decisions by outcome.";
constexpr const char* storageFullName = "rewards_storage_full";
constexpr const char* storageFullHelp = "1 while writes are refused because the database's disk is full.";
constexpr const char* commitName = "rewards_storage_commit_seconds";
constexpr const char* commitHelp = "Time of one storage commit.";
constexpr const char* batchName = "rewards_storage_commit_batch_size";
constexpr const char* batchHelp = "Write transactions carried by one group commit.";

// Doubling bounds: a batch of 3 is counted under the bound 4, and one above 1024 only under
// "+Inf". The function-local static is built on first use, so it is ready even if the registry is
// first used during static initialisation.
const std::vector<double>& batchBuckets() {
    static const std::vector<double> buckets{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
    return buckets;
}

}  // namespace

// Takes the registry as a parameter because Registry::global() calls this while initialising its
// own static; calling global() here would re-enter that initialisation.
void startDocumentedMetrics(Registry& r) {
    // The throttles and quotas that exist; one added elsewhere shows from its first refusal.
    for (const char* what : {"password", "provider", "signup", "mail"})
        r.counter(throttleName, throttleHelp, {{"throttle", what}});
    for (const char* quota : {"tree-bytes", "children", "requests"})
        r.counter(quotaName, quotaHelp, {{"quota", quota}});
    for (const char* outcome : {"granted", "refused"})
        r.counter(cashoutsName, cashoutsHelp, {{"outcome", outcome}});
    r.gauge(storageFullName, storageFullHelp);
    r.histogram(commitName, commitHelp, latencyBuckets());
    r.histogram(batchName, batchHelp, batchBuckets());
    // The HTTP server's own (backend/http/ServerState.cpp), with the same help texts.
    r.counter("rewards_http_connections_refused_total",
              "Connections answered 503 because too many were open.");
    r.gauge("rewards_http_open_connections", "Open HTTP connections.");
    // Only the family is declared: a sample without its route and status labels would be a series
    // no request ever updates.
    r.declareCounter("rewards_http_requests_total", "HTTP requests by route and status.");
    r.declareCounter("rewards_console_requests_total", "HTTP requests by route and status.");
}

void throttleRefused(std::string_view what) {
    // The label varies per call, so the counter can't be kept in a static as below. Each new name
    // adds a series that stays for the life of the process.
    Registry::global().counter(throttleName, throttleHelp, {{"throttle", std::string(what)}}).add();
}

void quotaRefused(std::string_view quota) {
    Registry::global().counter(quotaName, quotaHelp, {{"quota", std::string(quota)}}).add();
}

void cashoutDecided(bool granted) {
    // Both references are resolved on the first call and stay valid because the global registry is
    // never destroyed.
    static Counter& grantedCount =
        Registry::global().counter(cashoutsName, cashoutsHelp, {{"outcome", "granted"}});
    static Counter& refusedCount =
        Registry::global().counter(cashoutsName, cashoutsHelp, {{"outcome", "refused"}});
    (granted ? grantedCount : refusedCount).add();
}

void storageFull(bool full) {
    static Gauge& gauge = Registry::global().gauge(storageFullName, storageFullHelp);
    gauge.set(full ? 1 : 0);
}

void storageCommitted(std::chrono::nanoseconds latency, std::size_t batchSize) {
    static Histogram& commitSeconds = Registry::global().histogram(commitName, commitHelp, latencyBuckets());
    static Histogram& batch = Registry::global().histogram(batchName, batchHelp, batchBuckets());
    // Converts to fractional seconds, the unit of latencyBuckets(): 3,000,000 ns becomes 0.003 and
    // lands under the bound 0.005.
    commitSeconds.observe(std::chrono::duration<double>(latency).count());
    batch.observe(static_cast<double>(batchSize));
}

}  // namespace backend::metrics
