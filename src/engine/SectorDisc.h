// A round picture made of coloured, labelled sectors (the wheel of fortune), drawn by frontends from
// this data and turned by its node's angle. A fixed pointer outside the rim marks the sector the
// disc rests on.
#pragma once

#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Geometry.h"

namespace engine {

class SectorDisc : public Component {
  public:
    struct Sector {
        float fromDegrees;  // in the disc's own frame, counterclockwise from the +x axis
        float toDegrees;
        Color color;
        std::string label;
    };
    std::vector<Sector> sectors;
    // Direction of the fixed pointer on the screen, counterclockwise from the +x axis.
    float pointerDegrees = 90;
    Color pointerColor{40, 40, 40, 255};

    bool takesTaps() const override { return false; }

    // The sector under the pointer when the disc is turned by `discAngle` degrees; null when none.
    const Sector* SectorUnderPointer(float discAngle) const {
        float local = pointerDegrees - discAngle;
        while (local < 0)
            local += 360;
        while (local >= 360)
            local -= 360;
        for (const auto& s : sectors) {
            if (local >= s.fromDegrees && local < s.toDegrees)
                return &s;
        }
        return nullptr;
    }
};

}  // namespace engine
