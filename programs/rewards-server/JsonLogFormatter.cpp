/*
 * Renders each log message as a single JSON object on a line of its own. format() writes the time,
 * level and thread, then adds what splitLogLine finds in the text. splitLogLine looks for the
 * first word that reads as `key=` and gives everything from there to readFields, which either
 * reads to the end of the line or yields nothing. A line is therefore split completely or kept
 * whole as its message. The helpers work on their arguments alone and share no state.
 */
#include "JsonLogFormatter.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/details/log_msg.h>

namespace rewardsserver {

namespace {

bool isKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A key at `at`: lower-case letters, digits and '_' up to '=', starting with a letter.
std::optional<std::size_t> keyEnd(std::string_view s, std::size_t at) {
    if (at >= s.size() || s[at] < 'a' || s[at] > 'z')
        return std::nullopt;
    std::size_t i = at;
    while (i < s.size() && isKeyChar(s[i]))
        ++i;
    if (i < s.size() && s[i] == '=')
        return i;
    return std::nullopt;
}

// The digit's value, or -1, which readQuoted relies on to reject a malformed \x escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A quoted value from `at` (the opening quote); the position after the closing quote, or nothing.
std::optional<std::size_t> readQuoted(std::string_view s, std::size_t at, std::string& out) {
    // Unescaped characters are appended to `out` as they are read, so after a failure it holds a
    // partial value that the caller must drop. A missing closing quote is such a failure.
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"')
            return i + 1;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size())
            return std::nullopt;
        switch (s[i]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                // Both digits must be present before either is read: `i` stands on the 'x', so i +
                // 2 is the last index needed. "\x1f" gives 1 * 16 + 15 = 31.
                if (i + 2 >= s.size() || hexDigit(s[i + 1]) < 0 || hexDigit(s[i + 2]) < 0)
                    return std::nullopt;
                out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
                i += 2;
                break;
            }
            // Any other escaped character stands for itself, which covers the quote and the
            // backslash.
            default: out += s[i];
        }
    }
    return std::nullopt;
}

nlohmann::ordered_json valueOf(const std::string& text, bool quoted) {
    // Whole numbers and decimals as numbers, the rest as text; a leading zero ("007", an id) keeps
    // the value text, which a number would change.
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    // "007" and "-007" count as having a leading zero; "0" and "0.5" do not and become numbers.
    const bool leadingZero = text.size() > digits + 1 && text[digits] == '0' && text[digits + 1] != '.';
    // At most 18 characters pass, so a whole number always fits a long long and strtoll cannot
    // overflow. Longer values and quoted ones stay text.
    if (!quoted && !text.empty() && text.size() < 19 && !leadingZero) {
        char* end = nullptr;
        if (text.find_first_not_of("-0123456789") == std::string::npos && text != "-") {
            long long n = std::strtoll(text.c_str(), &end, 10);
            // The character test lets a '-' through anywhere, so "10-20" gets this far; strtoll
            // stops at the second '-' and the value stays text.
            if (*end == '\0')
                return n;
        } else if (text.find_first_not_of("-0123456789.") == std::string::npos &&
                   text.find('.') == text.rfind('.') && text.front() != '.' && text.back() != '.') {
            double d = std::strtod(text.c_str(), &end);
            if (*end == '\0')
                return d;
        }
    }
    return text;
}

// The fields from `at` on, or nothing when the rest is not a run of key=value pairs.
std::optional<std::vector<std::pair<std::string, nlohmann::ordered_json>>> readFields(std::string_view s,
                                                                                      std::size_t at) {
    std::vector<std::pair<std::string, nlohmann::ordered_json>> fields;
    std::size_t i = at;
    while (i < s.size()) {
        auto end = keyEnd(s, i);
        // One word without '=' rejects the whole run: "done n=3 items" gives no fields, because
        // "items" is not a key.
        if (!end)
            return std::nullopt;
        std::string key(s.substr(i, *end - i));
        std::string value;
        bool quoted = *end + 1 < s.size() && s[*end + 1] == '"';
        if (quoted) {
            auto after = readQuoted(s, *end + 1, value);
            // A closing quote must be followed by a space or the end, so `a="x"y` is not taken for
            // a field.
            if (!after || (*after < s.size() && s[*after] != ' '))
                return std::nullopt;
            i = *after;
        } else {
            // An unquoted value ends at the next space and may be empty: in "a= b=1" the field `a`
            // is empty text.
            std::size_t stop = s.find(' ', *end + 1);
            if (stop == std::string_view::npos)
                stop = s.size();
            value = std::string(s.substr(*end + 1, stop - *end - 1));
            i = stop;
        }
        fields.emplace_back(std::move(key), valueOf(value, quoted));
        while (i < s.size() && s[i] == ' ')
            ++i;
    }
    return fields;
}

class JsonLogFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        using namespace std::chrono;
        auto millis = duration_cast<milliseconds>(msg.time.time_since_epoch()).count() % 1000;
        auto level = spdlog::level::to_string_view(msg.level);
        // The ordered JSON type keeps insertion order, so these members lead each line and the
        // line's own fields follow in the order written.
        nlohmann::ordered_json line = {
            {"time", fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z",
                                 fmt::gmtime(system_clock::to_time_t(msg.time)), millis)},
            {"level", std::string(level.data(), level.size())},
            {"thread", msg.thread_id},
        };
        const nlohmann::ordered_json parts =
            splitLogLine(std::string_view(msg.payload.data(), msg.payload.size()));
        for (auto it = parts.begin(); it != parts.end(); ++it) {
            // The line's own fields never replace the four above.
            if (!line.contains(it.key()))
                line[it.key()] = *it;
        }
        // An indent of -1 puts everything on one line, and line breaks inside values are escaped,
        // so the '\n' below is the only real one in a record.
        auto text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        dest.append(text.data(), text.data() + text.size());
        dest.push_back('\n');
    }

    // The formatter holds no state, so a fresh one is an equal copy.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<JsonLogFormatter>(); }
};

}  // namespace

nlohmann::ordered_json splitLogLine(std::string_view s) {
    // The first " key=" starts the fields; a line that begins with one has an empty message.
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A key counts only at the start of a word. In "started url=x n=3" the first match is at
        // 8; the message becomes "started", with `url` as text and `n` as the number 3.
        if ((i == 0 || s[i - 1] == ' ') && keyEnd(s, i)) {
            if (auto fields = readFields(s, i)) {
                std::size_t end = i;
                while (end > 0 && s[end - 1] == ' ')
                    --end;
                nlohmann::ordered_json out = {{"message", std::string(s.substr(0, end))}};
                for (auto& [key, value] : *fields) {
                    // The first of two equal keys wins, and a field called `message` does not
                    // displace the text before the fields.
                    if (!out.contains(key))
                        out[key] = std::move(value);
                }
                return out;
            }
            // Only the first candidate is tried. Going on to a later one would leave earlier pairs
            // stuck in the message.
            break;
        }
    }
    return {{"message", std::string(s)}};
}

std::unique_ptr<spdlog::formatter> makeJsonLogFormatter() {
    return std::make_unique<JsonLogFormatter>();
}

}  // namespace rewardsserver
