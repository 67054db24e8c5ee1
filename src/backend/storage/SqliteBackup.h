// Online backup of the SQLite database: a consistent copy taken while servers go on reading and
// writing the same file.
#pragma once

#include <cstdint>
#include <filesystem>

namespace backend::storage {

struct BackupSummary {
    std::uint64_t bytes = 0;
    int pages = 0;
};

// Copies the database at `from` (which must exist) into the new file `to` as one snapshot, through
// SQLite's backup interface, while writers of other connections and processes go on.
// Refuses an existing `to` unless `overwrite`. The copy is written under a temporary name beside
// `to`, checked, flushed and then renamed, so `to` is a whole, checked backup or left untouched.
// Throws ServiceError: InvalidArgument for a refused `to`, Internal for anything else.
BackupSummary backupSqlite(const std::filesystem::path& from, const std::filesystem::path& to,
                           bool overwrite);

}  // namespace backend::storage
