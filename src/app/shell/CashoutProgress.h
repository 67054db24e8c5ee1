// The way to a cashout, in money, under the balance of every game screen: a bar from 0 to the minimum
// cashout with the coins and what they are worth ("9,454 / 10,000 coins · ≈ €0.95"), at the server's
// rate (the wallet reply at sign-in carries it). Pressing it opens the cashout screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app {
class AppContext;
}

namespace app::shell {

class CashoutProgress : public engine::Component {
  public:
    // From the layout: the bar's track (its width is the whole way), its fill, and its text.
    std::shared_ptr<engine::Panel> track;
    std::shared_ptr<engine::Panel> fill;
    std::shared_ptr<engine::Text> text;

    void OnFrame() override;
    bool takesTaps() const override { return false; }

    // "≈ €0.95" for a number of coins at a rate of `coinsPerEuro`, or empty without a rate (0).
    static std::string Worth(int64_t coins, double coinsPerEuro);
    // The bar's text, long and short (for a window too small for the long one).
    static std::string Text(int64_t balance, int64_t minimum, double coinsPerEuro);
    static std::string ShortText(int64_t balance, int64_t minimum, double coinsPerEuro);
};

// A label that shows what its source says, every frame (figures that change while the screen shows).
class LiveText : public engine::Component {
  public:
    std::function<std::string(const app::AppContext&)> source;
    void OnFrame() override;
    bool takesTaps() const override { return false; }
};

// The cashout screen's line: the minimum, the balance and what it is worth.
std::string CashoutWorthLine(int64_t balance, int64_t minimum, double coinsPerEuro);

}  // namespace app::shell
