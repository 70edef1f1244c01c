#include "gfx/wanderer.h"

#include <algorithm>
#include <array>

#include "gfx/cost.h"
#include "gfx/fades.h"
#include "gfx/frame.h"
#include "gfx/sprite.h"

namespace gfx {

namespace {

constexpr int kPainterSteps = 500;
constexpr int kDarkColours = 48;  // below this the painter brightens on average
constexpr std::uint32_t kClosingPause = 140;

// Sprite positions are kept in tenths of a pixel; C++ division truncates
// towards zero, as the drawing position needs.
int Px(int tenths) { return tenths / 10; }

struct Wanderer {
    Show show;
    platform::Pc& pc;
    DemoState& s;
    int state = 0;
    int counter = 0;
    bool done = false;
    Painter painter{};
    int sx = 0, sy = 0, oldSx = 0, oldSy = 0;
    int tx = 0, ty = 0, oldTx = 0, oldTy = 0;
};

void MoveSprite(Wanderer& w, Address sprite, Address save, int oldX, int oldY, int x, int y) {
    RestoreBackground(w.pc, save, w.s.workBuffer, Px(oldX), Px(oldY));
    SaveBackground(w.pc, save, w.s.workBuffer, Px(x), Px(y));
    DrawSprite(w.pc, sprite, w.s.workBuffer, Px(x), Px(y));
}

// One step of a flying sprite: its position moves by (dx, dy) tenths.
void Fly(Wanderer& w, int& x, int& y, int& oldX, int& oldY, int dx, int dy, Address sprite, Address save) {
    oldX = x;
    oldY = y;
    x += dx;
    y += dy;
    MoveSprite(w, sprite, save, oldX, oldY, x, y);
}

// The horizontal ship and the group logo: right 1, down 1/2 a pixel a frame.
void FlyHorizontalShip(Wanderer& w) {
    Fly(w, w.sx, w.sy, w.oldSx, w.oldSy, 10, 5, w.s.horizontalShipSprite, w.s.horizontalShipSave);
}

void FlyGroupLogo(Wanderer& w) { Fly(w, w.tx, w.ty, w.oldTx, w.oldTy, 10, 5, w.s.groupLogoSprite, w.s.groupLogoSave); }

// The diagonal ship and the presents text: up and left by 1 pixel a frame.
void FlyDiagonalShip(Wanderer& w) {
    Fly(w, w.sx, w.sy, w.oldSx, w.oldSy, -10, -10, w.s.diagonalShipSprite, w.s.diagonalShipSave);
}

void FlyPresents(Wanderer& w) { Fly(w, w.tx, w.ty, w.oldTx, w.oldTy, -10, -10, w.s.presentsSprite, w.s.presentsSave); }

void FirstPause(Wanderer& w) {
    if (++w.counter > 225) {
        w.state = 1;
        w.sx = -1110;
        w.sy = -300;
    }
}

void ShipEnters(Wanderer& w) {
    FlyHorizontalShip(w);
    if (Px(w.sx) > 20) {
        w.state = 2;
        w.tx = -970;
        w.ty = -300;
        // Five rows below the logo's start: its first restore puts back a
        // background taken from there.
        SaveBackground(w.pc, w.s.groupLogoSave, w.s.workBuffer, Px(w.tx), Px(w.ty) + 5);
    }
}

void LogoGlidesIn(Wanderer& w) {
    FlyHorizontalShip(w);
    FlyGroupLogo(w);
    if (Px(w.tx) > 82) {
        w.state = 3;
    }
}

void ShipLeaves(Wanderer& w) {
    FlyHorizontalShip(w);
    if (Px(w.sx) > 319 || Px(w.sy) > 199) {
        w.state = 4;
        w.counter = 0;
    }
}

void SecondPause(Wanderer& w) {
    if (++w.counter > 375) {
        w.state = 5;
        w.sx = 2500;
        w.sy = 2000;
    }
}

void SecondShipEnters(Wanderer& w) {
    FlyDiagonalShip(w);
    if (Px(w.sy) < 110) {
        w.state = 6;
        w.tx = 2100;
        w.ty = 2000;
    }
}

void PresentsGlidesIn(Wanderer& w) {
    FlyDiagonalShip(w);
    FlyPresents(w);
    if (Px(w.ty) < 90) {
        w.state = 7;
    }
}

void SecondShipLeaves(Wanderer& w) {
    FlyDiagonalShip(w);
    if (Px(w.sx) < -88 || Px(w.sy) < -81) {
        w.state = 8;
        w.counter = 0;
    }
}

void LastPause(Wanderer& w) {
    if (++w.counter > 140) {
        w.state = 9;
        w.counter = 0;
        w.show.WaitRetraces(kClosingPause);
    }
}

void FadeOut(Wanderer& w) {
    FadeToWhite(w.pc, w.s.fadePalette);
    w.done = true;
}

using StateStep = void (*)(Wanderer&);
constexpr std::array<StateStep, 10> kStates = {
    FirstPause,       ShipEnters,       LogoGlidesIn,     ShipLeaves, SecondPause,
    SecondShipEnters, PresentsGlidesIn, SecondShipLeaves, LastPause,  FadeOut,
};

}  // namespace

// A step towards the outside is clamped back onto the edge. Dark pixels,
// below 48, drift upwards by one on average; the others wander without drift.
void Paint(Painter& painter, Random& random, std::uint8_t* pixels, int steps) {
    for (int step = 0; step < steps; ++step) {
        painter.x += random.Next(3) - 1;
        painter.y += random.Next(3) - 1;
        painter.x = std::min(painter.x, kScreenWidth - 1);
        painter.y = std::min(painter.y, kScreenHeight - 1);
        painter.x = std::max(painter.x, 0);
        painter.y = std::max(painter.y, 0);
        std::uint8_t& v = pixels[painter.y * kScreenWidth + painter.x];
        const int nudge = v < kDarkColours ? random.Next(5) - 1 : random.Next(3) - 1;
        v = static_cast<std::uint8_t>(v + nudge);
    }
}

void WandererPart(Show show) {
    Wanderer w{show, show.pc, show.state};
    w.s.random.Seed(w.pc.dos.timeOfDay());
    for (;;) {
        Paint(w.painter, w.s.random, BlockBytes(w.pc, w.s.workBuffer), kPainterSteps);
        cost::Charge(w.pc, cost::kPaintStep, kPainterSteps);
        cost::Charge(w.pc, cost::kPartFrame);
        kStates[static_cast<std::size_t>(w.state)](w);
        ShowFrame(w.pc, w.s.workBuffer);
        if (w.done || show.EscPressed()) {
            return;
        }
    }
}

}  // namespace gfx
