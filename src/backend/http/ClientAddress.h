// Where a request comes from. Behind a reverse proxy the peer is the proxy, and the client's address
// is in X-Forwarded-For; that header is believed only from a configured trusted proxy, since anyone
// else can write anything into it. Throttles count per client address, so a believed forged header
// would let one attacker pose as many.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace backend::http {

class TrustedProxies {
  public:
    TrustedProxies() = default;
    // Each entry is an address ("10.0.0.5", "::1") or a network ("10.0.0.0/8", "fd00::/8").
    // Throws std::invalid_argument naming an entry that is neither.
    explicit TrustedProxies(const std::vector<std::string>& entries);

    bool contains(std::string_view address) const;

    // The client's address: the peer, or, while the hop at hand is a trusted proxy, the address it
    // forwarded for (X-Forwarded-For read from its right end). IPv6 clients are named by their /64
    // network ("2001:db8:1:2::/64"), the block one subscriber usually holds.
    std::string clientOf(const std::string& peer, std::string_view forwardedFor) const;

  private:
    struct Network {
        int family = 0;
        std::array<unsigned char, 16> bytes{};
        int prefixBits = 0;
    };
    std::vector<Network> _networks;
};

}  // namespace backend::http
