// The first minutes: three cards on the wheel screen of a device that has not seen them (spin an ad,
// earn coins, cash out at the minimum with its value), one after the other, then never again. They
// cover nothing else: the wheel and every button stay usable while they show.
#pragma once

#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app::shell {

class IntroCards : public engine::Component {
  public:
    static constexpr int kCards = 3;

    // From the layout.
    std::shared_ptr<engine::Panel> card;
    std::shared_ptr<engine::Text> text;
    std::shared_ptr<engine::Button> nextButton;
    std::shared_ptr<engine::Node> hidden;  // what the card takes the place of while it shows

    void OnCreate() override;
    bool takesTaps() const override { return false; }
    void Next();
    void Skip();
    int Shown() const { return _shown; }  // 0 when none shows
    // The text of card 1 to 3.
    std::string Text(int index) const;

  private:
    void show(int index);
    int _shown = 0;
};

}  // namespace app::shell
