/*
 * Stores metrics in two levels, families by name and then metrics by label set, and renders them
 * as text. A look-up first resolves the family, then the metric inside it, each step trying a
 * shared lock before an exclusive one. The returned references stay valid without the lock because
 * map nodes and the heap-allocated metrics don't move and nothing here removes them. Updates are
 * relaxed atomics that bypass the mutex, so rendering can run alongside them.
 */
#include "backend/metrics/Registry.h"

#include "backend/metrics/Events.h"
#include "backend/metrics/Process.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace backend::metrics {

namespace {

// Backslash, quote and newline would break the quoted label value, so they are escaped: a"b
// becomes a\"b, and a newline becomes a backslash and the letter n.
std::string escapedLabelValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// The extra pair goes last and is not escaped; renderText uses it for a bucket's bound, as in
// {route="/x",le="0.5"}. With no labels at all the result is empty, leaving the bare metric name.
std::string labelText(const Labels& labels, const std::string& extraName = {},
                      const std::string& extraValue = {}) {
    if (labels.empty() && extraName.empty())
        return {};
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : labels) {
        out += fmt::format("{}{}=\"{}\"", first ? "" : ",", name, escapedLabelValue(value));
        first = false;
    }
    if (!extraName.empty())
        out += fmt::format("{}{}=\"{}\"", first ? "" : ",", extraName, extraValue);
    return out + "}";
}

std::string number(double value) {
    // fmt would print "inf", while the text format spells it "+Inf" or "-Inf".
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    return fmt::format("{}", value);
}

// Labels are compared as an ordered vector, so the same pairs in another order make a separate
// metric. The arguments are used only when the metric is created.
template <class Metric, class... Args>
Metric& findOrAdd(std::shared_mutex& mutex, std::map<Labels, std::unique_ptr<Metric>>& metrics,
                  const Labels& labels, Args&&... args) {
    {
        std::shared_lock lock(mutex);
        if (auto it = metrics.find(labels); it != metrics.end())
            return *it->second;
    }
    std::unique_lock lock(mutex);
    // Another thread may have added the metric between the two locks; then the slot is already
    // filled and is kept, so references handed out earlier stay valid.
    auto& slot = metrics[labels];
    if (!slot)
        slot = std::make_unique<Metric>(std::forward<Args>(args)...);
    return *slot;
}

}  // namespace

// The array size reads _bounds, so _bounds must stay declared before _counts in the class. Sorting
// is what lets observe() use a binary search.
Histogram::Histogram(std::vector<double> bounds)
    : _bounds(std::move(bounds)), _counts(new std::atomic<std::uint64_t>[_bounds.size() + 1]) {
    std::sort(_bounds.begin(), _bounds.end());
    for (std::size_t i = 0; i <= _bounds.size(); ++i)
        _counts[i].store(0, std::memory_order_relaxed);
}

void Histogram::observe(double value) {
    // Finds the first bound not below the value, so a bound includes its own value. With bounds 1,
    // 2, 4: 2 goes to slot 1, 3 to slot 2, and 9 to slot 3, the one above all bounds.
    auto at = std::lower_bound(_bounds.begin(), _bounds.end(), value) - _bounds.begin();
    _counts[static_cast<std::size_t>(at)].fetch_add(1, std::memory_order_relaxed);
    _sum.fetch_add(value, std::memory_order_relaxed);
}

// Slots hold separate counts and are summed only here, so observe() touches just one: 1, 0, 2, 1
// becomes 1, 1, 3, 4.
std::vector<std::uint64_t> Histogram::cumulativeCounts() const {
    std::vector<std::uint64_t> out(_bounds.size() + 1);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i <= _bounds.size(); ++i) {
        total += _counts[i].load(std::memory_order_relaxed);
        out[i] = total;
    }
    return out;
}

