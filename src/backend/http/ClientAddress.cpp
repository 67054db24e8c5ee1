/*
 * Works out which address a request counts as coming from when proxies stand in front of the
 * server. Text is parsed into a family and raw bytes, compared with the configured networks bit by
 * bit, and turned back into text. The constructor rejects any entry it cannot read, while
 * addresses met later merely count as not trusted.
 */
#include "backend/http/ClientAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace backend::http {

namespace {

// An IPv4 address fills only the first 4 bytes, and the rest carry no meaning, so bytes may be
// compared only between equal families.
struct Parsed {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<Parsed> parsed(std::string_view text) {
    text = trimmed(text);
    // Brackets are dropped, so "[::1]" reads like "::1"; a port after them makes the text
    // unreadable.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string s(text);
    Parsed p;
    if (inet_pton(AF_INET, s.c_str(), p.bytes.data()) == 1) {
        p.family = AF_INET;
        return p;
    }
    if (inet_pton(AF_INET6, s.c_str(), p.bytes.data()) == 1) {
        // An IPv4 address written as IPv6 ("::ffff:10.0.0.1") is that IPv4 address.
        static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(std::begin(mapped), std::end(mapped), p.bytes.begin())) {
            // Moves the last 4 bytes to the front, where within() and named() expect an IPv4
            // address.
            std::copy(p.bytes.begin() + 12, p.bytes.end(), p.bytes.begin());
            p.family = AF_INET;
            return p;
        }
        p.family = AF_INET6;
        return p;
    }
    return std::nullopt;
}

bool within(const Parsed& a, int family, const std::array<unsigned char, 16>& net, int bits) {
    if (a.family != family)
        return false;
    for (int i = 0; i < bits / 8; ++i)
        if (a.bytes[i] != net[i])
            return false;
    // Besides saving work, this keeps a full-length IPv6 prefix from reading bytes[16], past the
    // end.
    if (bits % 8 == 0)
        return true;
    auto mask = static_cast<unsigned char>(0xff << (8 - bits % 8));
    return (a.bytes[bits / 8] & mask) == (net[bits / 8] & mask);
}

// IPv6 is cut to its first 8 bytes, so 2001:db8:1:2:3:4:5:6 becomes "2001:db8:1:2::/64" and all
// addresses of that network share one name.
std::string named(const Parsed& p) {
    char text[INET6_ADDRSTRLEN] = {};
    if (p.family == AF_INET) {
        inet_ntop(AF_INET, p.bytes.data(), text, sizeof text);
        return text;
    }
    std::array<unsigned char, 16> network{};
    std::copy(p.bytes.begin(), p.bytes.begin() + 8, network.begin());
    inet_ntop(AF_INET6, network.data(), text, sizeof text);
    return std::string(text) + "/64";
}

}  // namespace

TrustedProxies::TrustedProxies(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        std::string_view text = entry;
        // Stays -1 without a slash, and the entry then means that single address.
        int bits = -1;
        if (auto slash = text.find('/'); slash != std::string_view::npos) {
            std::string_view length = text.substr(slash + 1);
            bits = 0;
            // At most three digits, so the sum below cannot overflow; 999 is still refused as
            // longer than the address.
            if (length.empty() || length.size() > 3)
                throw std::invalid_argument("trusted proxy \"" + entry + "\" is not an address or network");
            for (char c : length) {
                if (c < '0' || c > '9')
                    throw std::invalid_argument("trusted proxy \"" + entry +
                                                "\" is not an address or network");
                bits = bits * 10 + (c - '0');
            }
            text = text.substr(0, slash);
        }
        auto address = parsed(text);
        if (!address)
            throw std::invalid_argument("trusted proxy \"" + entry + "\" is not an address or network");
        // An IPv4-mapped address is already IPv4 here, so its prefix is counted out of 32.
        int maxBits = address->family == AF_INET ? 32 : 128;
        if (bits < 0)
            bits = maxBits;
        if (bits > maxBits)
            throw std::invalid_argument("trusted proxy \"" + entry +
                                        "\" has a prefix longer than the address");
        _networks.push_back({address->family, address->bytes, bits});
    }
}

bool TrustedProxies::contains(std::string_view address) const {
    auto a = parsed(address);
    if (!a)
        return false;
    for (const auto& n : _networks)
        if (within(*a, n.family, n.bytes, n.prefixBits))
            return true;
    return false;
}

std::string TrustedProxies::clientOf(const std::string& peer, std::string_view forwardedFor) const {
    auto current = parsed(peer);
    if (!current)
        return peer;
    auto trusted = [&](const Parsed& a) {
        for (const auto& n : _networks)
            if (within(a, n.family, n.bytes, n.prefixBits))
                return true;
        return false;
    };
    std::string_view rest = forwardedFor;
    while (trusted(*current) && !rest.empty()) {
        auto comma = rest.rfind(',');
        std::string_view hop = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(0, comma);
        auto next = parsed(hop);
        if (!next)
            break;  // a hop we cannot read: the last trusted one is as far as we can see
        current = next;
    }
    return named(*current);
}

}  // namespace backend::http
