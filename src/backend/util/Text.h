// Text helpers of the backend: address folding and the address format check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace backend::util {

// The address as compared for uniqueness: ASCII letters folded to lower case.
std::string foldEmail(std::string_view email);
bool isValidEmail(std::string_view email);
bool isValidUtf8(std::string_view text);
// The network a client address belongs to, as payout reviews compare them: "a.b.c.0/24" for IPv4,
// "x:x:x:x::/64" for IPv6 (given as an address or as its /64). Empty for loopback addresses (a
// proxy, a test or a tool on the server's own host, not a player's network) and for anything that
// is not an address.
std::string clientNetwork(std::string_view client);
// "dd/MM/yyyy HH:mm:ss" in UTC, the database's date pattern.
std::string formatUtc(std::int64_t unixMillis);
// ISO 8601 in UTC with milliseconds, "2027-01-04T22:11:50.123Z": the form of dates in operators'
// output, which sorts as text and reads the same in every locale.
std::string formatIsoUtc(std::int64_t unixMillis);
// The text with the five characters that HTML gives a meaning written as entities, so that it
// shows as written in an element or a quoted attribute.
std::string htmlEscaped(std::string_view text);

}  // namespace backend::util
