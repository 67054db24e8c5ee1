// How the economy's calls read their requests and refuse them; private to the economy.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include <fmt/format.h>

#include "backend/ServiceError.h"

namespace backend::economy {

using nlohmann::json;

[[noreturn]] inline void invalid(const std::string& message) {
    throw ServiceError(ErrorKind::InvalidArgument, message);
}

[[noreturn]] inline void denied(const std::string& message) {
    throw ServiceError(ErrorKind::PermissionDenied, message);
}

// Kinds of the one-time grants the economy hands out.
inline constexpr const char* adServed = "ad-served";
inline constexpr const char* adToken = "ad-token";
inline constexpr const char* surveyOffered = "survey-offer";
inline constexpr const char* surveyServed = "survey-served";

inline std::int64_t integerArg(const json& data, const char* fn, const char* name) {
    if (!data.is_object())
        invalid(fmt::format("{}: the request must be an object", fn));
    auto it = data.find(name);
    if (it == data.end())
        invalid(fmt::format("{}: \"{}\" is missing", fn, name));
    if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        if (v < INT32_MIN || v > INT32_MAX)
            invalid(fmt::format("{}: \"{}\" is out of range", fn, name));
        return v;
    }
    if (it->is_number_float()) {
        double v = it->get<double>();
        if (std::isfinite(v) && std::floor(v) == v && v >= INT32_MIN && v <= INT32_MAX)
            return static_cast<std::int64_t>(v);
    }
    invalid(fmt::format("{}: \"{}\" is not a whole number", fn, name));
}

inline std::string textArg(const json& data, const char* fn, const char* name, std::size_t maxBytes) {
    if (!data.is_object())
        invalid(fmt::format("{}: the request must be an object", fn));
    auto it = data.find(name);
    if (it == data.end() || !it->is_string())
        invalid(fmt::format("{}: \"{}\" is missing or not text", fn, name));
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty() || s.size() > maxBytes)
        invalid(fmt::format("{}: \"{}\" is empty or too long", fn, name));
    return s;
}

inline std::int64_t valueOf(const std::map<std::string, std::int64_t>& values, const char* key) {
    auto it = values.find(key);
    return it == values.end() ? 0 : it->second;  // as the app reads a key the environment lacks
}

// Grant ids start with the time they were made (12 hex digits of milliseconds), so that grants of one
// period sit together in the database's index instead of on random pages; the rest is random.
inline std::string timeOrdered(std::int64_t nowMillis, const std::string& rest) {
    return fmt::format("{:012x}", nowMillis < 0 ? 0 : nowMillis) + rest;
}

// A completion token's id: its time prefix in the clear, then the hash of the whole token, so the
// stored id never reveals the secret.
inline std::string tokenId(const std::string& token, const std::string& hash) {
    return token.substr(0, 12) + hash;
}

}  // namespace backend::economy
