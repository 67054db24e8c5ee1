#include "Admin.h"

#include "Backup.h"

#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "backend/Service.h"
#include "backend/admin/Admin.h"

namespace rewardsserver {

namespace {

struct AdminArgs {
    std::string environment;
    std::string key;
    std::int64_t value = 0;
    std::string email;
    std::string path;
    std::size_t limit = 20;
    std::string reason;
};

nlohmann::json decisionJson(const backend::CashoutDecision& d) {
    nlohmann::json reply = nlohmann::json::parse(d.replyJson, nullptr, false);
    return {{"id", d.id},
            {"uid", d.uid},
            {"accountEmail", d.accountEmail},
            {"cashoutEmail", d.cashoutEmail},
            {"coins", d.coins},
            {"adsWatched", d.adsWatched},
            {"extraCoins", d.extraCoins},
            {"decision", d.decision},
            {"reply", reply.is_discarded() ? nlohmann::json(d.replyJson) : reply},
            {"atUnixMillis", d.atUnixMillis}};
}

void print(const nlohmann::json& value) {
    std::cout << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

using Action = std::function<void(backend::Admin&, const AdminArgs&)>;

void add(std::function<int(const ServerConfig&)>& run, const std::shared_ptr<AdminArgs>& args, CLI::App* cmd,
         Action action) {
    cmd->callback([&run, args, action] {
        run = [args, action](const ServerConfig& config) {
            backend::Service service(config.service);
            action(service.admin(), *args);
            return 0;
        };
    });
}

}  // namespace

void addAdminCommands(CLI::App& admin, std::function<int(const ServerConfig&)>& run) {
    auto args = std::make_shared<AdminArgs>();
    admin.require_subcommand(1);
    addBackupCommand(admin, run);

    auto* setValue = admin.add_subcommand("set-remote-value", "Set one remote configuration value");
    setValue->add_option("environment", args->environment, "Environment identifier")->required();
    setValue->add_option("key", args->key, "Key (A-Z, 0-9, _)")->required();
    setValue->add_option("value", args->value, "Whole number")->required();
    add(run, args, setValue, [](backend::Admin& a, const AdminArgs& x) {
        a.setRemoteValue(x.environment, x.key, x.value);
        print(a.remoteValues(x.environment));
    });

    auto* values = admin.add_subcommand("remote-values", "Show the remote configuration of an environment");
    values->add_option("environment", args->environment, "Environment identifier")->required();
    add(run, args, values,
        [](backend::Admin& a, const AdminArgs& x) { print(a.remoteValues(x.environment)); });

    auto* cashouts = admin.add_subcommand("cashouts", "List the latest cashout decisions, newest first");
    cashouts->add_option("--limit", args->limit, "At most this many")->capture_default_str();
    add(run, args, cashouts, [](backend::Admin& a, const AdminArgs& x) {
        auto list = nlohmann::json::array();
        for (const auto& d : a.cashoutDecisions(x.limit))
            list.push_back(decisionJson(d));
        print(list);
    });

    auto* verify = admin.add_subcommand("mark-verified", "Mark an account's e-mail address verified");
    verify->add_option("email", args->email, "The account's e-mail address")->required();
    add(run, args, verify, [](backend::Admin& a, const AdminArgs& x) {
        a.markEmailVerified(x.email);
        print({{"verified", x.email}});
    });

    auto* read = admin.add_subcommand("read", "Read a node of the database, bypassing the access rules");
    read->add_option("path", args->path, "Keys joined by /")->required();
    add(run, args, read, [](backend::Admin& a, const AdminArgs& x) {
        auto value = a.read(x.path);
        print(value ? *value : nlohmann::json());
    });

    auto* ledger = admin.add_subcommand("ledger", "Show a player's ledger entries and balance");
    ledger->add_option("email", args->email, "The account's e-mail address")->required();
    add(run, args, ledger, [](backend::Admin& a, const AdminArgs& x) { print(a.ledger(x.email)); });

    auto* adjust = admin.add_subcommand("adjust", "Move a player's balance by an operator's ledger entry");
    adjust->add_option("email", args->email, "The account's e-mail address")->required();
    adjust->add_option("amount", args->value, "Coins, negative to take")->required();
    adjust->add_option("reason", args->reason, "Why, kept with the entry")->required();
    add(run, args, adjust,
        [](backend::Admin& a, const AdminArgs& x) { print(a.adjust(x.email, x.value, x.reason)); });

    auto* clear = admin.add_subcommand("clear-flag", "Lift a player's cashout flag (\"ch\")");
    clear->add_option("email", args->email, "The account's e-mail address")->required();
    add(run, args, clear, [](backend::Admin& a, const AdminArgs& x) {
        a.clearFlag(x.email);
        print({{"cleared", x.email}});
    });

    // Read from standard input: a salt on the command line would show in process lists and histories.
    auto* salt =
        admin.add_subcommand("set-salt", "Replace the salt of the player record seal (read from stdin)");
    add(run, args, salt, [](backend::Admin& a, const AdminArgs&) {
        std::string line;
        std::getline(std::cin, line);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty())
            throw std::runtime_error("set-salt: no salt on standard input");
        a.setSalt(line);
        print({{"salt", "replaced"}});
    });
}

}  // namespace rewardsserver
