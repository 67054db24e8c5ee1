/*
 * Builds a block of Prometheus text about the running process from /proc, sysconf and getrlimit.
 * Nothing is cached: each call reads the sources again, converts clock ticks and pages to seconds
 * and bytes, and formats one family per figure. The global registry runs it as a collector, so its
 * text follows the registered metrics.
 */
#include "backend/metrics/Process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace backend::metrics {

namespace {

// The fields of /proc/self/stat after the command name (which may hold spaces): field 3 first.
std::vector<std::string> statFields() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line))
        return {};
    // Searches from the end because the command name may itself contain ')'; the fields after the
    // last one are plain words.
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;)
        fields.push_back(f);
    return fields;
}

// Reads the first word of each line and skips the rest until "btime", the boot time in seconds
// since the epoch. Gives 0 if the line isn't found.
double bootTimeSeconds() {
    std::ifstream in("/proc/stat");
    for (std::string key; in >> key;) {
        if (key == "btime") {
            double value = 0;
            in >> value;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

std::string family(const char* name, const char* type, const char* help, double value) {
    return fmt::format("# HELP {0} {2}\n# TYPE {0} {1}\n{0} {3}\n", name, type, help, value);
}

}  // namespace

std::string processMetricsText() {
    // The highest field used is 24, at index 21, so at least 22 entries are needed; with fewer the
    // result is empty text.
    auto f = statFields();
    // Field n of the manual is f[n - 3].
    if (f.size() < 22)
        return {};
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    // User plus system time, both in ticks: 250 and 50 at 100 ticks per second give 3 seconds.
    const double cpu = (std::stod(f[14 - 3]) + std::stod(f[15 - 3])) / ticks;
    const double threads = std::stod(f[20 - 3]);
    // Field 22 counts ticks since boot, so the boot time is added to get an epoch time.
    const double start = bootTimeSeconds() + std::stod(f[22 - 3]) / ticks;
    const double virtualBytes = std::stod(f[23 - 3]);
    // Field 24 is in pages, unlike field 23 above, which is already in bytes.
    const double residentBytes = std::stod(f[24 - 3]) * page;
    std::error_code ec;
    double fds = 0;
    // The error_code overloads keep a failed open or step from throwing; the loop then ends with
    // the count so far.
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++fds;
    rlimit limit{};
    // The soft limit, which is the one the kernel enforces; 0 if the call fails.
    double maxFds = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<double>(limit.rlim_cur) : 0;

    std::string out;
    out += family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.", cpu);
    out += family("process_max_fds", "gauge", "Maximum number of open file descriptors.", maxFds);
    out += family("process_open_fds", "gauge", "Number of open file descriptors.", fds);
    out += family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", residentBytes);
    out += family("process_start_time_seconds", "gauge", "Start time of the process since the epoch in seconds.",
                  start);
    out += family("process_threads", "gauge", "Number of threads of the process.", threads);
    out += family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", virtualBytes);
    return out;
}

}  // namespace backend::metrics
