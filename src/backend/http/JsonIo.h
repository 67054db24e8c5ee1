// Request and response helpers of the HTTP API: JSON bodies, bearer tokens and the error body
// {"error": {"message": ..., "status": ...}} with the status code that fits the error kind.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "backend/ServiceError.h"
#include "backend/Types.h"
#include "backend/http/Message.h"

namespace backend::http {

int statusCodeFor(ErrorKind kind);

// What a client is told for ErrorKind::Unavailable (with 503 and Retry-After).
extern const char* const unavailableMessage;

// The body as a JSON object; ServiceError(InvalidArgument) for anything else.
nlohmann::json objectBody(const Request& req);

// A member of a request body; ServiceError(InvalidArgument) naming it when missing or mistyped.
std::string requiredText(const nlohmann::json& body, const char* name);
std::string optionalText(const nlohmann::json& body, const char* name);

// The token of "Authorization: Bearer <token>"; empty when absent (the service refuses it).
std::string bearerToken(const Request& req);

void writeJson(Response& res, int status, const nlohmann::json& body);
void writeError(Response& res, int status, const std::string& kindName, const std::string& message);

// Text made safe to place in an HTML page.

nlohmann::json userJson(const UserInfo& user);
nlohmann::json sessionJson(const Session& session);

// Runs `handler` and turns what it throws into the error body: a ServiceError keeps its message
// (the clients show it), anything else is logged and answered with a generic internal error.
template <class Fn>
void guarded(const Request& req, Response& res, Fn&& handler);

void answerServiceError(Response& res, const ServiceError& e);
void answerInternalError(const Request& req, Response& res, const char* what);

template <class Fn>
void guarded(const Request& req, Response& res, Fn&& handler) {
    try {
        handler();
    } catch (const ServiceError& e) {
        answerServiceError(res, e);
    } catch (const std::exception& e) {
        answerInternalError(req, res, e.what());
    } catch (...) {
        answerInternalError(req, res, "unknown exception");
    }
}

}  // namespace backend::http
