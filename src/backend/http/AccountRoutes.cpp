// Accounts and sessions: creation, profile, the verification mail and its link, sign-ins.
#include <fmt/format.h>

#include "backend/Service.h"
#include "backend/http/JsonIo.h"
#include "backend/http/Routes.h"

namespace backend::http {

namespace {

std::string htmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

void writePage(Response& res, int status, const std::string& title, const std::string& text) {
    res.status = status;
    res.setHeader("Cache-Control", "no-store");
    res.setHeader("Content-Security-Policy", "default-src 'none'");
    res.setBody(
        fmt::format("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
                    "<body><h1>{0}</h1><p>{1}</p></body></html>\n",
                    htmlEscaped(title), htmlEscaped(text)),
        "text/html; charset=utf-8");
}

// The verification link is opened in a browser, so it answers a page rather than JSON.
void verifyLink(Service& service, const Request& req, Response& res) {
    try {
        UserInfo user = service.verifyEmail(req.param("token"));
        writePage(res, 200, "E-mail address verified",
                  fmt::format("{} is verified. You can sign in to the app now.", user.email));
    } catch (const ServiceError& e) {
        int status = e.kind() == ErrorKind::Internal ? 500 : statusCodeFor(e.kind());
        writePage(res, status, "Verification failed",
                  e.kind() == ErrorKind::Internal ? "The server could not complete the request." : e.what());
    }
}

}  // namespace

void addAccountRoutes(Router& router, Service& service) {
    router.post("/v1/accounts", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            Session session = service.createAccount(requiredText(body, "email"),
                                                    requiredText(body, "password"), req.clientAddress);
            writeJson(res, 200, sessionJson(session));
        });
    });
    router.get("/v1/accounts/me", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            writeJson(res, 200, {{"user", userJson(service.currentUser(bearerToken(req)))}});
        });
    });
    router.post("/v1/accounts/me/profile", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            service.updateProfile(bearerToken(req), requiredText(body, "displayName"));
            writeJson(res, 200, nlohmann::json::object());
        });
    });
    router.post("/v1/accounts/me/verification",
                [&service](const Request& req, Response& res) {
                    guarded(req, res, [&] {
                        service.sendVerificationEmail(bearerToken(req));
                        writeJson(res, 200, nlohmann::json::object());
                    });
                });
    router.get(Service::verificationPath, [&service](const Request& req, Response& res) {
        verifyLink(service, req, res);
    });
    router.post("/v1/sessions/password", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            Session session = service.signInWithPassword(requiredText(body, "email"),
                                                         requiredText(body, "password"), req.clientAddress);
            writeJson(res, 200, sessionJson(session));
        });
    });
    router.post("/v1/sessions/id-token", [&service](const Request& req, Response& res) {
        guarded(req, res, [&] {
            auto body = objectBody(req);
            writeJson(res, 200, sessionJson(service.signInWithIdToken(requiredText(body, "idToken"))));
        });
    });
}

}  // namespace backend::http
