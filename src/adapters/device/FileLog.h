// The platform log: structured lines through spdlog to a file (and standard error when asked).
#pragma once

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
    FileLog(const std::filesystem::path& file, bool toStderr);
    ~FileLog() override;
    void Debug(std::string_view line) override;
    void Info(std::string_view line) override;
    void Error(std::string_view line) override;

  private:
    std::shared_ptr<spdlog::logger> _logger;
};

}  // namespace adapters
