// Building the console's pages. Every text that came from outside (a player's name or address, a
// reason, a reference, a query) goes through esc() before it is put into a page; the pages hold no
// inline script or style, so the Content-Security-Policy can forbid both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace backend::console {

// Text for an HTML element or a quoted attribute: & < > " ' replaced by references.
std::string esc(std::string_view text);
// "2026-12-24 18:00:00 UTC" (ISO 8601 order); "-" for 0.
std::string timeText(std::int64_t unixMillis);
// A value for a URL's query: everything but unreserved characters percent-encoded.
std::string urlPart(std::string_view text);

// The stylesheet and the script every page loads (shipped inside the program).
extern const char* const consoleCss;
extern const char* const consoleJs;

}  // namespace backend::console
