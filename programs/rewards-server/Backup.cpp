/*
 * Registers an admin subcommand that copies the database file and prints a JSON summary. Parsing
 * only stores an action in `run`; the copy happens when that action is called with the
 * configuration, which is what names the database to copy.
 */
#include "Backup.h"

#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "backend/storage/SqliteBackup.h"
#include "backend/storage/Storage.h"

namespace rewardsserver {

namespace {

struct BackupArgs {
    std::string file;
    bool overwrite = false;
};

}  // namespace

void addBackupCommand(CLI::App& admin, std::function<int(const ServerConfig&)>& run) {
    // CLI11 fills these fields after this function has returned, so the callback and the action it
    // stores share ownership of them.
    auto args = std::make_shared<BackupArgs>();
    auto* cmd = admin.add_subcommand("backup", "Copy the SQLite database to FILE while the server may serve");
    cmd->add_option("file", args->file, "The new backup file")->required();
    cmd->add_flag("--overwrite", args->overwrite, "Replace FILE when it exists");
    // `run` is captured by reference and must still exist when the command line is parsed.
    cmd->callback([&run, args] {
        run = [args](const ServerConfig& config) {
            auto database = backend::storage::sqliteFileOf(config.service);
            if (!database) {
                // The URL may hold a password, so it is not repeated here.
                std::cerr << "rewards-server admin backup: the database is PostgreSQL, which this command "
                             "does not copy; back it up with pg_dump, e.g.\n"
                             "  pg_dump --format=custom --file="
                          << args->file << " \"$DATABASE_URL\"\n";
                return 1;
            }
            auto summary = backend::storage::backupSqlite(*database, args->file, args->overwrite);
            std::cout << nlohmann::json{{"backup", args->file},
                                        {"database", database->string()},
                                        {"pages", summary.pages},
                                        {"bytes", summary.bytes}}
                             .dump(2)
                      << "\n";
            return 0;
        };
    });
}

}  // namespace rewardsserver
