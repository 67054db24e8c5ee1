/*
 * Draws small pictures from filled circles, polygons and thick lines straight into an ImGui draw
 * list. DrawPicture picks a helper by name and passes it a centre and a radius; the helpers place
 * their parts in fractions of that radius through `at` and `polar`, so a picture keeps its
 * proportions at any size. No state is kept between calls, and the order of the draw calls is the
 * stacking order: what is added later covers what came before. The depth turn reaches the coin and
 * the star on its disc, and the turn in the plane reaches the loading arc.
 */
#include "frontends/desktop/Pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace frontends {

namespace {

constexpr float kPi = 3.14159265358979f;

ImU32 rgba(int r, int g, int b, int a = 255) {
    return IM_COL32(r, g, b, a);
}

// Counterclockwise on screen (screen y grows downwards).
ImVec2 polar(ImVec2 c, float radius, float degrees) {
    const float rad = degrees * kPi / 180.0f;
    return {c.x + radius * std::cos(rad), c.y - radius * std::sin(rad)};
}

// A point given in units of `r` from the centre, with positive `fy` pointing down as on the
// screen: with r = 40, fy = -0.5 lies 20 pixels above `c`.
ImVec2 at(ImVec2 c, float r, float fx, float fy) {
    return {c.x + fx * r, c.y + fy * r};
}

// Two filled 32-point ellipses, the dark face over the lighter rim. `squeeze` narrows x alone, so
// the coin seems to turn about its upright axis while its height stays the same.
void coin(ImDrawList& list, ImVec2 c, float radius, float squeeze) {
    for (float ring : {1.0f, 0.78f}) {
        for (int i = 0; i < 32; ++i) {
            const float a = i * 2 * kPi / 32;
            list.PathLineTo(
                ImVec2(c.x + radius * ring * squeeze * std::cos(a), c.y + radius * ring * std::sin(a)));
        }
        // PathFillConvex also empties the path, so the second ring starts from no points.
        list.PathFillConvex(ring == 1.0f ? rgba(240, 190, 40) : rgba(220, 160, 30));
    }
}

// A five-pointed star narrowed by `squeeze` (its turn in depth), filled triangle by triangle.
void star(ImDrawList& list, ImVec2 c, float radius, float squeeze, ImU32 fill, ImU32 edge) {
    std::array<ImVec2, 10> p{};
    for (int i = 0; i < 10; ++i) {
        // Even points are tips and odd ones the notches between them, 36 degrees apart from
        // straight up: 90 is a tip, 126 a notch, 162 the next tip.
        const float r = i % 2 == 0 ? radius : radius * 0.45f;
        const ImVec2 q = polar(c, r, 90.0f + i * 36.0f);
        p[static_cast<std::size_t>(i)] = {c.x + (q.x - c.x) * squeeze, q.y};
    }
    // A star is not convex, so it cannot go through the convex fill. Ten triangles fanned out from
    // the centre cover it, and the modulo joins the last point to the first.
    for (std::size_t i = 0; i < 10; ++i)
        list.AddTriangleFilled(c, p[i], p[(i + 1) % 10], fill);
    list.AddPolyline(p.data(), 10, edge, ImDrawFlags_Closed, std::max(1.0f, radius * 0.06f));
}

// A person: head and shoulders.
void person(ImDrawList& list, ImVec2 c, float r, ImU32 colour) {
    list.AddCircleFilled(at(c, r, 0, -0.35f), r * 0.32f, colour, 24);
    // ImGui measures angles clockwise from the right, so pi to 2 pi is the upper half of the
    // circle: a dome whose flat side is at the bottom.
    list.PathArcTo(at(c, r, 0, 0.75f), r * 0.62f, kPi, 2 * kPi, 20);
    list.PathFillConvex(colour);
}

// A white check mark on a green disc. The circles on its points have half the stroke's width as
// radius (0.085 against 0.17), so they round the ends and corners without bulging out; keep the
// two in step.
void tick(ImDrawList& list, ImVec2 c, float r) {
    list.AddCircleFilled(c, r, rgba(46, 150, 80), 40);
    // Short stroke down to the bottom point, long stroke up to the right: a check mark.
    const std::array<ImVec2, 3> mark{at(c, r, -0.45f, 0.02f), at(c, r, -0.12f, 0.34f),
                                     at(c, r, 0.48f, -0.32f)};
    list.AddPolyline(mark.data(), 3, rgba(255, 255, 255), 0, r * 0.17f);
    // Round the joints so the mark reads as one stroke.
    for (const ImVec2& p : mark)
        list.AddCircleFilled(p, r * 0.085f, rgba(255, 255, 255), 12);
}

void warning(ImDrawList& list, ImVec2 c, float r) {
    // A rounded triangle: a filled triangle with thick rounded edges.
    const ImVec2 top = at(c, r, 0, -0.86f), left = at(c, r, -0.92f, 0.72f), right = at(c, r, 0.92f, 0.72f);
    const ImU32 amber = rgba(240, 168, 20);
    list.AddTriangleFilled(top, left, right, amber);
    const std::array<ImVec2, 3> edge{top, left, right};
    // The outline is centred on the triangle's edge and so adds 0.08 r outside it; circles of that
    // same radius then round the three corners.
    list.AddPolyline(edge.data(), 3, amber, ImDrawFlags_Closed, r * 0.16f);
    for (const ImVec2& p : edge)
        list.AddCircleFilled(p, r * 0.08f, amber, 12);
    const ImU32 ink = rgba(40, 28, 0);
    // The exclamation mark: a bar with a round cap at each end, then a separate dot. The lower cap
    // ends at 0.22 + 0.075 = 0.295 r and the dot begins at 0.48 - 0.09 = 0.39 r, which leaves a
    // visible gap.
    list.AddLine(at(c, r, 0, -0.38f), at(c, r, 0, 0.22f), ink, r * 0.15f);
    list.AddCircleFilled(at(c, r, 0, -0.38f), r * 0.075f, ink, 12);
    list.AddCircleFilled(at(c, r, 0, 0.22f), r * 0.075f, ink, 12);
    list.AddCircleFilled(at(c, r, 0, 0.48f), r * 0.09f, ink, 16);
}

void error(ImDrawList& list, ImVec2 c, float r) {
    list.AddCircleFilled(c, r, rgba(200, 48, 48), 40);
    const ImU32 white = rgba(255, 255, 255);
    // Each stroke joins two opposite points of a circle of 0.45 r, so both cross exactly at the
    // centre.
    list.AddLine(polar(c, r * 0.45f, 45), polar(c, r * 0.45f, 225), white, r * 0.17f);
    list.AddLine(polar(c, r * 0.45f, 135), polar(c, r * 0.45f, 315), white, r * 0.17f);
}

void info(ImDrawList& list, ImVec2 c, float r) {
    list.AddCircleFilled(c, r, rgba(50, 100, 200), 40);
    const ImU32 white = rgba(255, 255, 255);
    // The letter i from three parts: a dot, a stem, and a thin foot across the stem's lower end.
    list.AddCircleFilled(at(c, r, 0, -0.45f), r * 0.12f, white, 16);
    list.AddLine(at(c, r, 0, -0.15f), at(c, r, 0, 0.5f), white, r * 0.2f);
    list.AddLine(at(c, r, -0.18f, 0.5f), at(c, r, 0.18f, 0.5f), white, r * 0.1f);
}

// Friends: two people side by side, a third behind them.
void friends(ImDrawList& list, ImVec2 c, float r) {
    list.AddCircleFilled(c, r, rgba(210, 238, 218), 48);
    // The smaller, paler person goes first so that the two in front overlap it.
    person(list, at(c, r, 0, -0.2f), r * 0.42f, rgba(120, 170, 130));
    person(list, at(c, r, -0.32f, 0.08f), r * 0.5f, rgba(40, 130, 80));
    person(list, at(c, r, 0.32f, 0.08f), r * 0.5f, rgba(30, 100, 160));
    // A small plus: inviting one more.
    const ImU32 plus = rgba(240, 170, 30);
    list.AddCircleFilled(at(c, r, 0.68f, -0.55f), r * 0.22f, plus, 24);
    list.AddLine(at(c, r, 0.56f, -0.55f), at(c, r, 0.8f, -0.55f), rgba(255, 255, 255), r * 0.07f);
    list.AddLine(at(c, r, 0.68f, -0.67f), at(c, r, 0.68f, -0.43f), rgba(255, 255, 255), r * 0.07f);
}

// Cashout: a banknote behind a stack of coins.
void cashout(ImDrawList& list, ImVec2 c, float r) {
    const ImVec2 a = at(c, r, -0.85f, -0.62f), b = at(c, r, 0.55f, 0.12f);
    list.AddRectFilled(a, b, rgba(90, 170, 110), r * 0.08f);
    list.AddRect(at(c, r, -0.77f, -0.54f), at(c, r, 0.47f, 0.04f), rgba(230, 250, 235), r * 0.05f, 0,
                 r * 0.03f);
    list.AddCircleFilled(at(c, r, -0.15f, -0.25f), r * 0.16f, rgba(230, 250, 235), 24);
    // Stacked from the bottom up, with centres at 0.7, 0.5, 0.3 and 0.1 r below the middle, so
    // each coin covers part of the one under it.
    for (int i = 0; i < 4; ++i) {
        const ImVec2 centre = at(c, r, 0.3f, 0.7f - i * 0.2f);
        const float w = r * 0.5f, h = r * 0.16f;
        // The dark shape is the coin's edge and the lighter one, moved up by half of `h`, its
        // face. The rounding equals half the height, which makes the ends fully round.
        list.AddRectFilled({centre.x - w, centre.y - h}, {centre.x + w, centre.y + h}, rgba(205, 145, 25), h);
        list.AddRectFilled({centre.x - w, centre.y - h * 1.5f}, {centre.x + w, centre.y + h * 0.5f},
                           rgba(245, 195, 50), h);
    }
}

void survey(ImDrawList& list, ImVec2 c, float r) {
    list.AddRectFilled(at(c, r, -0.6f, -0.8f), at(c, r, 0.6f, 0.9f), rgba(255, 255, 255), r * 0.1f);
    list.AddRect(at(c, r, -0.6f, -0.8f), at(c, r, 0.6f, 0.9f), rgba(60, 70, 110), r * 0.1f, 0, r * 0.05f);
    list.AddRectFilled(at(c, r, -0.25f, -0.95f), at(c, r, 0.25f, -0.7f), rgba(60, 70, 110), r * 0.06f);
    // Three rows at -0.4, 0.02 and 0.44 r, each a tick followed by a grey line standing for its
    // text.
    for (int i = 0; i < 3; ++i) {
        const float y = -0.4f + i * 0.42f;
        const std::array<ImVec2, 3> mark{at(c, r, -0.42f, y), at(c, r, -0.32f, y + 0.1f),
                                         at(c, r, -0.15f, y - 0.12f)};
        list.AddPolyline(mark.data(), 3, rgba(46, 150, 80), 0, r * 0.07f);
        list.AddLine(at(c, r, -0.02f, y), at(c, r, 0.42f, y), rgba(150, 155, 175), r * 0.07f);
    }
}

void miniWheel(ImDrawList& list, ImVec2 c, float r) {
    const ImU32 colours[] = {rgba(245, 170, 60), rgba(96, 200, 120), rgba(220, 60, 90), rgba(86, 160, 230)};
    // Twelve slices of 30 degrees. Four colours go evenly into twelve, so the last slice (colour
    // 3) and the first (colour 0) differ too; another number of slices could put equal colours
    // side by side.
    for (int i = 0; i < 12; ++i) {
        list.PathLineTo(c);
        list.PathArcTo(c, r, i * kPi / 6, (i + 1) * kPi / 6, 8);
        list.PathFillConvex(colours[i % 4]);
    }
    list.AddCircle(c, r, rgba(90, 60, 30), 48, r * 0.05f);
    list.AddCircleFilled(c, r * 0.12f, rgba(255, 255, 255), 16);
    // The pointer overlaps the rim, with its tip at 0.85 r and its base at 1.1 r, outside the
    // wheel.
    list.AddTriangleFilled(at(c, r, 0, -0.85f), at(c, r, -0.12f, -1.1f), at(c, r, 0.12f, -1.1f),
                           rgba(40, 40, 50));
}

// High-Low: two cards, an arrow up and an arrow down.
void highLow(ImDrawList& list, ImVec2 c, float r) {
    const struct {
        float fx;
        bool up;
        ImU32 colour;
    } cards[] = {{-0.45f, true, rgba(46, 150, 80)}, {0.45f, false, rgba(200, 48, 48)}};
    for (const auto& card : cards) {
        list.AddRectFilled(at(c, r, card.fx - 0.38f, -0.6f), at(c, r, card.fx + 0.38f, 0.6f),
                           rgba(255, 255, 255), r * 0.08f);
        // `d` mirrors one arrow for both cards. For up, d = -1 puts the tip at -0.3 and the base
        // at 0.05, with the shaft running down to 0.35; for down the signs swap.
        const float d = card.up ? -1.0f : 1.0f;
        list.AddTriangleFilled(at(c, r, card.fx, 0.3f * d), at(c, r, card.fx - 0.25f, -0.05f * d),
                               at(c, r, card.fx + 0.25f, -0.05f * d), card.colour);
        list.AddLine(at(c, r, card.fx, 0), at(c, r, card.fx, -0.35f * d), card.colour, r * 0.12f);
    }
}

// A die: chance, neither a win nor a fault (a bet that lost).
void die(ImDrawList& list, ImVec2 c, float r) {
    list.AddCircleFilled(c, r, rgba(225, 230, 240), 40);
    list.AddRectFilled(at(c, r, -0.55f, -0.55f), at(c, r, 0.55f, 0.55f), rgba(255, 255, 255), r * 0.2f);
    list.AddRect(at(c, r, -0.55f, -0.55f), at(c, r, 0.55f, 0.55f), rgba(90, 100, 130), r * 0.2f, 0, r * 0.06f);
    const ImU32 pip = rgba(60, 70, 100);
    // The first element names std::pair so that the plain braces after it can take the same type.
    for (const auto& [fx, fy] : {std::pair{-0.28f, -0.28f}, {0.28f, -0.28f}, {0.0f, 0.0f}, {-0.28f, 0.28f}, {0.28f, 0.28f}})
        list.AddCircleFilled(at(c, r, fx, fy), r * 0.1f, pip, 16);
}

}  // namespace

