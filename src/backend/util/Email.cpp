// The app's own address pattern, so the server accepts exactly the addresses the app lets through.
#include "backend/util/Text.h"
#include "base/EmailFormat.h"

namespace backend::util {

bool isValidEmail(std::string_view email) {
    return base::isValidEmail(email);
}

}  // namespace backend::util