Registry::Family& Registry::family(const std::string& name, const std::string& help, Kind kind) {
    {
        std::shared_lock lock(_mutex);
        if (auto it = _families.find(name); it != _families.end()) {
            if (it->second.kind != kind)
                throw std::logic_error(fmt::format("metric {} is registered as another kind", name));
            return it->second;
        }
    }
    std::unique_lock lock(_mutex);
    // Inserts only if the name is still absent. The kind is checked again because another thread
    // may have registered the name after the shared lock was released.
    auto [it, added] = _families.try_emplace(name, Family{kind, help, {}, {}, {}});
    if (!added && it->second.kind != kind)
        throw std::logic_error(fmt::format("metric {} is registered as another kind", name));
    return it->second;
}

Counter& Registry::counter(const std::string& name, const std::string& help, const Labels& labels) {
    // family() runs first as an argument and releases the mutex before findOrAdd locks it again;
    // holding it across both would lock it twice on one thread.
    return findOrAdd(_mutex, family(name, help, Kind::Counter).counters, labels);
}

Gauge& Registry::gauge(const std::string& name, const std::string& help, const Labels& labels) {
    return findOrAdd(_mutex, family(name, help, Kind::Gauge).gauges, labels);
}

Histogram& Registry::histogram(const std::string& name, const std::string& help,
                               const std::vector<double>& bounds, const Labels& labels) {
    // The bounds count only for the first call with these labels; later calls get the existing
    // histogram with its original buckets.
    return findOrAdd(_mutex, family(name, help, Kind::Histogram).histograms, labels, bounds);
}

void Registry::declareCounter(const std::string& name, const std::string& help) {
    family(name, help, Kind::Counter);
}

void Registry::addCollector(std::function<std::string()> collector) {
    std::unique_lock lock(_mutex);
    _collectors.push_back(std::move(collector));
}

std::string Registry::renderText() const {
    // Held to the end, so new registrations wait, while look-ups of existing metrics and updates
    // can go on.
    std::shared_lock lock(_mutex);
    std::string out;
    for (const auto& [name, family] : _families) {
        // Indexed by the Kind value, so the order must match the enumerators.
        static constexpr const char* kinds[] = {"counter", "gauge", "histogram"};
        out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, family.help, name,
                           kinds[static_cast<int>(family.kind)]);
        for (const auto& [labels, counter] : family.counters)
            out += fmt::format("{}{} {}\n", name, labelText(labels), counter->value());
        for (const auto& [labels, gauge] : family.gauges)
            out += fmt::format("{}{} {}\n", name, labelText(labels), gauge->value());
        for (const auto& [labels, histogram] : family.histograms) {
            auto counts = histogram->cumulativeCounts();
            const auto& bounds = histogram->bounds();
            // There is one more count than bounds; the last round is the "+Inf" bucket, whose
            // value _count repeats below.
            for (std::size_t i = 0; i < counts.size(); ++i) {
                std::string le = i < bounds.size() ? number(bounds[i]) : "+Inf";
                out += fmt::format("{}_bucket{} {}\n", name, labelText(labels, "le", le), counts[i]);
            }
            out += fmt::format("{}_sum{} {}\n", name, labelText(labels), number(histogram->sum()));
            out += fmt::format("{}_count{} {}\n", name, labelText(labels), counts.back());
        }
    }
    // Collectors run under the shared lock, so one must not call back into this registry, which
    // would lock the mutex again on the same thread.
    for (const auto& collector : _collectors)
        out += collector();
    return out;
}

Registry& Registry::global() {
    // Never destroyed: threads that outlive main's locals may still count.
    static auto* registry = [] {
        // The static is set only once the lambda returns, so other threads wait and first see the
        // registry with its documented metrics in place.
        auto* r = new Registry();
        r->addCollector(processMetricsText);
        startDocumentedMetrics(*r);
        return r;
    }();
    return *registry;
}

// In seconds; anything slower than 10 is counted only under "+Inf".
const std::vector<double>& latencyBuckets() {
    static const std::vector<double> buckets{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                             0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};
    return buckets;
}

}  // namespace backend::metrics
