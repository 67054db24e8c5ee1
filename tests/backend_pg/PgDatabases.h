// The one PostgreSQL cluster of this test binary and a fresh database per data directory, so that
// the backend's own tests (written against a data directory) run unchanged on PostgreSQL.
#pragma once

#include <filesystem>
#include <string>

#include "support/PgCluster.h"

namespace backend::test {

// Started on first use, stopped when the binary exits. Fails the calling test when it cannot start.
testsupport::PgCluster& sharedCluster();

// The URL of the database that belongs to `dataDir`: created empty on the first call for it.
std::string databaseFor(const std::filesystem::path& dataDir);

// A new empty database, not tied to a directory.
std::string freshDatabase();

}  // namespace backend::test
