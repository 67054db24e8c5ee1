// A process-wide registry of counters, gauges and histograms, rendered in the Prometheus text
// format for GET /metrics. Thread-safe: any thread may look up or update a metric at any time.
// A metric handed out lives as long as the registry (the process, for global()), so callers on a
// hot path look it up once and keep the reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace backend::metrics {

// Label names and values, e.g. {{"route", "/v1/database/read"}, {"status", "200"}}.
using Labels = std::vector<std::pair<std::string, std::string>>;

class Counter {
  public:
    void add(std::uint64_t n = 1) { _value.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t value() const { return _value.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> _value{0};
};

class Gauge {
  public:
    void add(std::int64_t n) { _value.fetch_add(n, std::memory_order_relaxed); }
    void set(std::int64_t n) { _value.store(n, std::memory_order_relaxed); }
    std::int64_t value() const { return _value.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::int64_t> _value{0};
};

// Observations counted into fixed buckets (upper bounds, ascending) plus their sum and count.
class Histogram {
  public:
    explicit Histogram(std::vector<double> bounds);
    void observe(double value);

    const std::vector<double>& bounds() const { return _bounds; }
    // Cumulative counts per bound, then the total count last (the "+Inf" bucket).
    std::vector<std::uint64_t> cumulativeCounts() const;
    double sum() const { return _sum.load(std::memory_order_relaxed); }

  private:
    std::vector<double> _bounds;
    std::unique_ptr<std::atomic<std::uint64_t>[]> _counts;  // one per bound, plus one above all
    std::atomic<double> _sum{0};
};

class Registry {
  public:
    // The same name and labels answer the same metric. A name keeps the kind and help text of its
    // first registration; asking for it as another kind throws std::logic_error.
    Counter& counter(const std::string& name, const std::string& help, const Labels& labels = {});
    Gauge& gauge(const std::string& name, const std::string& help, const Labels& labels = {});
    Histogram& histogram(const std::string& name, const std::string& help, const std::vector<double>& bounds,
                         const Labels& labels = {});

    // A counter family whose labels are open-ended (a route, a status): shown with its HELP and
    // TYPE from the start, before its first sample.
    void declareCounter(const std::string& name, const std::string& help);
    // Appends metrics computed when rendered (text in the same format, whole families).
    void addCollector(std::function<std::string()> collector);

    // Every metric, grouped by name with HELP and TYPE lines, in name order; then the collectors'.
    std::string renderText() const;

    static Registry& global();

  private:
    enum class Kind { Counter, Gauge, Histogram };
    struct Family {
        Kind kind;
        std::string help;
        std::map<Labels, std::unique_ptr<Counter>> counters;
        std::map<Labels, std::unique_ptr<Gauge>> gauges;
        std::map<Labels, std::unique_ptr<Histogram>> histograms;
    };
    Family& family(const std::string& name, const std::string& help, Kind kind);

    mutable std::shared_mutex _mutex;
    std::map<std::string, Family> _families;
    std::vector<std::function<std::string()>> _collectors;
};

// Latency buckets in seconds, from 100 µs to 10 s.
const std::vector<double>& latencyBuckets();

}  // namespace backend::metrics
