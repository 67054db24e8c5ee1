// The console's pages on a listener of their own (never the players'): sign-in with the second
// factor, payouts to decide, a player's books, remote values, health, the audit log and the
// operators. Every page is HTML made on the server with every outside text escaped; changes are
// POSTed forms that carry the session's CSRF token; the answers forbid framing, inline script and
// caching.
#pragma once

#include <string>

#include "backend/http/Router.h"

namespace backend {
class Service;
}

namespace backend::console {

struct ConsoleHttpOptions {
    // Where operators reach the console ("https://console.example.com"); set-up links start with it.
    std::string baseUrl;
    // Cookies only over TLS: set when the console is served over HTTPS, itself or behind a proxy.
    bool secureCookies = false;
};

void addConsoleRoutes(http::Router& router, Service& service, ConsoleHttpOptions options);

}  // namespace backend::console
