#include "app/shell/Announcements.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#include "base/Executors.h"

namespace Assets::Scripts {
namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::deque<Announcements::Message>& queue() {
    static std::deque<Announcements::Message> q;
    return q;
}

}  // namespace

namespace {
int32_t referralCoinsDue = 0;  // main thread only
}

void Announcements::AddReferralCoins(int64_t coins) {
    base::assertMainThread("Announcements::AddReferralCoins");
    referralCoinsDue = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{referralCoinsDue} + coins, 0, std::numeric_limits<int32_t>::max()));
}

int32_t Announcements::TakeReferralCoins() {
    base::assertMainThread("Announcements::TakeReferralCoins");
    return std::exchange(referralCoinsDue, 0);
}

int32_t Announcements::ReferralCoinsDue() {
    return referralCoinsDue;
}

void Announcements::Post(Message message) {
    std::lock_guard guard(lock());
    queue().push_back(std::move(message));
}

std::optional<Announcements::Message> Announcements::Take() {
    std::lock_guard guard(lock());
    if (queue().empty())
        return std::nullopt;
    Message m = std::move(queue().front());
    queue().pop_front();
    return m;
}

bool Announcements::Waiting() {
    std::lock_guard guard(lock());
    return !queue().empty();
}

void Announcements::ResetForTests() {
    std::lock_guard guard(lock());
    queue().clear();
    referralCoinsDue = 0;
}

}  // namespace Assets::Scripts
