/*
 * Turns the `console` part of the configuration into a second HTTP listener for operators and
 * registers the admin subcommands that manage them. In the server, makeConsoleListener parses and
 * checks the address and startConsole attaches the routes before it starts serving;
 * reloadConsoleTls later swaps the certificate. The subcommands take another path: parsing only
 * stores a closure in `run`, and calling that closure with a configuration opens a
 * backend::Service of its own and acts on it without the listener. The two paths meet in
 * consoleBaseUrl, which works out the address for a set-up link from the configuration and the
 * port file.
 */
#include "ConsoleListener.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "backend/Service.h"
#include "backend/console/Console.h"
#include "backend/console/ConsoleRoutes.h"
#include "backend/http/ApiServer.h"
#include "backend/util/Text.h"

namespace rewardsserver {

namespace {

struct Listen {
    std::string address;
    int port = 0;
};

Listen parseListen(const std::string& text) {
    Listen out{"127.0.0.1", 0};
    std::string portText = text;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("]:");
        if (close == std::string::npos)
            throw ConfigError(
                fmt::format("configuration: \"console.listen\" \"{}\" is not [ADDRESS]:PORT", text));
        // For "[::1]:9000" `close` is 4, so the address is the 3 characters "::1" and the port
        // text starts at 6.
        out.address = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else if (auto colon = text.rfind(':'); colon != std::string::npos) {
        out.address = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    // The order matters: the length and digit tests come before std::stoi, so it sees at most
    // 99999 and can neither overflow nor meet a sign or a letter. ":9000" is refused for its empty
    // address; port 0 passes and leaves the choice to the system.
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos || std::stoi(portText) > 65535 ||
        out.address.empty())
        throw ConfigError(
            fmt::format("configuration: \"console.listen\" \"{}\" is not HOST:PORT or a port", text));
    out.port = std::stoi(portText);
    return out;
}

// A wildcard address can be bound but is no destination, so a link names the loopback instead. An
// IPv6 address gets brackets, or its colons would run into the port: "::1" becomes "[::1]".
std::string hostForUrl(const std::string& address) {
    if (address == "0.0.0.0" || address == "::")
        return "127.0.0.1";
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Bytes that are not UTF-8 are replaced, since dump() would otherwise throw on them and the
// command would lose its output.
void print(const nlohmann::json& value) {
    std::cout << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace

std::unique_ptr<backend::http::ApiServer> makeConsoleListener(const ServerConfig& config) {
    const auto& c = config.console;
    if (c.listen.empty())
        return nullptr;
    const Listen listen = parseListen(c.listen);
    // Only the ports are compared, so the same port on another address is refused too. Port 0 is
    // exempt because the system picks a free one.
    if (listen.port != 0 && listen.port == config.http.port)
        throw ConfigError(
            fmt::format("configuration: \"console.listen\" names port {}, the players' port: the console "
                        "needs a port of its own",
                        listen.port));
    backend::http::HttpSettings h;
    h.address = listen.address;
    h.port = listen.port;
    // A handful of operators: small pools, small bodies.
    h.ioThreads = 1;
    h.quickThreads = 1;
    h.threads = 4;
    h.maxConnections = 256;
    h.maxBodyBytes = 64 * 1024;
    // Timeouts and request logging follow the players' listener; certificate, key and proxies are
    // the console's own settings.
    h.readTimeout = config.http.readTimeout;
    h.writeTimeout = config.http.writeTimeout;
    h.tlsCertFile = c.tlsCertFile;
    h.tlsKeyFile = c.tlsKeyFile;
    h.trustedProxies = c.trustedProxies;
    h.logRequests = config.http.logRequests;
    h.metricsPrefix = "rewards_console";
    return std::make_unique<backend::http::ApiServer>(h);
}

void startConsole(backend::http::ApiServer& listener, const ServerConfig& config, backend::Service& service) {
    backend::console::ConsoleHttpOptions options;
    options.baseUrl = config.console.publicUrl.empty() ? listener.baseUrl() : config.console.publicUrl;
    // Cookies are marked secure when the listener itself speaks TLS, or when the public address is
    // https because a proxy in front ends TLS. rfind with position 0 tests the prefix only.
    options.secureCookies = listener.usesTls() || options.baseUrl.rfind("https://", 0) == 0;
    listener.attachRoutes(
        [&](backend::http::Router& router) { backend::console::addConsoleRoutes(router, service, options); });
    listener.start();
    spdlog::info("console url={}/console", options.baseUrl);
}

void reloadConsoleTls(backend::http::ApiServer& listener, const std::function<ServerConfig()>& reread) {
    // Whether the listener uses TLS is settled when it is built: a certificate added to the
    // configuration later does not turn a plain listener into an HTTPS one here.
    if (!listener.usesTls())
        return;
    try {
        const ServerConfig fresh = reread();
        // Only the two TLS paths are taken from the fresh configuration; a changed address, port
        // or public URL has no effect on the running console.
        listener.reloadTls(fresh.console.tlsCertFile, fresh.console.tlsKeyFile);
        spdlog::info("reload: the console's TLS certificate reloaded");
    } catch (const std::exception& e) {
        spdlog::error("reload: the console's TLS certificate stays as it was: {}", e.what());
    }
}

std::string consoleBaseUrl(const ServerConfig& config) {
    if (!config.console.publicUrl.empty())
        return config.console.publicUrl;
    // Without a listen address there is no port to name, so the link carries a placeholder for the
    // reader to fill in.
    if (config.console.listen.empty())
        return "http://127.0.0.1:<console.listen>";
    Listen listen = parseListen(config.console.listen);
    // A port picked at start is known from the running server's port file.
    if (listen.port == 0 && !config.console.portFile.empty()) {
        // A file that is absent or does not start with a number leaves the port at 0, and the URL
        // then ends in ":0".
        std::ifstream in(config.console.portFile);
        in >> listen.port;
    }
    const bool tls = !config.console.tlsCertFile.empty();
    return fmt::format("{}://{}:{}", tls ? "https" : "http", hostForUrl(listen.address), listen.port);
}

// SUDO_USER comes first because under sudo the user id is root's, which would hide who ran the
// command. A user id without a passwd entry is written as its number.
std::string shellActor() {
    std::string user;
    if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo)
        user = sudo;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name)
        user = pw->pw_name;
    else
        user = std::to_string(getuid());
    return "shell:" + user;
}

void addConsoleAdminCommands(CLI::App& admin, std::function<int(const ServerConfig&)>& run) {
    struct Args {
        std::string email;
        std::string role;
        std::int64_t before = 0;
        std::size_t limit = 50;
    };
    // The options write into these fields while the command line is parsed, after this function
    // has returned. The callbacks share ownership, which keeps the fields alive as long as the
    // commands.
    auto args = std::make_shared<Args>();
    using Action = std::function<void(backend::Service&, const ServerConfig&, const Args&)>;
    // Ties a subcommand to its action. `run` is captured by reference, so the caller's variable
    // must outlive the parsing; it is assigned only when that subcommand is chosen.
    auto add = [&run, args](CLI::App* cmd, Action action) {
        cmd->callback([&run, args, action] {
            // The delay lets the caller load the configuration first. The service lives for this
            // one action, and an exception from it passes to the caller instead of the 0.
            run = [args, action](const ServerConfig& config) {
                backend::Service service(config.service);
                action(service, config, *args);
                return 0;
            };
        });
    };
    const auto printLink = [](const ServerConfig& config, const std::string& email,
                              const std::string& token) {
        print({{"operator", email},
               {"setupLink", consoleBaseUrl(config) + "/console/setup?token=" + token},
               {"note", "the link works once; give it only to the operator"}});
    };

    auto* create =
        admin.add_subcommand("create-operator", "Create a console operator; prints a one-time set-up link");
    create->add_option("email", args->email, "The operator's e-mail address")->required();
    create->add_option("--role", args->role, "reviewer, support or admin")
        ->required()
        ->check(CLI::IsMember({"reviewer", "support", "admin"}));
    // `printLink` is copied into the action, since the local one is gone by the time the action
    // runs.
    add(create, [printLink](backend::Service& s, const ServerConfig& config, const Args& x) {
        printLink(config, x.email, s.console().createOperator(x.email, x.role, shellActor()));
    });

    auto* reset = admin.add_subcommand(
        "reset-operator", "A new set-up link for an operator (password and second factor are set again)");
    reset->add_option("email", args->email, "The operator's e-mail address")->required();
    add(reset, [printLink](backend::Service& s, const ServerConfig& config, const Args& x) {
        printLink(config, x.email, s.console().resetOperator(x.email, shellActor()));
    });

    auto* disable = admin.add_subcommand("disable-operator", "Disable an operator and end their sessions");
    disable->add_option("email", args->email, "The operator's e-mail address")->required();
    add(disable, [](backend::Service& s, const ServerConfig&, const Args& x) {
        s.console().setOperatorDisabled(x.email, true, shellActor());
        print({{"disabled", x.email}});
    });

    auto* list = admin.add_subcommand("operators", "List the console's operators");
    add(list, [](backend::Service& s, const ServerConfig&, const Args&) {
        auto out = nlohmann::json::array();
        // "disabled" takes precedence over a pending set-up; an operator with a set-up token hash
        // still stored counts as waiting, one without as active.
        for (const auto& o : s.console().operators())
            out.push_back(
                {{"email", o.email},
                 {"role", o.role},
                 {"state",
                  o.disabled ? "disabled" : (o.setupTokenHash.empty() ? "active" : "waiting for set-up")},
                 {"createdAt", backend::util::formatIsoUtc(o.createdMillis)}});
        print(out);
    });

    auto* audit = admin.add_subcommand("audit", "Show the audit log of operator actions, newest first");
    audit->add_option("--before", args->before, "Only entries with ids below this one");
    audit->add_option("--limit", args->limit, "At most this many")->capture_default_str();
    add(audit, [](backend::Service& s, const ServerConfig&, const Args& x) {
        auto out = nlohmann::json::array();
        for (const auto& e : s.console().audit(x.before, x.limit)) {
            // Stored JSON is nested as JSON rather than as an escaped string. With exceptions off,
            // text that does not parse comes back as discarded and is shown as plain text, so one
            // odd entry does not end the listing.
            auto parsed = [](const std::string& text) {
                auto j = nlohmann::json::parse(text, nullptr, false);
                return j.is_discarded() ? nlohmann::json(text) : j;
            };
            out.push_back({{"id", e.id},
                           {"at", backend::util::formatIsoUtc(e.atMillis)},
                           {"actor", e.actor},
                           {"action", e.action},
                           {"target", e.target},
                           {"before", parsed(e.beforeJson)},
                           {"after", parsed(e.afterJson)}});
        }
        print(out);
    });
}

}  // namespace rewardsserver
