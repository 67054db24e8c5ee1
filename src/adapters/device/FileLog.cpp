/*
 * Sends each log line through one spdlog logger to a size-rotated file and, on request, to
 * standard error as well.
 */
#include "adapters/device/FileLog.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace adapters {

FileLog::FileLog(const std::filesystem::path& file, bool toStderr, std::size_t maxBytes, std::size_t maxFiles) {
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), maxBytes, maxFiles));
    if (toStderr)
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    _logger = std::make_shared<spdlog::logger>("app", sinks.begin(), sinks.end());
    _logger->set_level(spdlog::level::debug);
    // Info and error lines reach the file at once, while debug lines may wait in the buffer for
    // the next such line or the destructor.
    _logger->flush_on(spdlog::level::info);
}

FileLog::~FileLog() {
    _logger->flush();
}

void FileLog::Debug(std::string_view line) {
    _logger->debug("{}", line);
}
void FileLog::Info(std::string_view line) {
    _logger->info("{}", line);
}
void FileLog::Error(std::string_view line) {
    _logger->error("{}", line);
}

}  // namespace adapters
