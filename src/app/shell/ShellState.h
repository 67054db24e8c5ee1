// What the app shell keeps for the session: the backend's handles once its start-up check passed,
// the account signed in, whether a popup is open, the start-up check's schedule and the per-frame
// checks' marks. The app's context holds one; it is read and written on the main thread only (the
// start-up check and the sign-in steps hand what they found to the main queue).
#pragma once

#include <cstdint>
#include <optional>

#include "base/DateTime.h"
#include "platform/Backend.h"

namespace app::shell {

struct ShellState {
    // Filled once the backend's check passed; `backendReady` says so.
    platform::BackendApp* backendApp = nullptr;
    platform::Auth* auth = nullptr;
    platform::Functions* functions = nullptr;
    bool backendReady = false;
    // The account of the last e-mail sign-up or sign-in; null when signed out.
    platform::User user;
    // True while any popup is open; only the popups' own buttons clear it.
    bool popupOpen = false;

    // The backend start-up check shared by every screen: one at a time, and the retry schedule.
    bool checkRunning = false;
    int32_t checkFailures = 0;
    int64_t retryAtMs = 0;  // on the platform clock

    // Whether a game screen found the network gone since the last wallet sync.
    bool wentOffline = false;
    // When the referral coins owed to the player were last asked for during play.
    std::optional<base::DateTime> lastReferralCollection;
    // A referral code the player entered is with the server: further presses wait for its answer.
    bool referralCheckRunning = false;
    // The end of the powerup whose coming end was last noticed: each end is noticed once.
    base::DateTime powerupEndNoticed = base::DateTime::MinValue();
};

}  // namespace app::shell
