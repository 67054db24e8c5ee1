/*
 * Holds messages in arrival order and one running sum of referral coins until the frame loop takes
 * them; taking removes a message or resets the sum to 0.
 */
#include "app/shell/Announcements.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/Executors.h"

namespace app::shell {

void Announcements::AddReferralCoins(int64_t coins) {
    base::assertMainThread("Announcements::AddReferralCoins");
    // Added in 64 bits, then clamped: 2147483000 due plus 1000 stays at 2147483647 and does not
    // wrap.
    _referralCoinsDue = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{_referralCoinsDue} + coins, 0, std::numeric_limits<int32_t>::max()));
}

int32_t Announcements::TakeReferralCoins() {
    base::assertMainThread("Announcements::TakeReferralCoins");
    return std::exchange(_referralCoinsDue, 0);
}

void Announcements::Post(Message message) {
    base::assertMainThread("Announcements::Post");
    _messages.push_back(std::move(message));
}

std::optional<Announcements::Message> Announcements::Take() {
    if (_messages.empty())
        return std::nullopt;
    Message m = std::move(_messages.front());
    _messages.pop_front();
    return m;
}

}  // namespace app::shell
