// The process's own figures in the Prometheus text format, read from /proc when rendered:
// process_cpu_seconds_total, process_resident_memory_bytes, process_virtual_memory_bytes,
// process_start_time_seconds, process_open_fds, process_max_fds and process_threads. Empty where
// /proc cannot be read.
#pragma once

#include <string>

namespace backend::metrics {

std::string processMetricsText();

}  // namespace backend::metrics
