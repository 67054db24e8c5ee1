// Chooses the wheel's start angle so that the fixed spin-down rests on the won amount's band.
#pragma once

#include <cstdint>

namespace app::interfaces {

class IAngleCalculator {
  public:
    virtual ~IAngleCalculator() = default;
    // Degrees, between -5 and 350, counterclockwise.
    virtual double CalculateStartAngle(int32_t amountWon, float multiplier) = 0;
};

}  // namespace app::interfaces
