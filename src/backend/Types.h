// Plain values that cross the service's API.
#pragma once

#include <cstdint>
#include <string>

namespace backend {

struct UserInfo {
    std::string uid;
    std::string email;  // as typed at creation
    std::string displayName;
    bool emailVerified = false;
};

struct Session {
    std::string token;  // bearer token for every later request; stored server-side only as a hash
    UserInfo user;
    std::int64_t expiresAtUnix = 0;
};

// One recorded answer of the cashout function.
struct CashoutDecision {
    std::int64_t id = 0;
    std::string uid;
    std::string accountEmail;
    std::string cashoutEmail;
    std::int64_t coins = 0;
    std::int64_t adsWatched = 0;
    std::int64_t extraCoins = 0;
    std::string decision;   // "granted", "refused" or "flagged"
    std::string replyJson;  // the reply the player got
    std::int64_t atUnixMillis = 0;
    std::string operationId;  // the app's id of the request; empty when it sent none
    std::string withdrawKey;  // a grant's record under "Withdraw"
};

}  // namespace backend
