/*
 * Drives the coins' flight and count-up after a win, and the powerup badge with its countdown.
 * RewardMoment is a frame counter: Start sets it to 0, OnFrame works out the coins' places and the
 * shown amount from it, and at kFrames it returns to -1, which means at rest. PowerupBadge works
 * from the wallet and the clock on each frame instead. WheelBonus and BonusBreakdown split a
 * multiplied reward back into its base and its bonus.
 */
#include "app/shell/RewardMoment.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/AppContext.h"
#include "app/shell/Notices.h"
#include "base/Text.h"
#include "engine/Node.h"
#include "platform/Platform.h"
#include "rules/Wheel.h"

namespace app::shell {

namespace {

// Where the coins start (the popup's picture) and land (the balance's coin), on the canvas.
constexpr float kFromX = 360, kFromY = 472, kToX = 45, kToY = 35;
constexpr int kCoinFrames = 18;  // each coin's flight
// With the layout's eight coins the last one starts at frame 14 and is done at frame 32, well
// before kFrames ends the moment at 45.
constexpr int kCoinGap = 2;      // frames between two coins
constexpr int kCountFrames = 20;

// Eases out for t from 0 to 1: fast at first, slow at the end. Half the time (0.5) already gives
// 0.75 of the way.
float ease(float t) {
    return 1 - (1 - t) * (1 - t);
}

}  // namespace

int64_t WheelBonus(int32_t reward, float multiplier) {
    // Written as a negated comparison so that a NaN multiplier ends here too.
    if (!(multiplier > 1.0f) || reward <= 0)
        return 0;
    // The base the server drew: the one whose reward under the multiplier is this one.
    const auto guess = static_cast<int32_t>(std::floor(static_cast<double>(reward) / multiplier));
    // Dividing only gives a neighbourhood, as the reward was rounded; the wheel's own rule
    // decides. For 78 at x1.5 the guess is 52, bases 51 to 54 are tried, and if 52 yields 78 the
    // bonus is 26.
    for (int32_t base = std::max(0, guess - 1); base <= guess + 2; ++base) {
        if (rules::wheel::reward(base, multiplier) == reward)
            return reward - base;
    }
    // No base nearby gives this reward, so no bonus is claimed and BonusBreakdown stays empty.
    return 0;
}

std::string BonusBreakdown(int64_t reward, int64_t bonus, float multiplier) {
    if (bonus <= 0)
        return {};
    return fmt::format("{0} + {1} bonus (x{2})", base::groupedThousands(reward - bonus),
                       base::groupedThousands(bonus), base::shortestFloat(multiplier));
}

void RewardMoment::Start(int64_t amount) {
    if (amount <= 0) {
        // Each message popup reports 0 here; at rest there is nothing to hide.
        if (Running()) {
            _frame = -1;
            show(false);
        }
        return;
    }
    _amount = amount;
    _frame = 0;
    show(true);
    // Lays out the first frame at once: show(true) has switched on the whole row of coins, and
    // this hides those whose turn has not come.
    OnFrame();
}

void RewardMoment::show(bool on) {
    if (gainPanel && gainPanel->attached())
        gainPanel->node().SetActive(on);
    for (const auto& coin : coins) {
        if (coin && coin->attached())
            coin->node().SetActive(on);
    }
}

void RewardMoment::OnFrame() {
    if (_frame < 0)
        return;
    if (_frame >= kFrames) {
        _frame = -1;
        show(false);
        return;
    }
    for (std::size_t i = 0; i < coins.size(); ++i) {
        if (!coins[i] || !coins[i]->attached())
            continue;
        engine::Node& n = coins[i]->node();
        // Coin 3 waits until frame 6, so at frame 10 it is 4 frames into its flight. A negative
        // number means it has not started.
        const int local = _frame - static_cast<int>(i) * kCoinGap;
        const bool flying = local >= 0 && local < kCoinFrames;
        n.SetActive(flying);
        if (!flying)
            continue;
        // The spread follows a half sine of t: none at either end, and at its widest 60 units
        // left, none or 60 right, by the coin's index modulo 3.
        const float t = ease(static_cast<float>(local) / kCoinFrames);
        // A little spread sideways on the way, so the coins read as a burst, not a line.
        const float spread = std::sin(t * 3.14159f) * (static_cast<float>(i % 3) - 1.0f) * 60.0f;
        // The constants are the centres of the coin's path while the rectangle holds its corner,
        // hence the half width and half height.
        n.rect.x = kFromX + (kToX - kFromX) * t + spread - n.rect.width / 2;
        n.rect.y = kFromY + (kToY - kFromY) * t - n.rect.height / 2;
    }
    if (gainText) {
        // Stays at 1 from kCountFrames on, so the count has finished while the last coins are
        // still in the air.
        const float t = std::min(1.0f, static_cast<float>(_frame) / kCountFrames);
        gainText->text = fmt::format(
            "+{0}", base::groupedThousands(static_cast<int64_t>(std::llround(_amount * ease(t)))));
    }
    ++_frame;
}

std::string PowerupBadge::Text(float multiplier, double secondsLeft) {
    // Whole seconds, rounded down and not below 0: 754.9 reads 12:34. Minutes do not roll over
    // into hours, so 3900 reads 65:00.
    const auto s = static_cast<int64_t>(std::max(0.0, std::floor(secondsLeft)));
    return fmt::format("x{0} {1:02}:{2:02}", base::shortestFloat(multiplier), s / 60, s % 60);
}

void PowerupBadge::OnFrame() {
    app::AppContext& app = context<app::AppContext>();
    const app::models::Wallet& wallet = app.player.wallet;
    const bool active = wallet.powerup != app::models::PowerupType::None;
    double left = 0;
    if (active) {
        const platform::Platform& p = platform::Get();
        // Without a clock the time left stays 0, which hides the badge and holds back the notice.
        if (p.clock != nullptr)
            left = wallet.powerupEnds.SecondsSince(p.clock->LocalNow());
    }
    const bool shown = active && left > 0;
    // Once for each powerup's end: a notice when it is 5 minutes away.
    base::DateTime& noticed = app.shell.powerupEndNoticed;
    // The end time already announced is kept in the context, so a new screen's badge does not
    // repeat the notice. A powerup with another end time is announced anew, and one first seen
    // with under 5 minutes left is announced at once.
    if (shown && left <= 300 && !(wallet.powerupEnds == noticed)) {
        noticed = wallet.powerupEnds;
        app.notices.Add(
            fmt::format("Your x{0} powerup ends within 5 minutes", base::shortestFloat(wallet.multiplier)));
    }
    if (pill && pill->attached() && pill->node().activeSelf() != shown)
        pill->node().SetActive(shown);
    if (shown && text) {
        text->text = Text(wallet.multiplier, left);
        text->shortText = fmt::format("x{0}", base::shortestFloat(wallet.multiplier));
    }
}

}  // namespace app::shell
