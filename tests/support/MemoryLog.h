// A log that keeps its lines for the test to read.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Device.h"

namespace testsupport {

class MemoryLog : public platform::Log {
  public:
    struct Line {
        char level;  // 'D', 'I', 'E'
        std::string text;
    };
    void Debug(std::string_view line) override { add('D', line); }
    void Info(std::string_view line) override { add('I', line); }
    void Error(std::string_view line) override { add('E', line); }

    std::vector<Line> Lines() const {
        std::lock_guard lock(_mutex);
        return _lines;
    }
    // Lines of one level that contain `part`.
    std::size_t Count(char level, std::string_view part = {}) const {
        std::lock_guard lock(_mutex);
        std::size_t n = 0;
        for (const auto& l : _lines) {
            if (l.level == level && l.text.find(part) != std::string::npos)
                ++n;
        }
        return n;
    }

  private:
    void add(char level, std::string_view line) {
        std::lock_guard lock(_mutex);
        _lines.push_back({level, std::string(line)});
    }
    mutable std::mutex _mutex;
    std::vector<Line> _lines;
};

}  // namespace testsupport
