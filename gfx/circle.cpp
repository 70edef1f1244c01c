#include "gfx/circle.h"

#include <cmath>
#include <cstring>

#include "gfx/cost.h"
#include "gfx/fades.h"
#include "gfx/frame.h"
#include "gfx/sprite.h"

namespace gfx {

namespace {

constexpr int kCentreX = 160;
constexpr int kCentreY = 100;
constexpr long double kAmplitudeX = 160;
constexpr long double kAmplitudeY = 100;
constexpr long double kShrink = 1.5L;
// The sprites' corners sit this far up and left of the point on the ellipse.
constexpr int kCornerX = 54;
constexpr int kCornerY = 26;

struct Point {
    int x, y;
};

// One angle for both coordinates: the ellipse point for a ship's corner. The
// product is taken first, then the division.
Point OnEllipse(const demo::DemoState& s, int angle) {
    const auto a = static_cast<std::size_t>(angle);
    const long double dx = kAmplitudeX * s.cosTable[a] / kShrink;
    const long double dy = kAmplitudeY * s.sinTable[a] / kShrink;
    return {kCentreX + static_cast<int>(std::nearbyint(dx)) - kCornerX,
            kCentreY + static_cast<int>(std::nearbyint(dy)) - kCornerY};
}

// The wraps are resets, not modulo: 359 is followed by 0, and 1 by 359.
int Forward(int angle) { return angle + 2 > 359 ? 0 : angle + 2; }
int Backward(int angle) { return angle - 2 < 0 ? 359 : angle - 2; }

}  // namespace

void CirclePart(demo::Demo& demo) {
    platform::Pc& pc = demo.pc();
    demo::DemoState& s = demo.state();
    Point p1{160, 100};
    Point p2{210, 150};
    int a1 = 135;  // ship 1's angle, for x and y alike
    int a2 = 45;
    bool fadeStep = false;
    std::uint32_t frames = 0;

    CopyBuffer(pc, s.plainBackdrop, s.workBuffer);
    // Not drawn here: the saves only make the first restores exact.
    SaveBackground(pc, s.horizontalShipSave, s.workBuffer, p1.x, p1.y);
    SaveBackground(pc, s.diagonalShipSave, s.workBuffer, p2.x, p2.y);
    bool ended = false;
    while (!ended) {
        const Point old1 = p1;
        const Point old2 = p2;
        p1 = OnEllipse(s, a1);
        p2 = OnEllipse(s, a2);
        a1 = Forward(a1);
        a2 = Backward(a2);
        cost::Charge(pc, cost::kShrunkCoordinate, 4);
        cost::Charge(pc, cost::kCircleAngles);
        cost::Charge(pc, cost::kPartFrame);
        // Restored in the reverse order of the draws, so overlapping ships
        // leave no traces.
        RestoreBackground(pc, s.diagonalShipSave, s.workBuffer, old2.x, old2.y);
        RestoreBackground(pc, s.horizontalShipSave, s.workBuffer, old1.x, old1.y);
        SaveBackground(pc, s.horizontalShipSave, s.workBuffer, p1.x, p1.y);
        DrawSprite(pc, s.horizontalShipSprite, s.workBuffer, p1.x, p1.y);
        SaveBackground(pc, s.diagonalShipSave, s.workBuffer, p2.x, p2.y);
        DrawSprite(pc, s.diagonalShipSprite, s.workBuffer, p2.x, p2.y);
        ShowFrame(pc, s.workBuffer);
        if (fadeStep) {
            FadeDownStep(pc, s.fadePalette, s.basePalette);
        }
        fadeStep = !fadeStep;
        ++frames;
        ended = demo.EscPressed() || frames == kCircleFrames;
    }
}

void CircleSequence(demo::Demo& demo) {
    platform::Pc& pc = demo.pc();
    demo::DemoState& s = demo.state();
    CopyBuffer(pc, s.backdrop, s.workBuffer);
    std::memset(BlockBytes(pc, s.fadePalette), 63, kPaletteBytes);
    SetPalette(pc, s.fadePalette);
    ShowFrame(pc, s.workBuffer);
    CirclePart(demo);
    std::memset(BlockBytes(pc, s.basePalette), 0, kPaletteBytes);
    FadeDown(pc, s.fadePalette, s.basePalette);
}

}  // namespace gfx
