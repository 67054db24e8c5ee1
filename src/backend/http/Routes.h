// The endpoints of the HTTP API, one per operation of the service (see docs/http-api.md).
#pragma once

#include "backend/http/Router.h"

namespace backend {
class Service;
}

namespace backend::http {

// The version of the wire format; clients refuse a server that answers another one.
constexpr int apiVersion = 1;

void addAccountRoutes(Router& router, Service& service);
void addDataRoutes(Router& router, Service& service);
void addIdentityRoutes(Router& router, Service& service);

}  // namespace backend::http