bool DrawPicture(ImDrawList& list, const std::string& name, ImVec2 c, float radius, float upAngle,
                 float angle) {
    // The width seen after turning by `upAngle`. The absolute value makes the back look like the
    // front, and the floor of 0.08 keeps a thin sliver at 90 degrees, where the cosine would make
    // the shape vanish.
    const float squeeze = std::max(0.08f, std::fabs(std::cos(upAngle * kPi / 180.0f)));
    if (name == "coin") {
        coin(list, c, radius, squeeze);
    } else if (name == "success") {
        tick(list, c, radius);
    } else if (name == "warning") {
        warning(list, c, radius);
    } else if (name == "error") {
        error(list, c, radius);
    } else if (name == "info") {
        info(list, c, radius);
    } else if (name == "neutral") {
        die(list, c, radius);
    } else if (name == "none") {
        // Nothing: the place shows something else (a reward's amount).
    } else if (name == "star") {
        list.AddCircleFilled(c, radius, rgba(236, 226, 250, 255), 48);
        star(list, c, radius * 0.9f, squeeze, rgba(250, 200, 40), rgba(200, 130, 20));
    } else if (name == "friends" || name == "house-referral") {
        friends(list, c, radius);
    } else if (name == "coins") {
        cashout(list, c, radius);
    } else if (name == "survey") {
        survey(list, c, radius);
    } else if (name == "house-wheel") {
        // Drawn smaller because the pointer reaches 1.1 times the radius given: 1.1 * 0.85 =
        // 0.935, inside the picture's circle.
        miniWheel(list, c, radius * 0.85f);
    } else if (name == "house-highlow") {
        highLow(list, c, radius);
    } else if (name == "house-powerup") {
        // The same star without a disc, always facing front: `upAngle` has no effect here.
        star(list, c, radius, 1.0f, rgba(250, 200, 40), rgba(200, 130, 20));
    } else if (name == "loading" || name == "loading-circle") {
        // An arc that turns with the node's angle.
        const int steps = 24;
        // 24 pieces of 11.25 degrees cover 270 degrees, leaving a quarter open. Alpha climbs from
        // 80 to 247 counterclockwise, so the arc has a faint tail and a strong head.
        for (int i = 0; i < steps; ++i) {
            const float from = angle + i * 270.0f / steps;
            list.AddLine(polar(c, radius, from), polar(c, radius, from + 270.0f / steps),
                         rgba(70, 110, 200, 80 + 175 * i / steps), radius * 0.18f);
        }
    } else {
        // Nothing has been drawn at this point, so the caller can put its own tile there. "none"
        // does not come here: it counts as known and returns true.
        return false;
    }
    return true;
}

}  // namespace frontends
