/*
 * Stateless text helpers that normalise addresses, check UTF-8, format times and escape HTML.
 * Malformed input to the network and UTF-8 functions gives an empty string or false rather than an
 * exception. Each works on its arguments alone, so threads can call them at the same time.
 */
#include "backend/util/Text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <ctime>

#include <fmt/format.h>

namespace backend::util {

// Bytes outside A-Z stay as they are, whatever the locale, so multi-byte UTF-8 characters pass
// through unharmed.
std::string foldEmail(std::string_view email) {
    std::string out(email);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string clientNetwork(std::string_view client) {
    std::string text(client);
    if (auto slash = text.find('/'); slash != std::string::npos) {
        // No prefix length but /64 is taken, so "2001:db8::/48" gives an empty result.
        if (text.substr(slash) != "/64")
            return {};
        text.resize(slash);
    }
    std::array<unsigned char, 16> bytes{};
    char name[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
        if (bytes[0] == 127)
            return {};
        bytes[3] = 0;
        inet_ntop(AF_INET, bytes.data(), name, sizeof name);
        return std::string(name) + "/24";
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
        return {};
    const bool mapped =
        std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; }) &&
        bytes[10] == 0xff && bytes[11] == 0xff;
    if (mapped) {  // an IPv4 client on an IPv6 socket
        char v4[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, bytes.data() + 12, v4, sizeof v4);
        return clientNetwork(v4);
    }
    // The lower 64 bits are the host's part, so every address of one /64 ends up as the same text.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    // ::1 names the /64 of all zeros: loopback, as is any address in it.
    if (std::all_of(bytes.begin(), bytes.begin() + 8, [](unsigned char b) { return b == 0; }))
        return {};
    inet_ntop(AF_INET6, bytes.data(), name, sizeof name);
    return std::string(name) + "/64";
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so a sequence cut off by the end of the
        // text is refused before the loop reads past it.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point that needs each length, indexed by the number of continuation
        // bytes. It refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
        // reach. Surrogates and values past 0x10FFFF are refused too.
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string formatUtc(std::int64_t unixMillis) {
    std::time_t seconds = static_cast<std::time_t>(unixMillis / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string formatIsoUtc(std::int64_t unixMillis) {
    std::int64_t millis = unixMillis % 1000;
    std::int64_t wholeSeconds = unixMillis / 1000;
    // Division truncates toward zero, so a time before 1970 needs a borrow to keep the
    // milliseconds in 0..999: -1 becomes second -1 and 999 ms, shown as 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        wholeSeconds -= 1;
    }
    std::time_t seconds = static_cast<std::time_t>(wholeSeconds);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string htmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the "&" of an entity just written is not escaped again.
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

}  // namespace backend::util
