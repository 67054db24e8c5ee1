/*
 * Turns request bodies into checked values and results or errors into JSON answers. A handler
 * parses with objectBody and then reads members with requiredText or optionalText; what they
 * reject is thrown as a ServiceError, which guarded hands to answerServiceError. Success and error
 * answers alike leave through writeJson, which sets status, body and content type together. The
 * functions keep no state between calls.
 */
#include "backend/http/JsonIo.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace backend::http {

namespace {

// Request bodies are small, flat objects; a deep nest is malformed, not data.
constexpr int maxBodyDepth = 64;

// Separate from the JSON library's exceptions, so objectBody can tell a deep nest from a syntax
// error.
struct TooDeep : std::exception {};

}  // namespace

// A const at namespace scope is local to its source file by default; the extern declaration in the
// header is what lets others link to it.
const char* const unavailableMessage = "the service is briefly unavailable; try again shortly";

// There is no default case, so a compiler can warn when a new ErrorKind is not mapped. Internal,
// or a value outside the enum, falls through to 500.
int statusCodeFor(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::InvalidArgument:
            return 400;
        case ErrorKind::Unauthenticated:
            return 401;
        case ErrorKind::PermissionDenied:
            return 403;
        case ErrorKind::NotFound:
            return 404;
        case ErrorKind::AlreadyExists:
            return 409;
        case ErrorKind::TooManyRequests:
            return 429;
        case ErrorKind::StorageFull:
            return 507;
        // Shares 403 with PermissionDenied, so the status code alone does not tell the two apart.
        case ErrorKind::QuotaExceeded:
            return 403;
        case ErrorKind::Unavailable:
            return 503;
        case ErrorKind::Internal:
            break;
    }
    return 500;
}

nlohmann::json objectBody(const Request& req) {
    nlohmann::json body;
    try {
        // The outermost value has depth 0. A number inside 64 nested arrays is at depth 64 and
        // passes; inside 65 it is at depth 65 and ends the parse there, before the rest is read.
        body = nlohmann::json::parse(req.body, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > maxBodyDepth)
                throw TooDeep();
            // True keeps the value; false would drop it from the result.
            return true;
        });
    } catch (const TooDeep&) {
        throw ServiceError(ErrorKind::InvalidArgument, "the request body is nested too deeply");
    } catch (const nlohmann::json::exception&) {
        throw ServiceError(ErrorKind::InvalidArgument, "the request body is not valid JSON");
    }
    // Arrays, numbers and null are valid JSON too, but have no members to look up.
    if (!body.is_object())
        throw ServiceError(ErrorKind::InvalidArgument, "the request body must be a JSON object");
    return body;
}

// A null member is refused like a missing one, but an empty string passes: callers that need
// content must check for it.
std::string requiredText(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        throw ServiceError(ErrorKind::InvalidArgument, fmt::format("\"{}\" is missing or not text", name));
    return it->get<std::string>();
}

// Absent, null and "" all give an empty string, so the caller cannot tell them apart.
std::string optionalText(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw ServiceError(ErrorKind::InvalidArgument, fmt::format("\"{}\" is not text", name));
    return it->get<std::string>();
}

std::string bearerToken(const Request& req) {
    static constexpr std::string_view scheme = "Bearer ";
    const std::string& value = req.header("Authorization");
    // The scheme is 7 characters with its space, so "Bearer abc" gives "abc" and "Bearer " alone
    // counts as no token.
    if (value.size() <= scheme.size() || value.compare(0, scheme.size(), scheme) != 0)
        return {};
    return value.substr(scheme.size());
}

void writeJson(Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    // Replace, not throw, on text that is not UTF-8: an answer must always go out.
    res.setBody(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void writeError(Response& res, int status, const std::string& kindName, const std::string& message) {
    writeJson(res, status, {{"error", {{"message", message}, {"status", kindName}}}});
}

nlohmann::json userJson(const UserInfo& user) {
    return {{"uid", user.uid},
            {"email", user.email},
            {"displayName", user.displayName},
            {"emailVerified", user.emailVerified}};
}

nlohmann::json sessionJson(const Session& session) {
    return {{"token", session.token}, {"expiresAt", session.expiresAtUnix}, {"user", userJson(session.user)}};
}

void answerServiceError(Response& res, const ServiceError& e) {
    if (e.kind() == ErrorKind::Internal) {
        // Internal messages name files and SQL; the operator reads them in the log, not the client.
        spdlog::error("internal error: {}", e.what());
        writeError(res, 500, errorKindName(ErrorKind::Internal), "the server could not complete the request");
        return;
    }
    if (e.kind() == ErrorKind::Unavailable) {
        // The storage's own words name hosts and files: the operator reads them in the log.
        spdlog::warn("storage unavailable: {}", e.what());
        writeError(res, 503, errorKindName(ErrorKind::Unavailable), unavailableMessage);
        // At least 1, so a ServiceError without a wait time still tells the client to pause for a
        // second.
        res.setHeader("Retry-After", std::to_string(std::max<std::int64_t>(1, e.retryAfterSeconds())));
        return;
    }
    writeError(res, statusCodeFor(e.kind()), errorKindName(e.kind()), e.what());
    // Here zero means no wait is known and the header is left out; 30 gives "Retry-After: 30".
    if (e.retryAfterSeconds() > 0)
        res.setHeader("Retry-After", std::to_string(e.retryAfterSeconds()));
}

// The logged path excludes the query, which keeps values such as a verification token out of the
// log.
void answerInternalError(const Request& req, Response& res, const char* what) {
    spdlog::error("internal error in {} {}: {}", req.method, req.path, what);
    writeError(res, 500, errorKindName(ErrorKind::Internal), "the server could not complete the request");
}

}  // namespace backend::http
