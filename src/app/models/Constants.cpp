/*
 * Checks the form of two identifiers by length and characters alone.
 */
#include "app/models/Constants.h"

#include <cctype>

namespace app::models {

bool Constants::IsGameIdForm(const std::string& text) {
    if (text.size() != 7)
        return false;
    // Unsigned, because std::isdigit is undefined for negative char values.
    for (unsigned char c : text) {
        if (!std::isdigit(c))
            return false;
    }
    return true;
}

bool Constants::IsUuidForm(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The dashes follow 8, 4, 4 and 4 hex digits, leaving 12 at the end.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (dash ? c != '-' : !std::isxdigit(c))
            return false;
    }
    return true;
}

}  // namespace app::models
