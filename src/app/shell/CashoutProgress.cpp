/*
 * Turns a coin balance into the progress bar, its long and short texts and the cashout screen's
 * line. Each frame the component reads the player's balance, minimum and rate, hands them to the
 * static text builders and sizes the fill against the track. The builders take the money part from
 * Worth and leave it out when that comes back empty. LiveText refreshes a single label in the same
 * per-frame way, with the words left to its source.
 */
#include "app/shell/CashoutProgress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/AppContext.h"
#include "base/Text.h"
#include "engine/Node.h"

namespace app::shell {

namespace {

int64_t minimumCoins(const app::models::PlayerState& player) {
    // Rounded up, since balances are whole coins: a minimum of 99.5 is first met at 100. A
    // negative setting counts as 0.
    return static_cast<int64_t>(std::ceil(std::max(0.0f, player.economy.minimumWithdraw)));
}

}  // namespace

std::string CashoutProgress::Worth(int64_t coins, double rate) {
    // Written this way round so that a NaN rate gives no text either.
    if (!(rate > 0))
        return {};
    return fmt::format("\u2248 \u20ac{:.2f}", static_cast<double>(coins) / rate);
}

std::string CashoutProgress::Text(int64_t balance, int64_t minimum, double coinsPerEuro) {
    const std::string worth = Worth(balance, coinsPerEuro);
    std::string text = balance >= minimum ? fmt::format("{0} coins", base::groupedThousands(balance))
                                          : fmt::format("{0} / {1} coins", base::groupedThousands(balance),
                                                        base::groupedThousands(minimum));
    if (!worth.empty())
        text += " \u00b7 " + worth;
    if (balance >= minimum)
        text += " \u00b7 Cash out";
    return text;
}

std::string CashoutProgress::ShortText(int64_t balance, int64_t minimum, double coinsPerEuro) {
    const std::string worth = Worth(balance, coinsPerEuro);
    std::string text = balance >= minimum ? base::groupedThousands(balance)
                                          : fmt::format("{0}/{1}", base::groupedThousands(balance),
                                                        base::groupedThousands(minimum));
    if (!worth.empty())
        text += " \u00b7 " + worth;
    return text;
}

void CashoutProgress::OnFrame() {
    const app::models::PlayerState& player = context<app::AppContext>().player;
    const int64_t balance = std::max<int64_t>(0, player.wallet.balance);
    const int64_t minimum = minimumCoins(player);
    if (text) {
        text->text = Text(balance, minimum, player.coinsPerEuro);
        text->shortText = ShortText(balance, minimum, player.coinsPerEuro);
    }
    if (track && fill && track->attached() && fill->attached()) {
        // A balance of 2,500 against 10,000 gives 0.25, so a track 200 wide gets a fill of 50. A
        // minimum of 0 counts as reached, which also avoids dividing by it.
        const double share = minimum > 0 ? std::min(1.0, static_cast<double>(balance) / minimum) : 1.0;
        engine::Rect r = track->node().rect;
        // A tiny share still gets a width of 1; a share of 0 is hidden below instead.
        r.width = std::max(1.0f, static_cast<float>(r.width * share));
        fill->node().rect = r;
        fill->node().SetActive(share > 0);
    }
}

void LiveText::OnFrame() {
    if (!source)
        return;
    if (auto label = node().GetComponent<engine::Text>())
        label->text = source(context<app::AppContext>());
}

std::string CashoutWorthLine(int64_t balance, int64_t minimum, double coinsPerEuro) {
    const std::string worth = CashoutProgress::Worth(balance, coinsPerEuro);
    return fmt::format("The minimum is {0} coins. You have {1} coins{2}.", base::groupedThousands(minimum),
                       base::groupedThousands(balance), worth.empty() ? "" : ", " + worth);
}

}  // namespace app::shell
