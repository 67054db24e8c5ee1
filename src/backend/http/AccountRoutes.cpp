// Accounts and sessions: creation, profile, the verification mail and its link, sign-ins.
#include <algorithm>

#include <fmt/format.h>

#include "backend/Service.h"
#include "backend/http/JsonIo.h"
#include "backend/http/Routes.h"
#include "backend/util/Text.h"

namespace backend::http {

namespace {

// Writes a small page for routes opened in a browser. The title and the text are escaped here, but
// formHtml goes in as it stands, so a caller must escape any value it places there, as resetPage
// does with the token.
void writePage(Response& res, int status, const std::string& title, const std::string& text,
               const std::string& formHtml = {}) {
    res.status = status;
    // The reset form carries the token in a hidden field, so no cache may keep the page.
    res.setHeader("Cache-Control", "no-store");
    // The reset form posts back here and nowhere else; nothing else is loaded.
    res.setHeader("Content-Security-Policy", "default-src 'none'; form-action 'self'");
    // The address of a link page holds its token, which the browser would otherwise be able to
    // pass on as the referrer.
    res.setHeader("Referrer-Policy", "no-referrer");
    res.setBody(fmt::format("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
                            "<body><h1>{0}</h1><p>{1}</p>{2}</body></html>\n",
                            util::htmlEscaped(title), util::htmlEscaped(text), formHtml),
                "text/html; charset=utf-8");
}

// Turns a ServiceError into a page. An internal error gets a fixed text, so its details do not
// reach the browser; an unavailable service gets a hint to try again; for other kinds the error's
// own message is shown.
void writeFailurePage(Response& res, const std::string& title, const ServiceError& e) {
    bool internal = e.kind() == ErrorKind::Internal;
    bool unavailable = e.kind() == ErrorKind::Unavailable;
    writePage(res, internal ? 500 : statusCodeFor(e.kind()), title,
              internal      ? "The server could not complete the request."
              : unavailable ? "The service is briefly unavailable. Try the link again in a moment."
                            : e.what());
    // An unavailable service names a wait of at least one second, even if the error gives 0. Other
    // errors send the header just when they carry a wait.
    if (unavailable)
        res.setHeader("Retry-After", std::to_string(std::max<std::int64_t>(1, e.retryAfterSeconds())));
    else if (e.retryAfterSeconds() > 0)
        res.setHeader("Retry-After", std::to_string(e.retryAfterSeconds()));
}

// The reset link opens a form (opening it uses nothing, so a mail scanner that follows links does
// no harm); the form posts the token and the new password back to the same path.
void resetPage(Service& service, const Request& req, Response& res) {
    const std::string& token = req.param("token");
    try {
        // Asked first because it throws for a token it does not accept, and the visitor then gets
        // the failure page instead of a form that could not succeed.
        std::string email = service.passwordResetAddress(token);
        writePage(
            res, 200, "Set a new password", fmt::format("Choose a new password for {}.", email),
            fmt::format("<form method=\"post\" action=\"{}\">"
                        "<input type=\"hidden\" name=\"token\" value=\"{}\">"
                        "<label>New password <input type=\"password\" name=\"password\" minlength=\"6\" "
                        "required autocomplete=\"new-password\"></label> "
                        "<button type=\"submit\">Set the password</button></form>",
                        Service::passwordResetPath, util::htmlEscaped(token)));
    } catch (const ServiceError& e) {
        writeFailurePage(res, "Password reset failed", e);
    }
}

// Receives the form that resetPage wrote. The fields arrive in the body in the same encoding as a
// query string, so the query parser reads them. The minlength in the form is a browser's check and
// can be bypassed, so the password's rules cannot rest on it.
void resetSubmit(Service& service, const Request& req, Response& res) {
    auto form = parsedQuery(req.body);
    try {
        UserInfo user = service.resetPassword(form["token"], form["password"]);
        writePage(res, 200, "Password changed",
                  fmt::format("The password of {} is changed and every session of the account has ended. "
                              "Sign in to the app with the new password.",
                              user.email));
    } catch (const ServiceError& e) {
        writeFailurePage(res, "Password reset failed", e);
    }
}

// The verification link is opened in a browser, so it answers a page rather than JSON.
void verifyLink(Service& service, const Request& req, Response& res) {
    // These page handlers do not run inside guarded() as the JSON routes do; they catch
    // ServiceError themselves so that a failed link shows a readable page.
    try {
        UserInfo user = service.verifyEmail(req.param("token"));
        writePage(res, 200, "E-mail address verified",
                  fmt::format("{} is verified. You can sign in to the app now.", user.email));
    } catch (const ServiceError& e) {
        writeFailurePage(res, "Verification failed", e);
    }
}

// A default-constructed json is null, so the empty object has to be asked for by name.
const nlohmann::json empty = nlohmann::json::object();

}  // namespace

// Registers the account and session routes. The handlers keep a reference to the service, so it
// must outlive the router. JSON routes run inside guarded() and read their fields with
// requiredText or optionalText; the link pages are plain browser handlers.
void addAccountRoutes(Router& router, Service& service) {
    router.post("/v1/accounts", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            // Creating an account also answers a session, so the app needs no separate sign-in
            // afterwards. The display name may be left out here, while the profile route requires
            // it.
            Session session =
                service.createAccount(requiredText(body, "email"), requiredText(body, "password"),
                                      req.clientAddress, optionalText(body, "displayName"));
            writeJson(res, 200, sessionJson(session));
        });
    });
    // A plain lookup of the token's user, and the one route here put on the quick lane; the others
    // change something or take a password, token or link.
    router.get(
        "/v1/accounts/me",
        [&service](const Request& req, Response& res) {
            guarded(req, res, [&] {
                writeJson(res, 200, {{"user", userJson(service.currentUser(bearerToken(req)))}});
            });
        },
        Lane::Quick);
    router.post("/v1/accounts/me/profile", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            service.updateProfile(bearerToken(req), requiredText(body, "displayName"));
            writeJson(res, 200, nlohmann::json::object());
        });
    });
    // Takes no body: the account comes from the bearer token, so a caller cannot name another
    // address to send mail to.
    router.post("/v1/accounts/me/verification", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            service.sendVerificationEmail(bearerToken(req), req.clientAddress);
            writeJson(res, 200, nlohmann::json::object());
        });
    });
    router.get(Service::verificationPath,
               [&service](const Request& req, Response& res) { verifyLink(service, req, res); });
    router.post("/v1/sessions/password", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            Session session = service.signInWithPassword(requiredText(body, "email"),
                                                         requiredText(body, "password"), req.clientAddress);
            writeJson(res, 200, sessionJson(session));
        });
    });
    // Asks for the current password besides the session token, so holding a session is not enough
    // to change it.
    router.post("/v1/accounts/me/password", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            service.changePassword(bearerToken(req), requiredText(body, "currentPassword"),
                                   requiredText(body, "newPassword"), req.clientAddress);
            writeJson(res, 200, empty);
        });
    });
    // Works without a bearer token, since someone who forgot the password cannot sign in. The
    // success reply is an empty object and says nothing about the account.
    router.post("/v1/accounts/password-reset", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            service.requestPasswordReset(requiredText(body, "email"), req.clientAddress);
            writeJson(res, 200, empty);
        });
    });
    router.get(Service::passwordResetPath,
               [&service](const Request& req, Response& res) { resetPage(service, req, res); });
    // Shares its path with the GET above: opening the link shows the form, and posting the form
    // changes the password.
    router.post(Service::passwordResetPath,
                [&service](const Request& req, Response& res) { resetSubmit(service, req, res); });
    // Both sign-out routes are told whom to act on by the bearer token alone and read no body.
    router.post("/v1/sessions/sign-out", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            service.signOut(bearerToken(req));
            writeJson(res, 200, empty);
        });
    });
    router.post("/v1/sessions/sign-out-everywhere", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            service.signOutEverywhere(bearerToken(req));
            writeJson(res, 200, empty);
        });
    });
    // Exchanges an ID token for a session. The reply has the same shape as for a password sign-in,
    // so the app can handle both alike.
    router.post("/v1/sessions/id-token", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            writeJson(res, 200, sessionJson(service.signInWithIdToken(requiredText(body, "idToken"))));
        });
    });
}

}  // namespace backend::http
