#include "gfx/orbit.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gfx/cost.h"
#include "gfx/fades.h"
#include "gfx/frame.h"
#include "gfx/sprite.h"

namespace gfx {

namespace {

constexpr int kTitleLogoX = 70;
constexpr int kTitleLogoY = 65;
constexpr int kRingRadius = 40;
constexpr int kBallSpacing = 30;  // degrees
constexpr int kRingTurn = 4;      // degrees a frame
constexpr int kBallMaxX = 307;
constexpr int kBallMaxY = 187;
constexpr int kEllipseWidth = 60;
constexpr int kEllipseHeight = 40;
constexpr int kHop = 160;
constexpr int kGround = 175;

// The nearest integer, halves to the even neighbour.
int Nearest(double v) { return static_cast<int>(std::nearbyint(v)); }

enum class Centre { Rest, Ellipse, Bounce };

struct Dot {
    std::int16_t x = 0, y = 0;
    std::uint8_t colour = 0;
};

struct Orbit {
    platform::Pc& pc;
    DemoState& s;
    int cx = 160, cy = 100;
    int x0 = 0, y0 = 0;
    int a1 = 0, a2 = 360;
    Centre centre = Centre::Rest;
    std::uint32_t counter = 0;
    int dx = 2;
    std::array<Segment, kBalls> balls{};
    std::array<Dot, kDots> dots{};
};

void MakeBalls(Orbit& o) {
    const auto bytes = static_cast<std::uint16_t>(o.s.ballWidth * o.s.ballHeight + 4);
    for (Segment& ball : o.balls) {
        const BlockResult block = AllocBlock(o.pc, bytes);
        if (block.status != 0) {
            o.pc.dos.terminate(0);
        }
        ball = block.segment;
        std::memcpy(BlockBytes(o.pc, ball), o.pc.machine.memory.at(o.s.ballSprite), bytes);
    }
}

void FreeBalls(Orbit& o) {
    for (Segment& ball : o.balls) {
        FreeBlock(o.pc, ball);
    }
}

void ScatterDots(Orbit& o) {
    for (Dot& d : o.dots) {
        d.y = static_cast<std::int16_t>(o.s.random.Next(kScreenHeight));
        d.x = static_cast<std::int16_t>(o.s.random.Next(kScreenWidth));
        d.colour = static_cast<std::uint8_t>(o.s.random.Next(256));
    }
    cost::Charge(o.pc, 3 * cost::kRandom + cost::Mix{{cost::Op::Store, 3}, {cost::Op::Branch, 1}}, kDots);
}

void MoveCentre(Orbit& o) {
    const auto& cosT = o.s.cosTable;
    const auto& sinT = o.s.sinTable;
    switch (o.centre) {
        case Centre::Rest:
            cost::Charge(o.pc, cost::kCentreRest);
            if (++o.counter > 200) {
                o.centre = Centre::Ellipse;
                o.counter = 0;
                o.x0 = o.cx;
                o.y0 = o.cy;
            }
            break;
        case Centre::Ellipse:
            cost::Charge(o.pc, cost::kCentreEllipse);
            o.a2 = o.a1;
            o.cx = o.x0 + Nearest(cosT[static_cast<std::size_t>(360 - o.a2)] * kEllipseWidth);
            o.cy = o.y0 + Nearest(sinT[static_cast<std::size_t>(360 - o.a2)] * kEllipseHeight);
            if (++o.counter > 300) {
                o.centre = Centre::Bounce;
                o.counter = 0;
            }
            break;
        case Centre::Bounce:
            cost::Charge(o.pc, cost::kCentreBounce);
            o.a2 += 2;
            if (o.a2 >= 360) {
                o.a2 -= 360;
            }
            o.cx += o.dx;
            if (o.cx > 310) {
                o.dx = -o.dx;
                o.cx = 300;
            }
            if (o.cx < 10) {
                o.dx = -o.dx;
                o.cx = 20;
            }
            o.cy = kGround - std::abs(Nearest(sinT[static_cast<std::size_t>(o.a2)] * kHop));
            if (++o.counter > 1000) {
                o.centre = Centre::Rest;
                o.counter = 0;
            }
            break;
    }
}

void DrawBalls(Orbit& o, int phase) {
    for (const Segment ball : o.balls) {
        phase += kBallSpacing;
        if (phase >= 360) {
            phase -= 360;
        }
        int x = o.cx + Nearest(o.s.cosTable[static_cast<std::size_t>(phase)] * kRingRadius);
        int y = o.cy + Nearest(o.s.sinTable[static_cast<std::size_t>(phase)] * kRingRadius);
        if (y < 0) {
            y = 0;
        }
        if (y > kBallMaxY) {
            y = kBallMaxY;
        }
        if (x < 0) {
            x = 0;
        }
        if (x > kBallMaxX) {
            x = kBallMaxX;
        }
        cost::Charge(o.pc, cost::kBallPlace);
        DrawSprite(o.pc, machine::Linear(ball, 0), o.s.workBuffer, x, y);
    }
}

// A dot in row 0 starts again at a new column in row 0 or 1 and is not
// drawn; the others fall by 0..4 rows, and one reaching row 199 is drawn
// once in row 0.
void DropDots(Orbit& o) {
    Random& random = o.s.random;
    for (Dot& d : o.dots) {
        if (d.y == 0) {
            d.y = static_cast<std::int16_t>(random.Next(2));
            d.x = static_cast<std::int16_t>(random.Next(kScreenWidth));
            cost::Charge(o.pc, cost::kDotRespawn);
            continue;
        }
        cost::Charge(o.pc, cost::kDotFall);
        d.y = static_cast<std::int16_t>(d.y + random.Next(5));
        if (d.y >= kScreenHeight - 1) {
            d.y = 0;
        }
        PutPixel(o.pc, o.s.workBuffer, d.x, d.y, d.colour);
    }
}

}  // namespace

void OrbitPart(Show show) {
    Orbit o{show.pc, show.state};
    MakeBalls(o);
    ScatterDots(o);
    CopyBuffer(o.pc, o.s.backdrop, o.s.plainBackdrop);
    DrawSpriteUnclipped(o.pc, o.s.titleLogoSprite, o.s.backdrop, kTitleLogoX, kTitleLogoY);
    std::uint32_t frames = 0;
    bool ended = false;
    while (!ended) {
        CopyBuffer(o.pc, o.s.backdrop, o.s.workBuffer);
        cost::Charge(o.pc, cost::kPartFrame);
        o.a1 += kRingTurn;
        if (o.a1 >= 360) {
            o.a1 -= 360;
        }
        MoveCentre(o);
        DrawBalls(o, o.a1);
        DropDots(o);
        ShowFrame(o.pc, o.s.workBuffer);
        ++frames;
        ended = show.EscPressed() || frames == kOrbitFrames;
    }
    FreeBalls(o);
}

void OrbitSequence(Show show) {
    platform::Pc& pc = show.pc;
    DemoState& s = show.state;
    CopyBuffer(pc, s.backdrop, s.workBuffer);
    std::memset(BlockBytes(pc, s.fadePalette), 63, kPaletteBytes);
    SetPalette(pc, s.fadePalette);
    ShowFrame(pc, s.workBuffer);
    FadeDown(pc, s.fadePalette, s.basePalette);
    OrbitPart(show);
    FadeToWhite(pc, s.fadePalette);
}

}  // namespace gfx
