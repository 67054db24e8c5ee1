// The audit log cannot be rewritten behind the service's back: the database itself refuses to
// change or remove an entry (SQLite here; the PostgreSQL schema has the same trigger).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "TestService.h"
#include "backend/console/Console.h"

namespace backend::test {
namespace {

class AuditLogSqlite : public ServiceTest {};

TEST_F(AuditLogSqlite, TheDatabaseRefusesToChangeOrRemoveAnEntry) {
    service->console().record("shell:root", "adjust", "player:x", {{"balance", 1}}, {{"balance", 2}});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "backend.sqlite3").c_str(), &db), SQLITE_OK);
    for (const char* sql : {"UPDATE audit_log SET actor = 'someone else'", "DELETE FROM audit_log"}) {
        char* error = nullptr;
        EXPECT_NE(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << sql;
        EXPECT_NE(std::string(error ? error : "").find("append-only"), std::string::npos) << sql;
        sqlite3_free(error);
    }
    sqlite3_close(db);
    auto log = service->console().audit(0, 10);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].actor, "shell:root");
}

}  // namespace
}  // namespace backend::test
