/*
 * Declares the operator commands and what each one does. Parsing only fills a shared AdminArgs and
 * stores a closure in the caller's `run`; the data directory is opened later, when the caller
 * invokes that closure with the loaded configuration. The closure builds a Service, obtains an
 * Admin acting as the shell's user, and passes it to the command's action, which prints JSON.
 * Actions report failure by throwing, so a returned status is 0.
 */
#include "Admin.h"

#include "Backup.h"
#include "ConsoleListener.h"

#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "backend/Service.h"
#include "backend/admin/Admin.h"
#include "backend/console/Console.h"
#include "backend/payouts/Payouts.h"
#include "backend/util/Text.h"

namespace rewardsserver {

namespace {

// One instance serves the commands declared here, which works because a single command runs per
// process. Fields are therefore reused: `value` is a configuration number for set-remote-value and
// a coin amount for adjust, and `reason` is free text for adjust but a code for reject. Two
// options of the same command must not share a field.
struct AdminArgs {
    std::string environment;
    std::string key;
    std::int64_t value = 0;
    std::string email;
    std::string path;
    std::size_t limit = 20;
    std::string reason;
    std::string state;
    std::int64_t id = 0;
    std::string reference;
};

nlohmann::json decisionJson(const backend::CashoutDecision& d) {
    // With exceptions turned off, text that is not JSON yields a discarded value instead of a
    // throw. The raw text is then shown as a string, so one odd record cannot stop the whole
    // listing.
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
            {"at", backend::util::formatIsoUtc(d.atUnixMillis)},
            {"atUnixMillis", d.atUnixMillis}};
}

// The replace handler puts a substitute character where stored text is not valid UTF-8; the
// library's default would throw in the middle of a command.
void print(const nlohmann::json& value) {
    std::cout << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

using Action = std::function<void(backend::Admin&, const AdminArgs&)>;

// Ties a subcommand to its action. `run` is captured by reference, so it must outlive the parsing,
// while args and action are held by value and stay alive inside the stored closure after this
// function has returned.
void add(std::function<int(const ServerConfig&)>& run, const std::shared_ptr<AdminArgs>& args, CLI::App* cmd,
         Action action) {
    cmd->callback([&run, args, action] {
        run = [args, action](const ServerConfig& config) {
            // Opened for this one action and closed when the closure ends. It must outlive
            // `admin`, which is why it is declared first.
            backend::Service service(config.service);
            // Recorded in the audit log as the shell's user, as the console records its operators.
            auto admin = service.console().adminAs(shellActor());
            // An exception from the action skips the return below and goes to whoever called
            // `run`.
            action(*admin, *args);
            return 0;
        };
    });
}

}  // namespace

void addAdminCommands(CLI::App& admin, std::function<int(const ServerConfig&)>& run) {
    // Shared ownership is needed because the options write into this object during parsing, after
    // this function has returned.
    auto args = std::make_shared<AdminArgs>();
    // Exactly one subcommand must be given, so `run` is set by one command only.
    admin.require_subcommand(1);
    addBackupCommand(admin, run);
    addConsoleAdminCommands(admin, run);

    auto* setValue = admin.add_subcommand("set-remote-value", "Set one remote configuration value");
    setValue->add_option("environment", args->environment, "Environment identifier")->required();
    setValue->add_option("key", args->key, "Key (A-Z, 0-9, _)")->required();
    // Bound to a 64-bit integer, so the parser turns away text that is not a whole number before
    // any action runs.
    setValue->add_option("value", args->value, "Whole number")->required();
    add(run, args, setValue, [](backend::Admin& a, const AdminArgs& x) {
        // The values are read again after the write, so the output shows the environment as it
        // stands afterwards, not just the input.
        a.setRemoteValue(x.environment, x.key, x.value);
        print(a.remoteValues(x.environment));
    });

    auto* values = admin.add_subcommand("remote-values", "Show the remote configuration of an environment");
    values->add_option("environment", args->environment, "Environment identifier")->required();
    add(run, args, values,
        [](backend::Admin& a, const AdminArgs& x) { print(a.remoteValues(x.environment)); });

    auto* cashouts = admin.add_subcommand("cashouts", "List the latest cashout decisions, newest first");
    // The default of 20 comes from AdminArgs and is copied into the help text, so changing it
    // there changes both. The payouts and review commands share it.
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
        // A list holding one pair that starts with a string becomes an object, here {"verified":
        // "<address>"}, not an array. The same form is used for the other short confirmations.
        print({{"verified", x.email}});
    });

    auto* read = admin.add_subcommand("read", "Read a node of the database, bypassing the access rules");
    read->add_option("path", args->path, "Keys joined by /")->required();
    add(run, args, read, [](backend::Admin& a, const AdminArgs& x) {
        // A path with no node prints null and still ends with status 0, so a script has to look at
        // the output to tell.
        auto value = a.read(x.path);
        print(value ? *value : nlohmann::json());
    });

    auto* ledger = admin.add_subcommand("ledger", "Show a player's ledger entries and balance");
    ledger->add_option("email", args->email, "The account's e-mail address")->required();
    add(run, args, ledger, [](backend::Admin& a, const AdminArgs& x) { print(a.ledger(x.email)); });

    // The result of adjust itself is printed, so the operator sees the outcome without a second
    // command.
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

    auto* rotate = admin.add_subcommand(
        "rotate-signing-key", "Make a new identity signing key; the old one verifies until its tokens expire");
    add(run, args, rotate, [](backend::Admin& a, const AdminArgs&) { print(a.rotateSigningKey()); });

    auto* payouts = admin.add_subcommand("payouts", "List payouts with their states, newest first");
    // When the option is left out, the state passed on is an empty string.
    payouts->add_option("--state", args->state,
                        "Only this state: requested, in-review, granted, paid, rejected, held");
    payouts->add_option("--limit", args->limit, "At most this many decisions looked at")
        ->capture_default_str();
    add(run, args, payouts,
        [](backend::Admin& a, const AdminArgs& x) { print(a.payouts(x.state, x.limit)); });

    auto* review = admin.add_subcommand("review", "List the payouts waiting in review with their reasons");
    review->add_option("--limit", args->limit, "At most this many")->capture_default_str();
    add(run, args, review, [](backend::Admin& a, const AdminArgs& x) { print(a.review(x.limit)); });

    // The three commands from here to reject act on one payout by its id, the number that the
    // review and payouts listings show.
    auto* approve = admin.add_subcommand("approve", "Approve a payout in review: it is then payable");
    approve->add_option("id", args->id, "The payout's id (as `review` lists it)")->required();
    add(run, args, approve, [](backend::Admin& a, const AdminArgs& x) { print(a.approve(x.id)); });

    auto* paid =
        admin.add_subcommand("mark-paid", "Mark a granted payout paid, with the payment's reference");
    paid->add_option("id", args->id, "The payout's id (as `payouts` lists it)")->required();
    paid->add_option("reference", args->reference, "The payment's reference at the provider")->required();
    add(run, args, paid, [](backend::Admin& a, const AdminArgs& x) { print(a.markPaid(x.id, x.reference)); });

    // Joins the backend's rejection codes for the help text: codes a, b and c give "a, b, c", with
    // no separator before the first. Because the list is read from the backend, a new code appears
    // in the help without a change here.
    std::string reasons;
    for (const auto& r : backend::payouts::rejectionReasons())
        reasons += std::string(reasons.empty() ? "" : ", ") + r.code;
    auto* reject = admin.add_subcommand("reject", "Reject a payout; its coins go back to the player");
    reject->add_option("id", args->id, "The payout's id (as `payouts` lists it)")->required();
    reject->add_option("reason", args->reason, "One of: " + reasons)->required();
    add(run, args, reject, [](backend::Admin& a, const AdminArgs& x) { print(a.reject(x.id, x.reason)); });

    auto* verifyDraws =
        admin.add_subcommand("verify-draws", "Recompute every draw of a player under the revealed seeds");
    verifyDraws->add_option("email", args->email, "The account's e-mail address")->required();
    add(run, args, verifyDraws, [](backend::Admin& a, const AdminArgs& x) {
        auto result = a.verifyDraws(x.email);
        // Printed before the check, so the operator gets the full report even when the command
        // then fails.
        print(result);
        // Throwing is how this command fails, since the wrapper returns 0 after any action that
        // ends normally. A report without a true or false value under this key throws here as
        // well.
        if (!result["allMatched"].get<bool>())
            throw std::runtime_error("verify-draws: some draws do not match their seed");
    });

    auto* remove =
        admin.add_subcommand("delete-account", "Delete an account as its player's own deletion does");
    remove->add_option("email", args->email, "The account's e-mail address")->required();
    // The confirmation is printed only after deleteAccount has returned, so its presence on
    // standard output means the call did not throw.
    add(run, args, remove, [](backend::Admin& a, const AdminArgs& x) {
        a.deleteAccount(x.email);
        print({{"deleted", x.email}});
    });

    auto* rows = admin.add_subcommand("rows", "Show what an account holds in each table its calls write");
    rows->add_option("email", args->email, "The account's e-mail address")->required();
    add(run, args, rows, [](backend::Admin& a, const AdminArgs& x) { print(a.heldRows(x.email)); });

    auto* retained = admin.add_subcommand("retained", "Show the anonymised records kept of deleted accounts");
    add(run, args, retained, [](backend::Admin& a, const AdminArgs&) { print(a.retainedRecords()); });

    // Read from standard input: a salt on the command line would show in process lists and histories.
    auto* salt =
        admin.add_subcommand("set-salt", "Replace the salt of the player record seal (read from stdin)");
    // Takes the first line only. getline removes the newline and the loop removes trailing
    // carriage returns and spaces, so "abc \r" becomes "abc"; leading spaces and other characters
    // are kept.
    add(run, args, salt, [](backend::Admin& a, const AdminArgs&) {
        std::string line;
        std::getline(std::cin, line);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // Covers a blank line as well as input that ends at once. The check stands before setSalt,
        // so in both cases the current salt stays in place.
        if (line.empty())
            throw std::runtime_error("set-salt: no salt on standard input");
        a.setSalt(line);
        // Confirms the change without repeating the salt, which would otherwise end up in terminal
        // output or captured logs.
        print({{"salt", "replaced"}});
    });
}

}  // namespace rewardsserver
