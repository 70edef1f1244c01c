// What the visual parts share with the main program: the PC they draw on,
// the show's buffers, palettes, sprites and tables (DemoState), and the Esc
// check and the retrace pauses they call between frames. The main program
// (demo/) owns all of it and hands each part a Show; a part reaches nothing
// else of the program, the player least of all.
#pragma once

#include <array>
#include <cstdint>

#include "assets/pictures.h"
#include "gfx/random.h"
#include "gfx/video.h"
#include "platform/pc.h"

namespace gfx {

struct DemoState {
    bool abortRequested = false;
    Segment basePalette = 0;
    Segment fadePalette = 0;
    Segment backdrop = 0;
    Segment workBuffer = 0;
    Segment plainBackdrop = 0;

    std::array<Address, assets::kPictureCount> pictures{};
    Address horizontalShipSprite = 0, diagonalShipSprite = 0, ballSprite = 0;
    Address groupLogoSprite = 0, presentsSprite = 0, titleLogoSprite = 0;
    Address horizontalShipSave = 0, diagonalShipSave = 0, groupLogoSave = 0, presentsSave = 0;
    std::uint16_t ballWidth = 0, ballHeight = 0;
    Address endScreen = 0;

    std::array<double, 361> cosTable{};
    std::array<double, 361> sinTable{};

    Random random;  // seeded when the painter part starts
};

// Waits for `count` retraces in a row; calls inside one retrace do not wait.
void WaitRetraces(platform::Pc& pc, std::uint32_t count);
// True when the keyboard port shows Esc's make code; then also sets
// state.abortRequested.
bool EscPressed(platform::Pc& pc, DemoState& state);

struct Show {
    platform::Pc& pc;
    DemoState& state;

    bool EscPressed() { return gfx::EscPressed(pc, state); }
    void WaitRetraces(std::uint32_t count) { gfx::WaitRetraces(pc, count); }
};

}  // namespace gfx
