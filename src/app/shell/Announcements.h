// Results that reach the player after the screen that produced them has gone: a spin or a bet that
// settled as its screen closed. Each waits, in order, for a frame of a screen that carries the frame
// loop and a popup handler, with no screen change under way and no popup open, and shows there as a
// message popup. Post from any thread; the frame loop takes them on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/enums/Enums.h"

namespace Assets::Scripts {

class Announcements {
  public:
    struct Message {
        std::string text;
        Assets::Enums::PopupTypeEnum::PopupType type;
        int32_t fontSize;
    };

    Announcements() = delete;

    static void Post(Message message);

    // Referral coins collected and not yet announced: a collection hands its sum to the main thread,
    // and the frame loop announces what has come together since the last announcement. Main thread.
    static void AddReferralCoins(int64_t coins);
    static int32_t TakeReferralCoins();
    static int32_t ReferralCoinsDue();
    // The oldest waiting message, removed; none when nothing waits.
    static std::optional<Message> Take();
    static bool Waiting();

    static void ResetForTests();
};

}  // namespace Assets::Scripts
