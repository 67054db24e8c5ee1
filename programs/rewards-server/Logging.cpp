#include "Logging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "JsonLogFormatter.h"

namespace rewardsserver {

namespace {

constexpr std::size_t logQueueLines = 8192;

// A file that can be reopened by its name while lines are written.
class ReopenableFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit ReopenableFileSink(const std::string& file) { _file.open(file, false); }
    void reopen() {
        std::lock_guard lock(mutex_);
        _file.reopen(false);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        _file.write(line);
    }
    void flush_() override { _file.flush(); }

  private:
    spdlog::details::file_helper _file;
};

// Puts the journal's "<N>" priority before what `inner` writes.
class PriorityFormatter final : public spdlog::formatter {
  public:
    explicit PriorityFormatter(std::unique_ptr<spdlog::formatter> inner) : _inner(std::move(inner)) {}
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        fmt::format_to(std::back_inserter(dest), "<{}>", journalPriority(msg.level));
        _inner->format(msg, dest);
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<PriorityFormatter>(_inner->clone());
    }

  private:
    std::unique_ptr<spdlog::formatter> _inner;
};

std::unique_ptr<spdlog::formatter> lineFormatter(const std::string& format) {
    if (format == "json")
        return makeJsonLogFormatter();
    if (format == "text")
        // One line per event: time, level, then the message's own key=value fields.
        return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%e%z level=%l thread=%t %v");
    throw ConfigError(fmt::format("configuration: log format \"{}\" is not text or json", format));
}

std::mutex fileSinkMutex;
std::shared_ptr<ReopenableFileSink> fileSink;  // under fileSinkMutex

}  // namespace

spdlog::level::level_enum parseLogLevel(const std::string& name) {
    auto level = spdlog::level::from_str(name);
    if (level == spdlog::level::off && name != "off")
        throw ConfigError(fmt::format("configuration: unknown log level \"{}\"", name));
    return level;
}

int journalPriority(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug: return 7;  // debug
        case spdlog::level::info: return 6;   // info
        case spdlog::level::warn: return 4;   // warning
        case spdlog::level::err: return 3;    // err
        case spdlog::level::critical: return 2;  // crit
        default: return 6;
    }
}

bool stderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream)
        return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat st {};
    return fstat(STDERR_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

void setupLogging(const LogSettings& settings) {
    auto level = parseLogLevel(settings.level);
    auto formatter = lineFormatter(settings.format);
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_formatter(stderrIsJournal() ? std::make_unique<PriorityFormatter>(formatter->clone())
                                             : formatter->clone());
    std::vector<spdlog::sink_ptr> sinks{console};
    std::shared_ptr<ReopenableFileSink> file;
    if (!settings.file.empty()) {
        try {
            file = std::make_shared<ReopenableFileSink>(settings.file.string());
        } catch (const spdlog::spdlog_ex& e) {
            throw ConfigError(fmt::format("configuration: log file: {}", e.what()));
        }
        file->set_formatter(formatter->clone());
        sinks.push_back(file);
    }
    // Lines are written by a thread of their own: the request log is one line per request, and
    // writing it on the I/O threads, one at a time under the sink's lock, cost a quarter of the
    // reads per second. A full queue makes the caller wait, so no line is dropped.
    static std::once_flag pool;
    std::call_once(pool, [] { spdlog::init_thread_pool(logQueueLines, 1); });
    auto logger =
        std::make_shared<spdlog::async_logger>("rewards-server", sinks.begin(), sinks.end(),
                                               spdlog::thread_pool(), spdlog::async_overflow_policy::block);
    logger->set_level(level);
    logger->flush_on(spdlog::level::warn);
    spdlog::drop("rewards-server");
    spdlog::set_default_logger(logger);
    {
        std::lock_guard lock(fileSinkMutex);
        fileSink = file;
    }
    // Info lines reach the file and the journal within a second, also on a quiet server.
    static std::once_flag flusher;
    std::call_once(flusher, [] { spdlog::flush_every(std::chrono::seconds(1)); });
}

void reopenLogFile() {
    std::shared_ptr<ReopenableFileSink> file;
    {
        std::lock_guard lock(fileSinkMutex);
        file = fileSink;
    }
    if (!file)
        return;
    // Closing the old file writes out what it buffered; lines still queued go to the new one.
    try {
        file->reopen();
    } catch (const spdlog::spdlog_ex& e) {
        spdlog::error("log: cannot reopen the log file: {}", e.what());
    }
}

void setLogLevel(const std::string& level) {
    spdlog::default_logger()->set_level(parseLogLevel(level));
}

}  // namespace rewardsserver
