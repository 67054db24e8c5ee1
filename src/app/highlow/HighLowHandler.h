// The High-Low game: the player stakes coins on the drawn number (1 to 9999) being above or below the
// borders that the slider's multiplier sets; the number rolls for sixty frames and then settles.
#pragma once

#include <cstdint>
#include <memory>

#include "app/enums/Enums.h"
#include "engine/Component.h"
#include "engine/Widgets.h"

class HighLowHandler : public engine::Component, public std::enable_shared_from_this<HighLowHandler> {
  public:
    using AdResult = Assets::Enums::AdResultEnum::AdResult;

    // Parts of the layout.
    std::shared_ptr<engine::InputField> amountInputField;
    std::shared_ptr<engine::Text> numberText;
    std::shared_ptr<engine::Text> balance;
    std::shared_ptr<engine::Text> multiplyText;
    std::shared_ptr<engine::Text> descriptionText;
    std::shared_ptr<engine::Slider> mySlider;

    // 1: high bet, 0: low bet.
    void HighLowButtonClicked(int32_t type);

    void OnFrame() override;
    bool takesTaps() const override { return false; }

    // Read back by tests and the benchmark.
    int32_t UpperBorder() const { return _upperBoader; }
    int32_t LowerBorder() const { return _lowerBoader; }
    bool IsRolling() const { return _startNumberGeneration || _count <= 60; }

  private:
    int32_t GetBet();
    void startSpinning(AdResult adResult);
    void CalculateBoarders();
    void roll();
    void settle();
    float sliderValue() const;

    int32_t _highBet = 100000;
    int32_t _lowBet = 30;
    int32_t _count = 99999;
    bool _startNumberGeneration = false;
    int32_t _highLow = 0;
    int32_t _bet = 0;
    int32_t _upperBoader = 0;
    int32_t _lowerBoader = 0;
};
