#include "PgDatabases.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "backend/TestService.h"

namespace backend::test {

namespace {

std::mutex mutex;
std::map<std::string, std::string> byDirectory;
int counter = 0;

// The backend's tests made in this binary ask for their database here.
const bool hooked = [] {
    storageForTests() = [](const std::filesystem::path& dir) { return databaseFor(dir); };
    return true;
}();

}  // namespace

testsupport::PgCluster& sharedCluster() {
    static std::unique_ptr<testsupport::PgCluster> cluster = [] {
        testsupport::PgCluster::Options options;
        // The disk is not under test here (the server is only ever stopped, never the machine).
        options.settings = {"max_connections=200", "fsync=off"};
        return std::make_unique<testsupport::PgCluster>(options);
    }();
    if (!cluster->Available())
        throw std::runtime_error("no PostgreSQL cluster: " + cluster->Problem());
    return *cluster;
}

std::string freshDatabase() {
    std::string name;
    {
        std::lock_guard lock(mutex);
        name = fmt::format("t{}", ++counter);
    }
    return sharedCluster().CreateDatabase(name);
}

std::string databaseFor(const std::filesystem::path& dataDir) {
    (void)hooked;
    {
        std::lock_guard lock(mutex);
        if (auto it = byDirectory.find(dataDir.string()); it != byDirectory.end())
            return it->second;
    }
    std::string url = freshDatabase();
    std::lock_guard lock(mutex);
    return byDirectory.emplace(dataDir.string(), url).first->second;
}

}  // namespace backend::test
