/*
 * Rebuilds the hint and the win preview every frame from the wallet, the typed stake and the
 * slider, and writes a stake into the field when a chip is pressed. The text builders take all
 * their input as arguments, so they work without a scene. Limits, payout and odds come from the
 * shared rules.
 */
#include "app/highlow/StakeHelper.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/AppContext.h"
#include "base/Text.h"
#include "rules/HighLow.h"
#include "rules/Odds.h"

namespace app::highlow {

namespace hl = rules::highlow;

// A negative balance gives 0, and one above the highest stake gives the highest stake.
int64_t StakeHelper::largestAllowed(int64_t balance) {
    return std::clamp<int64_t>(balance, 0, hl::highestStake);
}

std::string StakeHelper::Hint(int64_t balance) {
    if (balance < hl::lowestStake)
        return fmt::format("Bets from {0}", base::groupedThousands(hl::lowestStake));
    return fmt::format("Bet {0} to {1}", base::groupedThousands(hl::lowestStake),
                       base::groupedThousands(largestAllowed(balance)));
}

std::string StakeHelper::Preview(const std::string& typed, int64_t balance, float multiplier) {
    // Computed once: the tables do not change while the app runs, and the preview is asked every frame.
    static const auto odds = rules::odds::published();
    // The odds rows are matched by whole multiplier, so 2.7 looks up the row for 2.
    const auto whole = static_cast<int>(multiplier);
    double high = 0, low = 0;
    for (const auto& row : odds.highLow) {
        if (row.multiplier == whole) {
            high = row.winHigh;
            low = row.winLow;
        }
    }
    // HI and LO differ by a number at most; the preview names the one chance when they agree.
    const std::string chance = std::abs(high - low) < 0.0005
                                   ? fmt::format("{:.1f}% chance", high * 100)
                                   : fmt::format("HI {:.1f}%, LO {:.1f}% chance", high * 100, low * 100);
    int32_t stake = 0;
    // A stake that could not be placed has no payout to quote, so the text names the multiple
    // instead.
    if (typed.empty() || !base::parseInt32(typed, stake) ||
        hl::checkStake(stake, balance) != hl::StakeCheck::Ok)
        return fmt::format("A win pays {0}x your bet · {1}", whole, chance);
    return fmt::format("A win pays {0} coins · {1}", base::groupedThousands(hl::payout(stake, multiplier)),
                       chance);
}

void StakeHelper::OnFrame() {
    const int64_t balance = context<app::AppContext>().player.wallet.balance;
    if (stakeField)
        stakeField->placeholder = Hint(balance);
    if (previewText)
        previewText->text = Preview(stakeField ? stakeField->text : std::string(), balance,
                                    multiplierSlider ? multiplierSlider->value() : 1.0f);
}

void StakeHelper::Half() {
    if (!stakeField)
        return;
    int32_t typed = 0;
    // A typed 101 becomes 50 by integer division; text that is not a positive number starts from
    // the largest allowed stake.
    const int64_t from = base::parseInt32(stakeField->text, typed) && typed > 0
                             ? typed
                             : largestAllowed(context<app::AppContext>().player.wallet.balance);
    stakeField->text = std::to_string(std::max<int64_t>(from / 2, hl::lowestStake));
}

// With a balance below the lowest stake this still fills in the lowest stake; accepting or
// refusing it is left to the bet.
void StakeHelper::Max() {
    if (stakeField)
        stakeField->text = std::to_string(std::max<int64_t>(
            largestAllowed(context<app::AppContext>().player.wallet.balance), hl::lowestStake));
}

}  // namespace app::highlow
