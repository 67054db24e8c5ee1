// Health, readiness and metrics: what load balancers and monitoring ask.
#include "backend/Service.h"
#include "backend/http/JsonIo.h"
#include "backend/http/Routes.h"
#include "backend/metrics/Registry.h"

namespace backend::http {

void addProbeRoutes(Router& router, Service* service) {
    // Answers without touching the service, so it works while the storage is still opening.
    router.get(
        "/health",
        [](const Request&, Response& res) {
            writeJson(res, 200, {{"status", "ok"}, {"api", apiVersion}});
        },
        Lane::Quick);
    router.get(
        "/ready",
        [service](const Request&, Response& res) {
            // The pointer is captured by value: routes registered with null keep answering 503,
            // and a router for the running server needs them registered with its service.
            if (!service) {
                writeError(res, 503, "unavailable",
                           "the server is starting: its storage is being opened or migrated");
            } else if (auto problem = service->readiness()) {
                // readiness() yields a text when something is wrong, and that text goes to the
                // caller as the message.
                writeError(res, 503, "unavailable", *problem);
            } else {
                writeJson(res, 200, {{"status", "ready"}});
            }
        },
        Lane::Quick);
    router.get(
        "/metrics",
        [](const Request&, Response& res) {
            // The content type names the version of the Prometheus text format, which the scraper
            // uses to choose its parser.
            res.setBody(metrics::Registry::global().renderText(), "text/plain; version=0.0.4; charset=utf-8");
        },
        Lane::Quick);
}

}  // namespace backend::http
