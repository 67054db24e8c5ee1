// The e-mail format check shared by sign-up, login and cashout.
#pragma once

#include <string_view>

namespace base {

// True when the whole of `text` is an e-mail address by the app's pattern, ignoring letter case.
// Anything the matcher cannot decide (invalid UTF-8, a match that exceeds its work budget) is false.
// Safe to call from any thread.
bool isValidEmail(std::string_view text);

}  // namespace base
