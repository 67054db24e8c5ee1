// The endpoints of the HTTP API, one per operation of the service (see docs/http-api.md).
#pragma once

#include "backend/http/Router.h"

namespace backend {
class Service;
}

namespace backend::http {

// The version of the wire format; clients refuse a server that answers another one.
constexpr int apiVersion = 1;

// GET /health (the process is up), /ready (storage answers; 503 while starting, i.e. with no
// service yet, or when it does not) and /metrics (the Prometheus text of the global registry).
void addProbeRoutes(Router& router, Service* service);
void addAccountRoutes(Router& router, Service& service);
void addDataRoutes(Router& router, Service& service);
void addIdentityRoutes(Router& router, Service& service);

}  // namespace backend::http
