/*
 * Turns backend statuses and variant values into text, and looks up snapshot children by key.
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
        // Shares the final return with values outside the enumeration.
        case DependencyStatus::UnavailableOther:
            break;
    }
    return "UnavailableOther";
}

namespace {
// One overload per alternative, used for both variant types below; an empty value becomes an empty
// string.
struct TextOf {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
        char buffer[32];
        // Gives the shortest text that reads back as the same double: 0.1 stays 0.1, where
        // to_string would write 0.100000.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
        return ec == std::errc() ? std::string(buffer, end) : std::to_string(v);
    }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
};
}  // namespace

std::string ScalarText(const Scalar& value) {
    return std::visit(TextOf{}, value);
}

std::string FunctionValueText(const FunctionValue& value) {
    return std::visit(TextOf{}, value);
}

// Linear search in which the first of any duplicate keys wins. The pointer refers into Children,
// so changing that container can invalidate it.
const Snapshot* Snapshot::Child(std::string_view key) const {
    for (const auto& child : Children) {
        if (child.Key == key)
            return &child;
    }
    return nullptr;
}

}  // namespace platform
