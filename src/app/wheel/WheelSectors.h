// The wheel's picture as data: twelve 30-degree sectors, each showing one reward band, and the pointer.
// Frontends draw the wheel from this table; the wheel's start windows are placed so that the fixed
// spin-down brings every window to rest with its band's sector under the pointer.
//
// Angles are in degrees, counterclockwise, measured in the picture from the +x axis (pointing right);
// turning the wheel's node by a counterclockwise angle turns the picture with it.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "app/enums/Enums.h"
#include "engine/Geometry.h"
#include "engine/SectorDisc.h"

namespace app::wheel {

struct WheelSector {
    float startDegrees;  // counterclockwise edge where the sector begins; it spans kSectorDegrees
    app::enums::RewardEnum::RewardType band;
    engine::Color color;
    const char* label;
};

inline constexpr float kSectorDegrees = 30.0f;
// The pointer sits at the top of the wheel.
inline constexpr float kWheelPointerDegrees = 90.0f;
// Where sector 0 begins. The spin-down turns the wheel by 5 turns and about 80.22 degrees; with the
// sectors offset by this much every start window comes to rest at least a degree inside its sector.
inline constexpr float kFirstSectorDegrees = 15.75f;

namespace wheel_detail {
using Band = app::enums::RewardEnum::RewardType;
inline constexpr engine::Color kSmall{86, 160, 230, 255};
inline constexpr engine::Color kMedium{96, 200, 120, 255};
inline constexpr engine::Color kLarge{245, 170, 60, 255};
inline constexpr engine::Color kHuge{220, 60, 90, 255};
}  // namespace wheel_detail

// In counterclockwise order from kFirstSectorDegrees: large, medium, huge, small, four times over.
inline constexpr std::array<WheelSector, 12> kWheelSectors = {{
    {15.75f, wheel_detail::Band::LargeReward, wheel_detail::kLarge, "LARGE"},
    {45.75f, wheel_detail::Band::MediumReward, wheel_detail::kMedium, "MEDIUM"},
    {75.75f, wheel_detail::Band::HugeReward, wheel_detail::kHuge, "HUGE"},
    {105.75f, wheel_detail::Band::SmallReward, wheel_detail::kSmall, "SMALL"},
    {135.75f, wheel_detail::Band::LargeReward, wheel_detail::kLarge, "LARGE"},
    {165.75f, wheel_detail::Band::MediumReward, wheel_detail::kMedium, "MEDIUM"},
    {195.75f, wheel_detail::Band::HugeReward, wheel_detail::kHuge, "HUGE"},
    {225.75f, wheel_detail::Band::SmallReward, wheel_detail::kSmall, "SMALL"},
    {255.75f, wheel_detail::Band::LargeReward, wheel_detail::kLarge, "LARGE"},
    {285.75f, wheel_detail::Band::MediumReward, wheel_detail::kMedium, "MEDIUM"},
    {315.75f, wheel_detail::Band::HugeReward, wheel_detail::kHuge, "HUGE"},
    {345.75f, wheel_detail::Band::SmallReward, wheel_detail::kSmall, "SMALL"},
}};

// The index of the sector under the pointer when the wheel's node stands at `wheelAngle` degrees.
inline int WheelSectorUnderPointer(float wheelAngle) {
    // The picture direction under the pointer is the pointer's direction turned back by the wheel.
    double inPicture =
        std::fmod(static_cast<double>(kWheelPointerDegrees) - wheelAngle - kFirstSectorDegrees, 360.0);
    if (inPicture < 0)
        inPicture += 360.0;
    return static_cast<int>(inPicture / kSectorDegrees) % 12;
}

// The table as the engine's sector disc draws it. The disc looks sectors up within [0, 360), so the
// one sector that crosses 0 degrees is given in two pieces of the same colour, labelled once.
inline std::vector<engine::SectorDisc::Sector> WheelDiscSectors() {
    std::vector<engine::SectorDisc::Sector> out;
    for (const WheelSector& s : kWheelSectors) {
        const float end = s.startDegrees + kSectorDegrees;
        if (end <= 360.0f) {
            out.push_back({s.startDegrees, end, s.color, s.label});
        } else {
            out.push_back({s.startDegrees, 360.0f, s.color, ""});
            out.push_back({0.0f, end - 360.0f, s.color, s.label});
        }
    }
    return out;
}

}  // namespace app::wheel
