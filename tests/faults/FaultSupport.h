// What the fault tests share: the storage engines a rewards-server runs on, and clients for it.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "adapters/http/HttpBackendApp.h"

namespace faulttest {

struct Engine {
    const char* name;
    // Server settings that put its data on this engine (SQLite: the data directory's own file).
    nlohmann::json (*settings)();
};

nlohmann::json onSqlite();
nlohmann::json onPostgres();  // a fresh database in this binary's throwaway cluster

// Test names show the engine by name.
inline void PrintTo(const Engine& engine, std::ostream* out) {
    *out << engine.name;
}

inline const Engine engines[] = {{"sqlite", onSqlite}, {"postgresql", onPostgres}};

inline adapters::HttpClientOptions at(const std::string& url, int ioThreads = 4) {
    adapters::HttpClientOptions o;
    o.baseUrl = url;
    o.ioThreads = ioThreads;
    return o;
}

// How many rounds a test runs: `shortCount` in the suite, or what the environment variable says for
// the long runs of the scripts in bench/faults.
int rounds(const char* variable, int shortCount);

}  // namespace faulttest
