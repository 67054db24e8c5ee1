// rewards-server: serves the backend's HTTP API, or runs an operator's command on its data.
//
//   rewards-server [--config FILE] [--data-dir DIR] [--address A] [--port N] [--port-file F]
//                  [--log-level L] [--log-format text|json]
//   rewards-server --config FILE --check-config
//   rewards-server --version
//   rewards-server [--config FILE] admin <command> ...
//
// While serving: SIGINT or SIGTERM stop after the requests in progress, SIGHUP reopens the log file
// and reloads the log level and the TLS certificate.
#include <malloc.h>

#include <fmt/format.h>
#include <rewards/Version.h>
#include <spdlog/spdlog.h>
#include <CLI/CLI.hpp>
#include <iostream>
#include <nlohmann/json.hpp>

#include "backend/metrics/Registry.h"

#include "Admin.h"
#include "CheckConfig.h"
#include "Logging.h"
#include "Serve.h"
#include "ServerConfig.h"

int main(int argc, char** argv) {
    // Password hashes take megabytes each. The allocator would otherwise raise its threshold for
    // mapping large blocks after the first one is freed and keep later ones in per-thread arenas,
    // so every request thread would hold a hash's memory for good: a sign-up flood took a gigabyte.
    // A fixed threshold maps and unmaps each one.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    CLI::App app{"rewards-server: the rewards backend over HTTP"};
    app.fallthrough();
    std::string configFile;
    std::string dataDir;
    std::string address;
    int port = -1;
    std::string portFile;
    std::string logLevel;
    std::string logFormat;
    bool checkConfig = false;
    app.add_option("-c,--config", configFile, "JSON configuration file")->check(CLI::ExistingFile);
    app.add_option("-d,--data-dir", dataDir, "Data directory (database, keys, mail outbox)");
    app.add_option("--address", address, "Address to listen on (default 127.0.0.1)");
    app.add_option("-p,--port", port, "Port to listen on; 0 picks a free one (default 8080)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--port-file", portFile, "Write the bound port here once serving");
    app.add_option("--log-level", logLevel, "trace, debug, info, warn, error, critical or off");
    app.add_option("--log-format", logFormat, "text (default) or json: one JSON object per line")
        ->check(CLI::IsMember({"text", "json"}));
    app.add_flag("--check-config", checkConfig,
                 "Check the --config file and the files it names, list the settings it leaves at their "
                 "defaults and what a production server should not run with, and exit");
    app.set_version_flag("--version",
                         fmt::format("rewards-server {} (revision {})", rewards::version, rewards::revision));

    std::function<int(const rewardsserver::ServerConfig&)> adminAction;
    auto* admin = app.add_subcommand("admin", "Operators' commands on the data directory");
    rewardsserver::addAdminCommands(*admin, adminAction);
    app.require_subcommand(0, 1);

    CLI11_PARSE(app, argc, argv);

    try {
        if (checkConfig) {
            if (configFile.empty())
                throw rewardsserver::ConfigError("--check-config needs --config FILE");
            std::cout << rewardsserver::checkConfig(configFile).dump(2) << "\n";
            return 0;
        }
        // The file with the command line over it; read again on SIGHUP.
        auto readConfig = [&] {
            rewardsserver::ServerConfig config;
            if (!configFile.empty())
                config = rewardsserver::loadConfig(configFile);
            if (!dataDir.empty())
                config.service.dataDir = dataDir;
            if (!address.empty())
                config.http.address = address;
            if (port >= 0)
                config.http.port = port;
            if (!portFile.empty())
                config.portFile = portFile;
            if (!logLevel.empty())
                config.log.level = logLevel;
            if (!logFormat.empty())
                config.log.format = logFormat;
            return config;
        };
        auto config = readConfig();

        auto noteIgnored = [&config] {
            for (const auto& name : config.ignored)
                spdlog::warn("configuration: \"{}\" is no longer used and is ignored", name);
        };
        if (adminAction) {
            // Standard output carries the command's answer; the log stays on standard error.
            if (logLevel.empty())
                config.log.level = "warn";
            rewardsserver::setupLogging(config.log);
            noteIgnored();
            return adminAction(config);
        }
        rewardsserver::blockStopSignals();
        rewardsserver::raiseDescriptorLimit();
        rewardsserver::setupLogging(config.log);
        noteIgnored();
        backend::metrics::Registry::global()
            .gauge("rewards_build_info", "The version and source revision of the running program (always 1).",
                   {{"version", rewards::version}, {"revision", rewards::revision}})
            .set(1);
        return rewardsserver::serve(std::move(config), readConfig);
    } catch (const rewardsserver::ConfigError& e) {
        std::cerr << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "rewards-server: " << e.what() << "\n";
        return 1;
    }
}
