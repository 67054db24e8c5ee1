/*
 * Turns backend results into plain values that callers can branch on or print. An error reply
 * becomes a FailureKind, taken from its status name first and its HTTP status second, and
 * FailureOf later recovers the whole failure from a stored exception. Scalars and function values
 * share one visitor for their text form, so both print alike. Nothing here keeps state between
 * calls.
 */
#include "platform/Backend.h"

#include <charconv>

namespace platform {

std::string_view DependencyStatusName(DependencyStatus status) {
    switch (status) {
        case DependencyStatus::Available:
            return "Available";
        case DependencyStatus::UnavailableDisabled:
            return "UnavailableDisabled";
        case DependencyStatus::UnavailableInvalid:
            return "UnavailableInvalid";
        case DependencyStatus::UnavailableMissingPermission:
            return "UnavailableMissingPermission";
        case DependencyStatus::UnavailableUpdateRequired:
            return "UnavailableUpdateRequired";
        case DependencyStatus::UnavailableUpdating:
            return "UnavailableUpdating";
        case DependencyStatus::UnavailableOther:
            // Leaving the switch gives the fallback text, which also covers a value outside the
            // enumerators. With no default label, compilers can warn when a new enumerator is not
            // handled.
            break;
    }
    return "UnavailableOther";
}

std::string_view FailureKindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::Invalid:
            return "invalid";
        case FailureKind::Unauthenticated:
            return "unauthenticated";
        case FailureKind::Denied:
            return "denied";
        case FailureKind::NotFound:
            return "not-found";
        case FailureKind::Conflict:
            return "conflict";
        case FailureKind::Throttled:
            return "throttled";
        case FailureKind::QuotaExceeded:
            return "quota-exceeded";
        case FailureKind::Full:
            return "full";
        case FailureKind::Unavailable:
            return "unavailable";
        case FailureKind::Internal:
            return "internal";
        case FailureKind::Unreachable:
            break;
    }
    return "unreachable";
}

std::optional<BackendFailure> FailureOf(const std::exception_ptr& fault) {
    // Rethrowing a null exception_ptr is undefined behaviour, so "no fault" has to leave here.
    if (!fault)
        return std::nullopt;
    try {
        std::rethrow_exception(fault);
    } catch (const BackendFailure& failure) {
        // Returns a copy, which stays valid after the exception object is gone.
        return failure;
    } catch (...) {
        return std::nullopt;
    }
}

// The name wins because it is finer than the status: "quota-exceeded" with 403 gives
// QuotaExceeded, while an unknown name with 403 gives Denied. No path yields Unreachable.
FailureKind FailureKindFor(std::string_view statusName, int httpStatus) {
    static constexpr std::pair<std::string_view, FailureKind> names[] = {
        {"invalid-argument", FailureKind::Invalid},   {"unauthenticated", FailureKind::Unauthenticated},
        {"permission-denied", FailureKind::Denied},   {"not-found", FailureKind::NotFound},
        {"already-exists", FailureKind::Conflict},    {"too-many-requests", FailureKind::Throttled},
        {"quota-exceeded", FailureKind::QuotaExceeded}, {"storage-full", FailureKind::Full},
        {"unavailable", FailureKind::Unavailable},    {"internal", FailureKind::Internal},
    };
    for (const auto& [name, kind] : names)
        if (name == statusName)
            return kind;
    switch (httpStatus) {
        case 400:
            return FailureKind::Invalid;
        case 401:
            return FailureKind::Unauthenticated;
        case 403:
            return FailureKind::Denied;
        case 404:
            return FailureKind::NotFound;
        case 409:
            return FailureKind::Conflict;
        case 413:
            return FailureKind::QuotaExceeded;
        case 429:
            return FailureKind::Throttled;
        case 503:
            return FailureKind::Unavailable;
        case 507:
            return FailureKind::Full;
        default:
            // Unlisted statuses fall back by class: 502 becomes Internal, 418 becomes Invalid.
            return httpStatus >= 500 ? FailureKind::Internal : FailureKind::Invalid;
    }
}

namespace {
// std::visit needs an overload for every alternative of both variants; monostate occurs only in
// FunctionValue.
struct TextOf {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
        char buffer[32];
        // Writes the shortest text that reads back as the same double, whatever the locale: 0.1
        // gives "0.1" and 3.0 gives "3", where to_string would give "0.100000".
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
        return ec == std::errc() ? std::string(buffer, end) : std::to_string(v);
    }
    // Capitalised, so comparing the text with "true" does not match.
    std::string operator()(bool v) const { return v ? "True" : "False"; }
};
}  // namespace

std::string ScalarText(const Scalar& value) {
    return std::visit(TextOf{}, value);
}

std::string FunctionValueText(const FunctionValue& value) {
    return std::visit(TextOf{}, value);
}

// Linear search of the direct children only; a key holding a path is not split. The pointer refers
// into Children, so it lasts only while this snapshot lives and that vector is unchanged.
const Snapshot* Snapshot::Child(std::string_view key) const {
    for (const auto& child : Children) {
        if (child.Key == key)
            return &child;
    }
    return nullptr;
}

}  // namespace platform
