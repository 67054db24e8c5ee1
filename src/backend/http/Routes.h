// The endpoints of the HTTP API, one per operation of the service (see docs/http-api.md).
#pragma once

#include <httplib.h>

namespace backend {
class Service;
}

namespace backend::http {

// The version of the wire format; clients refuse a server that answers another one.
constexpr int apiVersion = 1;

void addAccountRoutes(httplib::Server& server, Service& service);
void addDataRoutes(httplib::Server& server, Service& service);
void addIdentityRoutes(httplib::Server& server, Service& service);

}  // namespace backend::http
