#pragma once

#include "app/enums/Enums.h"
#include "app/interfaces/IAngleCalculator.h"

namespace app::services {

class AngleCalculator : public app::interfaces::IAngleCalculator {
  public:
    double CalculateStartAngle(int32_t amountWon, float multiplier) override;

    // One start window per band and draw k (1 to 3), in degrees, both ends included.
    struct Window {
        float from;
        float to;
    };
    static Window WindowFor(app::enums::RewardEnum::RewardType band, int k);

  private:
    app::enums::RewardEnum::RewardType getRewardType(int32_t amountWon) const;

    float _multiplier = 1.0f;

    friend class AngleCalculatorProbe;  // tests read the band classification directly
};

}  // namespace app::services
