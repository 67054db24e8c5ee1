#include "FaultSupport.h"

#include <stdlib.h>

#include <cstdlib>

#include "PgDatabases.h"

namespace faulttest {

namespace {
// The test runner passes only the first of the registered environment variables through; the
// server processes are found from this one.
const bool binaryDirKnown = [] { return ::setenv("REWARDS_BINARY_DIR", REWARDS_BUILD_DIR, 0) == 0; }();
}  // namespace

nlohmann::json onSqlite() {
    (void)binaryDirKnown;
    return nlohmann::json::object();
}

nlohmann::json onPostgres() {
    return {{"databaseUrl", backend::test::freshDatabase()}};
}

int rounds(const char* variable, int shortCount) {
    const char* text = std::getenv(variable);
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : shortCount;
}

}  // namespace faulttest
