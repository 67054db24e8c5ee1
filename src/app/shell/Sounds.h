// The app's short sounds: a win, a loss, a coin arriving, a purchase, a notice. Frontends that can play
// sound make them (in code, without sound files); the console and tests stay silent.
#pragma once

namespace app::shell {

namespace Sounds {
inline constexpr const char* kWin = "win";
inline constexpr const char* kLoss = "loss";
inline constexpr const char* kCoin = "coin";
inline constexpr const char* kPurchase = "purchase";
inline constexpr const char* kNotice = "notice";
}  // namespace Sounds

// Asks the engine for the sound unless the player turned sounds off. Main thread; nothing without an
// engine.
void PlaySound(const char* cue);

}  // namespace app::shell
