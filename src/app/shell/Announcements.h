// Results that reach the player after the screen that produced them has gone: a spin or a bet that
// settled as its screen closed. Each waits, in order, for a frame of a screen that carries the frame
// loop and a popup handler, with no screen change under way and no popup open, and shows there as a
// message popup. The app's context holds the one queue; main thread (work on a worker hands its
// result to the main queue first).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "app/enums/Enums.h"

namespace app::shell {

class Announcements {
  public:
    struct Message {
        std::string text;
        app::enums::PopupTypeEnum::PopupType type;
        int32_t fontSize;
    };

    void Post(Message message);

    // Referral coins collected and not yet announced: a collection hands its sum to the main thread,
    // and the frame loop announces what has come together since the last announcement.
    void AddReferralCoins(int64_t coins);
    int32_t TakeReferralCoins();
    int32_t ReferralCoinsDue() const { return _referralCoinsDue; }
    // The oldest waiting message, removed; none when nothing waits.
    std::optional<Message> Take();
    bool Waiting() const { return !_messages.empty(); }

  private:
    std::deque<Message> _messages;
    int32_t _referralCoinsDue = 0;
};

}  // namespace app::shell
