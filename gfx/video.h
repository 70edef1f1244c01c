// The drawing layer: mode switches, the retrace wait, palette upload, copies
// of whole frame buffers, single pixels, and the memory blocks they live in.
//
// A frame buffer or palette is a DOS block, named by its segment (0 = none);
// all of it lives in the machine's memory, and offsets inside a block wrap
// at 64 KB as a segment's do.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace gfx {

using Segment = std::uint16_t;
using Address = std::uint32_t;  // linear address of a sprite or save buffer

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr std::uint16_t kFrameBufferBytes = 64000;
constexpr std::uint16_t kPaletteBytes = 768;
// Copying a frame buffer into video memory is 32000 word writes across the
// bus; on the machines the show was made for they take about 3 ms, so the
// next frame's retrace wait starts after the current retrace has ended.
constexpr machine::Nanoseconds kVideoWordWrite = 100;
constexpr machine::Nanoseconds kPresentTime = kVideoWordWrite * (kFrameBufferBytes / 2);

struct BlockResult {
    Segment segment;
    std::uint16_t status;
};
BlockResult AllocBlock(platform::Pc& pc, std::uint16_t size);
std::uint16_t FreeBlock(platform::Pc& pc, Segment& block);

void SetGraphicsMode(platform::Pc& pc);
void SetTextMode(platform::Pc& pc);
void WaitRetrace(platform::Pc& pc);
void SetPalette(platform::Pc& pc, Segment palette);
void Present(platform::Pc& pc, Segment buffer);
void CopyBuffer(platform::Pc& pc, Segment source, Segment destination);
void PutPixel(platform::Pc& pc, Segment workBuffer, std::int16_t x, std::int16_t y, std::uint8_t colour);

inline std::uint8_t* BlockBytes(platform::Pc& pc, Segment block) { return pc.machine.memory.at(block, 0); }

}  // namespace gfx
