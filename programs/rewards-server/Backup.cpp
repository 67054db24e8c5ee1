/*
 * Registers the backup command, which copies the SQLite file and prints a JSON summary. As with
 * the other admin commands, parsing only stores a closure in `run`; the copy starts when the
 * caller invokes it with the configuration. The umask is narrowed before folders or files are
 * made, so the order of those steps matters.
 */
#include "Backup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/storage/SqliteBackup.h"
#include "backend/storage/Storage.h"

namespace rewardsserver {

namespace {

struct BackupArgs {
    std::string file;
    bool overwrite = false;
};

// Creates the folders of `file` that do not exist, each readable by the owner only.
void makeFolders(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    // Walks up from the file to the first folder that exists. With only /a present, /a/b/c/x.db
    // collects /a/b/c and then /a/b. Making the path absolute first gives a bare file name a real
    // parent.
    for (auto dir = std::filesystem::absolute(file).parent_path(); !std::filesystem::exists(dir, ec);
         dir = dir.parent_path())
        missing.push_back(dir);
    // Goes backwards so that parents are made before their children. EEXIST is accepted because
    // another process may have made the folder since the walk.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("backup: cannot create the folder " + it->string() + ": " + std::strerror(errno));
    }
}

}  // namespace

void addBackupCommand(CLI::App& admin, std::function<int(const ServerConfig&)>& run) {
    auto args = std::make_shared<BackupArgs>();
    auto* cmd = admin.add_subcommand("backup", "Copy the SQLite database to FILE while the server may serve");
    cmd->add_option("file", args->file, "The new backup file")->required();
    cmd->add_flag("--overwrite", args->overwrite, "Replace FILE when it exists");
    cmd->callback([&run, args] {
        run = [args](const ServerConfig& config) {
            // Holds no value when the configured database is not a SQLite file; the command then
            // prints advice and returns 1 without creating anything.
            auto database = backend::storage::sqliteFileOf(config.service);
            if (!database) {
                // The URL may hold a password, so it is not repeated here.
                std::cerr << "rewards-server admin backup: the database is PostgreSQL, which this command "
                             "does not copy; back it up with pg_dump, e.g.\n"
                             "  pg_dump --format=custom --file="
                          << args->file << " \"$DATABASE_URL\"\n";
                return 1;
            }
            // The copy holds every account: readable by the service's user only, like the database.
            ::umask(0077);
            makeFolders(args->file);
            // Without --overwrite the flag is false; deciding what happens to an existing file is
            // left to backupSqlite.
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
