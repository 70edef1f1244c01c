// Sprites: a 16-bit width, a 16-bit height, then the pixels row by row;
// pixel 0 is transparent. A save buffer has the same layout and holds the
// background under its sprite.
#pragma once

#include <cstdint>

#include "gfx/video.h"

namespace gfx {

struct SpriteSize {
    std::uint16_t width;
    std::uint16_t height;
};
SpriteSize SizeOf(platform::Pc& pc, Address sprite);

void DrawSpriteUnclipped(platform::Pc& pc, Address sprite, Segment buffer, int x, int y);
void DrawSprite(platform::Pc& pc, Address sprite, Segment buffer, int x, int y);
void SaveBackground(platform::Pc& pc, Address save, Segment buffer, int x, int y);
void RestoreBackground(platform::Pc& pc, Address save, Segment buffer, int x, int y);
// A block holding a copy of the whole sprite; ends the program when there is no room.
Address MakeSaveBuffer(platform::Pc& pc, Address sprite);

}  // namespace gfx
