/*
 * Draws and checks referral codes, counts background work, and gives the repository's other
 * sources their database, log and clock helpers. Work holds a token from holdRunning while it
 * runs, and WaitForPendingWork polls that shared count until it reaches zero.
 */
#include "app/repositories/RealTimeDatabase.h"

#include <cctype>
#include <thread>

#include "app/repositories/RealTimeDatabaseDetail.h"
#include "platform/Platform.h"

namespace app::repositories {

namespace {
// Every character a code may hold: codes drawn before keep working.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// What new codes are drawn from: no characters that read alike (O and 0, I, L and 1), so a code
// passed on by voice or handwriting arrives as it was.
constexpr std::string_view kDrawnAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
}  // namespace

platform::Random& RealTimeDatabase::random() {
    return *platform::Get().random;
}

// Draws may repeat: EnsureUniqueRefCodeCreated does the lookup under "Codes". The 31 drawable
// characters give index bounds 0 and 30.
std::string RealTimeDatabase::GenerateRefCode(int32_t /*codeLength*/) {
    std::string code;
    code.reserve(_refCcodeLength);
    for (int32_t i = 0; i < _refCcodeLength; ++i) {
        const int32_t index = random().RangeInt(0, static_cast<int32_t>(kDrawnAlphabet.size()) - 1);
        code.push_back(kDrawnAlphabet[static_cast<std::size_t>(index)]);
    }
    return code;
}

// Empty text passes, so callers must test for it themselves; IsCodeForm does so through its length
// check.
bool RealTimeDatabase::HasOnlyCodeCharacters(std::string_view text) {
    return text.find_first_not_of(kAlphabet) == std::string_view::npos;
}

bool RealTimeDatabase::IsCodeForm(std::string_view text) {
    return text.size() == static_cast<std::size_t>(_refCcodeLength) && HasOnlyCodeCharacters(text);
}

std::shared_ptr<void> RealTimeDatabase::holdRunning() {
    _running.fetch_add(1, std::memory_order_relaxed);
    // A shared_ptr runs its deleter even for a null pointer, so the count drops once, when the
    // last copy goes. The token captures `this`, so the repository must outlive it.
    return std::shared_ptr<void>(nullptr,
                                 [this](void*) { _running.fetch_sub(1, std::memory_order_release); });
}

bool RealTimeDatabase::WaitForPendingWork(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (PendingWork() > 0) {
        // Checked after the count, so a zero timeout still succeeds when nothing is running.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace detail {

platform::Database& database() {
    return platform::Get().backend->DefaultDatabase();
}

void logInfo(std::string_view line) {
    if (auto* log = platform::Get().log)
        log->Info(line);
}

void logError(std::string_view line) {
    if (auto* log = platform::Get().log)
        log->Error(line);
}

bool sameAddress(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::tolower is undefined for negative char values.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string utcNowText() {
    return platform::Get().clock->UtcNow().FormatDayFirst();
}

}  // namespace detail

}  // namespace app::repositories
