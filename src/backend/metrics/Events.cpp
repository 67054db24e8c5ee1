/*
 * Feeds the service's events into the global registry. The refusal counters take their label from
 * the argument, so they look the metric up on each call; the others have fixed labels and keep a
 * static reference from the first call, which stays valid because the global registry is never
 * destroyed. A metric shows up in the output from its first use on.
 */
#include "backend/metrics/Events.h"

#include <string>

#include "backend/metrics/Registry.h"

namespace backend::metrics {

void throttleRefused(std::string_view what) {
    Registry::global()
        .counter("rewards_throttle_refusals_total", "Requests refused by a throttle.",
                 {{"throttle", std::string(what)}})
        .add();
}

void quotaRefused(std::string_view quota) {
    Registry::global()
        .counter("rewards_quota_refusals_total", "Requests refused by a quota.",
                 {{"quota", std::string(quota)}})
        .add();
}

void cashoutDecided(bool granted) {
    // Both outcomes are registered at the first decision, so the one that has not happened yet is
    // shown as 0.
    static Counter& grantedCount = Registry::global().counter(
        "rewards_cashouts_total", "Cashout decisions by outcome.", {{"outcome", "granted"}});
    static Counter& refusedCount = Registry::global().counter(
        "rewards_cashouts_total", "Cashout decisions by outcome.", {{"outcome", "refused"}});
    (granted ? grantedCount : refusedCount).add();
}

void storageFull(bool full) {
    static Gauge& gauge = Registry::global().gauge(
        "rewards_storage_full", "1 while writes are refused because the database's disk is full.");
    gauge.set(full ? 1 : 0);
}

void storageCommitted(std::chrono::nanoseconds latency, std::size_t batchSize) {
    static Histogram& commitSeconds = Registry::global().histogram(
        "rewards_storage_commit_seconds", "Time of one storage commit.", latencyBuckets());
    static Histogram& batch = Registry::global().histogram("rewards_storage_commit_batch_size",
                                                           "Write transactions carried by one group commit.",
                                                           {1, 2, 4, 8, 16, 32, 64, 128, 256});
    // Buckets and sum are in seconds: 250 microseconds are observed as 0.00025.
    commitSeconds.observe(std::chrono::duration<double>(latency).count());
    batch.observe(static_cast<double>(batchSize));
}

}  // namespace backend::metrics
