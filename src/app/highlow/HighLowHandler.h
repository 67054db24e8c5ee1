// The High-Low game: the player stakes coins on the drawn number (1 to 9999) being above or below the
// borders that the slider's multiplier sets. The server takes the stake, draws the number and pays
// (betHighLow, with the multiplier as the slider stands when the bet is placed); the number then rolls
// for sixty frames and settles on the server's, when the server's wallet takes effect on screen. One
// bet at a time: a press while one runs (its ad showing, the server asked, its number rolling) is
// refused. A bet whose screen closes before it settled is announced on the next screen.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/enums/Enums.h"
#include "engine/Component.h"
#include "engine/Widgets.h"
#include "rules/HighLow.h"

namespace app::highlow {

class HighLowHandler : public engine::Component, public std::enable_shared_from_this<HighLowHandler> {
  public:
    using AdResult = app::enums::AdResultEnum::AdResult;
    using PopupType = app::enums::PopupTypeEnum::PopupType;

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
    void OnDisable() override;
    bool takesTaps() const override { return false; }

    // Read back by tests and the benchmark.
    int32_t UpperBorder() const { return _upperBoader; }
    int32_t LowerBorder() const { return _lowerBoader; }
    bool IsRolling() const { return _startNumberGeneration || _count <= 60; }
    bool IsAskingTheServer() const { return _askingServer; }

  private:
    int32_t GetBet();
    void startSpinning(AdResult adResult);
    void CalculateBoarders();
    void roll();
    // Draws the final number and pays the bet; the text of the popup that tells the result.
    struct Result {
        std::string text;
        PopupType type;
    };
    Result settle();
    float sliderValue() const;
    // The server's answer to the bet placed: the roll starts, or its refusal is shown.
    void betAnswered(const nlohmann::json* reply, const std::string& error);

    int32_t _highBet = rules::highlow::highestStake;
    int32_t _lowBet = rules::highlow::lowestStake;
    int32_t _count = 99999;
    bool _startNumberGeneration = false;
    bool _waitingForAd = false;  // a bet was accepted and its interstitial is showing
    bool _askingServer = false;  // the bet went to the server, no answer yet
    nlohmann::json _betReply;    // the server's outcome of the bet rolling, its wallet not yet shown
    int32_t _highLow = 0;
    int32_t _bet = 0;
    int32_t _upperBoader = 0;
    int32_t _lowerBoader = 0;
};

}  // namespace app::highlow
