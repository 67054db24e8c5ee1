/*
 * Turns each spdlog message into one line of JSON; setupLogging() installs it when the log format
 * is "json".
 */
#include "JsonLogFormatter.h"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <nlohmann/json.hpp>

namespace rewardsserver {

namespace {

class JsonLogFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        using namespace std::chrono;
        // The formatted time stops at whole seconds, so only the remainder is kept: 1500 ms gives
        // 500.
        auto millis = duration_cast<milliseconds>(msg.time.time_since_epoch()).count() % 1000;
        auto level = spdlog::level::to_string_view(msg.level);
        nlohmann::ordered_json line = {
            {"time", fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z",
                                 fmt::gmtime(system_clock::to_time_t(msg.time)), millis)},
            {"level", std::string(level.data(), level.size())},
            {"thread", msg.thread_id},
            {"message", std::string(msg.payload.data(), msg.payload.size())},
        };
        // Indent -1 keeps the object on one line, and line breaks inside a message are escaped, so
        // the newline added below ends the record.
        auto text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        dest.append(text.data(), text.data() + text.size());
        dest.push_back('\n');
    }

    // spdlog clones the formatter so that each sink of a logger has its own.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<JsonLogFormatter>(); }
};

}  // namespace

std::unique_ptr<spdlog::formatter> makeJsonLogFormatter() {
    return std::make_unique<JsonLogFormatter>();
}

}  // namespace rewardsserver
