// The backend's storage tests, one body for both engines: the bodies come from the backend's own
// test file and run here once more, with PostgreSQL added to the engines.
#include "backend/StorageTest.cpp"

#include "PgDatabases.h"

namespace backend::test {
namespace {

const Engine postgresEngines[] = {
    {"postgresql",
     [](const std::filesystem::path& dir) { return storage::openPostgresStorage(databaseFor(dir), 3); }},
};

INSTANTIATE_TEST_SUITE_P(Postgres, StorageTest, ::testing::ValuesIn(postgresEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace backend::test
