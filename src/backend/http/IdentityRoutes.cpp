// The built-in identity provider: its accounts, ID tokens and public keys.
#include "backend/Service.h"
#include "backend/http/JsonIo.h"
#include "backend/http/Routes.h"
#include "backend/identity/BuiltInProvider.h"
#include "backend/identity/IdentityProvider.h"
#include "backend/util/Text.h"

#include <fmt/format.h>

namespace backend::http {

// The handlers keep a reference to the service, so it must outlive the router. The POST routes
// register on the default Blocking lane. Inside guarded, a ServiceError from the body helpers or
// the service becomes a JSON error answer.
void addIdentityRoutes(Router& router, Service& service) {
    router.post("/identity/accounts", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            // C++ does not fix the order in which arguments are evaluated, so with both email and
            // password missing the error may name either. An absent or null displayName arrives as
            // an empty string.
            std::string subject = service.identity().createAccount(
                requiredText(body, "email"), optionalText(body, "displayName"),
                requiredText(body, "password"), req.clientAddress);
            writeJson(res, 200, {{"subject", subject}});
        });
    });
    router.post("/identity/token", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            std::string token = service.identity().issueIdToken(
                requiredText(body, "email"), requiredText(body, "password"), req.clientAddress);
            writeJson(res, 200, {{"idToken", token}});
        });
    });
    router.post("/identity/accounts/verification", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            service.identity().sendVerificationEmail(requiredText(body, "email"),
                                                     requiredText(body, "password"), req.clientAddress);
            // An explicit empty object answers {}; a default-constructed json value would answer
            // null.
            writeJson(res, 200, nlohmann::json::object());
        });
    });
    // Opened in a browser from the mail, so it answers a page.
    router.get(identity::BuiltInProvider::verificationPath, [&service](const Request& req, Response& res) {
        // Set before the try, so the success page and the failure page both carry it. The pages
        // load no script, style or image, so nothing needs allowing.
        res.setHeader("Content-Security-Policy", "default-src 'none'");
        try {
            // Without a token in the query this passes an empty string on to the service.
            std::string email = service.identity().verifyEmail(req.param("token"));
            res.status = 200;
            res.setBody(
                fmt::format("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Address verified"
                            "</title></head><body><h1>Address verified</h1><p>{} is verified. Choose the "
                            "account in the app again.</p></body></html>\n",
                            util::htmlEscaped(email)),
                "text/html; charset=utf-8");
        } catch (const ServiceError& e) {
            // guarded would answer JSON, so this route builds its own page for a ServiceError.
            // Other exceptions leave the handler, and the router replaces the whole response with
            // a JSON 500.
            res.status = e.kind() == ErrorKind::Internal ? 500 : statusCodeFor(e.kind());
            if (e.kind() == ErrorKind::Unavailable)
                res.setHeader("Retry-After", "1");
            res.setBody(
                "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Verification failed</title>"
                "</head><body><h1>Verification failed</h1><p>The link is invalid, used or expired.</p>"
                "</body></html>\n",
                "text/html; charset=utf-8");
        }
    });
    router.get(
        "/identity/keys",
        [&service](const Request& req, Response& res) {
            guarded(req, res, [&] {
                // Clients may reuse the key set for 300 seconds, so a changed key can take five
                // minutes to reach them.
                res.setHeader("Cache-Control", "max-age=300");
                writeJson(res, 200, service.identity().publicKeysJwks());
            });
        },
        Lane::Quick);
}

}  // namespace backend::http
