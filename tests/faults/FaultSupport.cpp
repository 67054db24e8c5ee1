/*
 * Picks a server's storage through its settings and reads test round counts from the environment.
 */
#include "FaultSupport.h"

#include <cstdlib>

#include "PgDatabases.h"

namespace faulttest {

nlohmann::json onSqlite() {
    return nlohmann::json::object();
}

nlohmann::json onPostgres() {
    // Keep the result across restarts; another call gives another database.
    return {{"databaseUrl", backend::test::freshDatabase()}};
}

int rounds(const char* variable, int shortCount) {
    const char* text = std::getenv(variable);
    // Unset, "0", negative or non-numeric text falls back to shortCount.
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : shortCount;
}

}  // namespace faulttest
