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
// "dd/MM/yyyy HH:mm:ss" in UTC, the database's date pattern.
std::string formatUtc(std::int64_t unixMillis);

}  // namespace backend::util
