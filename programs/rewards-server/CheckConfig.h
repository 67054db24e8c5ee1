// `rewards-server --config FILE --check-config`: loads the file as the server would, then loads
// every file it names (TLS certificate and key, SMTP CA and password, issuers' public keys) and
// lists what a production server should not run with (no or a plain-http public address, mail into
// the outbox, the sample OAuth client id). Throws ConfigError for a file that does not load.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace rewardsserver {

// {"config", "valid": true, "leftAtDefault": [...], "ignored": [...], "warnings": [...]}.
nlohmann::json checkConfig(const std::filesystem::path& file);

}  // namespace rewardsserver
