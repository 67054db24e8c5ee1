// The platform log: structured lines through spdlog to a file (and standard error when asked). The
// file is rotated when it reaches `maxBytes`: it becomes <file>.1, the older ones move up, and
// `maxFiles` of them are kept.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/Device.h"

namespace spdlog {
class logger;
}

namespace adapters {

class FileLog : public platform::Log {
  public:
    // `toStderr` also echoes lines (for the desktop window, where the terminal is free).
    FileLog(const std::filesystem::path& file, bool toStderr, std::size_t maxBytes = 5 * 1024 * 1024,
            std::size_t maxFiles = 3);
    ~FileLog() override;
    void Debug(std::string_view line) override;
    void Info(std::string_view line) override;
    void Error(std::string_view line) override;

  private:
    std::shared_ptr<spdlog::logger> _logger;
};

}  // namespace adapters
