// The built-in identity provider: its accounts, ID tokens and public keys.
#include "backend/Service.h"
#include "backend/http/JsonIo.h"
#include "backend/http/Routes.h"
#include "backend/identity/IdentityProvider.h"

namespace backend::http {

void addIdentityRoutes(Router& router, Service& service) {
    router.post("/identity/accounts", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            std::string subject = service.identity().createAccount(requiredText(body, "email"),
                                                                   optionalText(body, "displayName"),
                                                                   requiredText(body, "password"),
                                                                   req.remote_addr);
            writeJson(res, 200, {{"subject", subject}});
        });
    });
    router.post("/identity/token", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            std::string token =
                service.identity().issueIdToken(requiredText(body, "email"), requiredText(body, "password"),
                                                req.remote_addr);
            writeJson(res, 200, {{"idToken", token}});
        });
    });
    router.get("/identity/keys", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            res.setHeader("Cache-Control", "max-age=300");
            writeJson(res, 200, service.identity().publicKeysJwks());
        });
    });
}

}  // namespace backend::http
