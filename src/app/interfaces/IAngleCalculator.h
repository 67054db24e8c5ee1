// Chooses the wheel's start angle so that the fixed spin-down rests on the won amount's band.
#pragma once

#include <cstdint>

namespace Assets::Interfaces {

class IAngleCalculator {
  public:
    virtual ~IAngleCalculator() = default;
    // Degrees, between -5 and 350, counterclockwise.
    virtual double CalculateStartAngle(int32_t amountWon, float multiplier) = 0;
};

}  // namespace Assets::Interfaces
