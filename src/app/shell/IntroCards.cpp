/*
 * Steps through the cards by one number, _shown, where 0 means that none shows. OnCreate picks the
 * first card or none from the device's stored flag, and Next moves on until the last card, where
 * it does the same as Skip: store the flag and hide the card. Every change goes through show(),
 * which keeps the card, the node it replaces, the text and the button in step.
 */
#include "app/shell/IntroCards.h"

#include <fmt/format.h>

#include <cmath>

#include "app/AppContext.h"
#include "app/shell/CashoutProgress.h"
#include "app/shell/GameSettingsScript.h"
#include "base/Text.h"
#include "engine/Node.h"

namespace app::shell {

std::string IntroCards::Text(int index) const {
    switch (index) {
        case 1:
            return "1/3 \u00b7 Spin the wheel: each spin plays a short ad and pays coins.";
        case 2:
            return "2/3 \u00b7 Earn more: High-Low, surveys, and friends who use your code.";
        default: {
            // Rounded up as for the progress bar, so a setting of 99.5 reads as 100 coins in both
            // places.
            const auto minimum =
                static_cast<int64_t>(std::ceil(context<app::AppContext>().player.economy.minimumWithdraw));
            const std::string worth =
                CashoutProgress::Worth(minimum, context<app::AppContext>().player.coinsPerEuro);
            return fmt::format("3/3 \u00b7 Cash out at {0} coins{1} to a coinbase account.",
                               base::groupedThousands(minimum), worth.empty() ? "" : " (" + worth + ")");
        }
    }
}

void IntroCards::OnCreate() {
    show(context<app::AppContext>().device.IntroSeen() ? 0 : 1);
}

void IntroCards::show(int index) {
    _shown = index;
    if (card && card->attached())
        card->node().SetActive(index > 0);
    if (hidden)
        hidden->SetActive(index == 0);
    if (index == 0)
        return;
    if (text)
        text->text = Text(index);
    if (nextButton)
        nextButton->label = index < kCards ? "Next" : "Got it";
}

void IntroCards::Next() {
    // Without this, a press while no card shows would bring up card 1 again.
    if (_shown == 0)
        return;
    if (_shown < kCards) {
        show(_shown + 1);
        return;
    }
    Skip();
}

void IntroCards::Skip() {
    context<app::AppContext>().device.SetIntroSeen(true);
    show(0);
}

}  // namespace app::shell
