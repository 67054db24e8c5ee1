#include "Serve.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "ConsoleListener.h"
#include "JsonLogFormatter.h"
#include "backend/Service.h"
#include "backend/http/ApiServer.h"

namespace rewardsserver {

namespace {

constexpr std::size_t logQueueLines = 8192;

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Written to a temporary name and renamed, so a reader never sees a partial number.
void writePortFile(const std::filesystem::path& file, int port) {
    auto temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << "\n";
        if (!out)
            throw std::runtime_error(fmt::format("cannot write {}", temp.string()));
    }
    std::filesystem::rename(temp, file);
}

}  // namespace

void setupLogging(const LogSettings& settings) {
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    if (!settings.file.empty())
        sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(settings.file.string()));
    // Lines are written by a thread of their own: the request log is one line per request, and
    // writing it on the I/O threads, one at a time under the sink's lock, cost a quarter of the
    // reads per second. A full queue makes the caller wait, so no line is dropped.
    static std::once_flag pool;
    std::call_once(pool, [] { spdlog::init_thread_pool(logQueueLines, 1); });
    auto logger =
        std::make_shared<spdlog::async_logger>("rewards-server", sinks.begin(), sinks.end(),
                                               spdlog::thread_pool(), spdlog::async_overflow_policy::block);
    if (settings.format == "json")
        logger->set_formatter(makeJsonLogFormatter());
    else if (settings.format == "text")
        // One line per event: time, level, then the message's own key=value fields.
        logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z level=%l thread=%t %v");
    else
        throw ConfigError(
            fmt::format("configuration: log format \"{}\" is not text or json", settings.format));
    auto level = spdlog::level::from_str(settings.level);
    if (level == spdlog::level::off && settings.level != "off")
        throw ConfigError(fmt::format("configuration: unknown log level \"{}\"", settings.level));
    logger->set_level(level);
    logger->flush_on(spdlog::level::warn);
    spdlog::set_default_logger(logger);
}

void raiseDescriptorLimit() {
    // Every open connection holds a descriptor; the soft limit is often far below the hard one.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void blockStopSignals() {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that hangs up mid-answer must fail the write, not end the process.
    signal(SIGPIPE, SIG_IGN);
}

int serve(ServerConfig config) {
    backend::http::ApiServer server(config.http);
    auto console = makeConsoleListener(config);
    if (!config.publicBaseUrlSet) {
        config.service.publicBaseUrl = server.baseUrl();
        if (config.http.address == "0.0.0.0" || config.http.address == "::")
            spdlog::warn("publicBaseUrl is not set: verification links name {}, which only this host reaches",
                         config.service.publicBaseUrl);
    }
    // Probes get answers while the storage opens and migrates: /ready says 503 until then.
    server.start();
    backend::Service service(config.service);
    server.attach(service);
    if (console) {
        startConsole(*console, config, service);
        if (!config.console.portFile.empty())
            writePortFile(config.console.portFile, console->port());
    }
    if (!config.portFile.empty())
        writePortFile(config.portFile, server.port());
    spdlog::info("started url={} data_dir={} links={}", server.baseUrl(), config.service.dataDir.string(),
                 config.service.publicBaseUrl);
    spdlog::default_logger()->flush();

    sigset_t set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    spdlog::info("stopping signal={}", signal == SIGINT ? "SIGINT" : "SIGTERM");
    if (console)
        console->stop();
    server.stop();
    if (!config.portFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(config.portFile, ec);
    }
    spdlog::info("stopped");
    spdlog::default_logger()->flush();
    return 0;
}

}  // namespace rewardsserver
