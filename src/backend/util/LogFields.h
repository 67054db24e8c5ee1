// A value in a log line's key=value fields, written so that the line reads back unambiguously: as
// it is when it holds no space, quote, backslash or control character (and is not empty), else in
// double quotes with \" \\ \n \r \t and \xNN escapes. Outside input (paths, names) goes through it,
// so that no request can add fields of its own to a line:
//     spdlog::info("request path={}", util::LogValue{req.path});
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace backend::util {

struct LogValue {
    std::string_view text;
};

}  // namespace backend::util

template <>
struct fmt::formatter<backend::util::LogValue> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }

    template <class Context>
    auto format(const backend::util::LogValue& value, Context& ctx) const {
        auto out = ctx.out();
        std::string_view s = value.text;
        bool plain = !s.empty();
        for (char c : s) {
            auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u == 0x7f || c == '"' || c == '\\') {
                plain = false;
                break;
            }
        }
        if (plain)
            return std::copy(s.begin(), s.end(), out);
        *out++ = '"';
        for (char c : s) {
            auto u = static_cast<unsigned char>(c);
            switch (c) {
                case '"': out = fmt::format_to(out, "\\\""); break;
                case '\\': out = fmt::format_to(out, "\\\\"); break;
                case '\n': out = fmt::format_to(out, "\\n"); break;
                case '\r': out = fmt::format_to(out, "\\r"); break;
                case '\t': out = fmt::format_to(out, "\\t"); break;
                default:
                    if (u < 0x20 || u == 0x7f)
                        out = fmt::format_to(out, "\\x{:02x}", u);
                    else
                        *out++ = c;
            }
        }
        *out++ = '"';
        return out;
    }
};
