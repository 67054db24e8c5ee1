/*
 * Runs the server from binding its listeners to an orderly stop. serve() builds the listeners,
 * opens the service, publishes the ports and reports to systemd, then spends its time in a loop
 * that takes signals one at a time as ordinary return values. Stop signals leave the loop, SIGHUP
 * reloads the log, level and certificates, and a timeout feeds the watchdog. This needs
 * blockStopSignals() to run first, before other threads start, because they inherit the signal
 * mask.
 */
#include "Serve.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ConsoleListener.h"
#include "Logging.h"
#include "Systemd.h"
#include "backend/Service.h"
#include "backend/http/ApiServer.h"
#include "backend/util/LogFields.h"

namespace rewardsserver {

namespace {

using backend::util::LogValue;

// The one list of signals that are both blocked and waited for. A signal waited for but not
// blocked could still take its default action and end the process.
sigset_t serverSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Written to a temporary name and renamed, so a reader never sees a partial number.
void writePortFile(const std::filesystem::path& file, int port) {
    // The temporary file sits in the same directory, "port" beside "port.tmp", so the rename stays
    // within one file system and replaces the old file in one step.
    auto temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << "\n";
        if (!out)
            throw std::runtime_error(fmt::format("cannot write {}", temp.string()));
    }
    // The inner scope has closed the stream by now, so the number is out of its buffer before the
    // name appears.
    std::filesystem::rename(temp, file);
}

// The next signal, or 0 when `timeout` passed first (no timeout: waits for one).
int nextSignal(const sigset_t& set, std::optional<std::chrono::microseconds> timeout) {
    for (;;) {
        if (!timeout) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0)
                return signal;
            continue;
        }
        // timespec wants whole seconds and the remainder in nanoseconds: 2,500,000 microseconds
        // become 2 s and 500,000,000 ns.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timeout);
        timespec wait{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::nanoseconds(*timeout - seconds).count())};
        int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal > 0)
            return signal;
        // EAGAIN is the timeout. Another error, such as an interruption by a signal outside the
        // set, starts the wait again with the full timeout.
        if (errno == EAGAIN)
            return 0;
    }
}

// The players' listener's certificate, loaded again: "reloaded", "kept" (it failed) or "off".
std::string reloadTls(backend::http::ApiServer& listener, const std::filesystem::path& cert,
                      const std::filesystem::path& key) {
    if (!listener.usesTls())
        return "off";
    try {
        listener.reloadTls(cert, key);
        return "reloaded";
    } catch (const std::exception& e) {
        spdlog::error("reload: the TLS certificate stays as it was: {}", e.what());
        return "kept";
    }
}

// The console's listener reloads its own certificate (reloadConsoleTls).
void reload(backend::http::ApiServer& server, const ConfigReader& reread) {
    // Done before the configuration is read, so a rotated log is reopened even when the new
    // configuration is refused.
    reopenLogFile();
    ServerConfig fresh;
    try {
        fresh = reread();
        // Inside the try because an unknown level throws; the certificate is then left alone too.
        setLogLevel(fresh.log.level);
    } catch (const std::exception& e) {
        spdlog::error("reload: the configuration does not load, nothing changed: {}", e.what());
        return;
    }
    // A certificate that fails to load does not undo the new level; the summary line reports it as
    // "kept".
    auto tls = reloadTls(server, fresh.http.tlsCertFile, fresh.http.tlsKeyFile);
    spdlog::info("reloaded log_file=reopened log_level={} tls={}", LogValue{fresh.log.level}, tls);
}

}  // namespace

void raiseDescriptorLimit() {
    // Every open connection holds a descriptor; the soft limit is often far below the hard one.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // Raising the soft limit up to the hard one needs no privilege.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void blockStopSignals() {
    sigset_t set = serverSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that hangs up mid-answer must fail the write, not end the process.
    signal(SIGPIPE, SIG_IGN);
}

int serve(ServerConfig config, const ConfigReader& reread) {
    SystemdNotifier systemd;
    backend::http::ApiServer server(config.http);
    // Built before the storage is opened, so a bad console address ends the start before any data
    // is touched.
    auto console = makeConsoleListener(config);
    if (!config.publicBaseUrlSet) {
        // Must happen before the service is constructed from config.service below, which is where
        // the links' base address is passed on.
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
        // Written after startConsole, so whoever finds the file finds a console that is already
        // started. consoleBaseUrl reads it for set-up links when the configured port is 0.
        if (!config.console.portFile.empty())
            writePortFile(config.console.portFile, console->port());
    }
    if (!config.portFile.empty())
        writePortFile(config.portFile, server.port());
    spdlog::info("started url={} data_dir={} links={}", LogValue{server.baseUrl()},
                 LogValue{config.service.dataDir.string()}, LogValue{config.service.publicBaseUrl});
    spdlog::default_logger()->flush();
    systemd.notify("READY=1\nSTATUS=serving " + server.baseUrl());

    // Without an interval nextSignal waits with no limit and does not return 0, so `*watchdog` in
    // the loop is reached only when there is a value.
    const auto watchdog = systemd.watchdogInterval();
    if (watchdog)
        systemd.notify("WATCHDOG=1");
    sigset_t set = serverSignals();
    int signal = 0;
    for (;;) {
        signal = nextSignal(set, watchdog);
        if (signal == SIGINT || signal == SIGTERM)
            break;
        if (signal == SIGHUP) {
            systemd.notify("RELOADING=1");
            reload(server, reread);
            if (console)
                reloadConsoleTls(*console, reread);
            // Sent after a refused reload as well: the server goes on with its old settings, and
            // systemd would otherwise see the reload as unfinished.
            systemd.notify("READY=1");
            continue;
        }
        // The watchdog's turn: fed only while every I/O thread still runs handlers.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*watchdog);
        if (server.responsive(wait) && (!console || console->responsive(wait)))
            systemd.notify("WATCHDOG=1");
        else
            spdlog::error("watchdog: an I/O thread did not answer; not telling systemd that all is well");
    }
    spdlog::info("stopping signal={}", signal == SIGINT ? "SIGINT" : "SIGTERM");
    systemd.notify("STOPPING=1");
    // Both listeners are stopped before the return destroys `service`, which was declared after
    // them and so goes first.
    if (console)
        console->stop();
    server.stop();
    if (!config.portFile.empty()) {
        std::error_code ec;
        // The error code form does not throw, so a file that is already gone cannot disturb the
        // shutdown.
        std::filesystem::remove(config.portFile, ec);
    }
    spdlog::info("stopped");
    spdlog::default_logger()->flush();
    return 0;
}

}  // namespace rewardsserver
