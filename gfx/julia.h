// The backdrop of the whole show, a Julia set of z -> z^2 + (0.2 + 0.6i),
// and the drop-in that brings it onto the screen.
#pragma once

#include <array>
#include <cstdint>

#include "gfx/video.h"

namespace gfx {

inline constexpr int kDropInFrames = 52;
inline constexpr int kJuliaColourOffset = 50;
inline constexpr int kJuliaIterationLimit = 100;

// An extended value rounded to the 40 significant bits of the program's
// 48-bit reals, halves to even.
long double Real48(long double v);

// The colour of one pixel: 50 + the iterations until |z|^2 exceeds 4, at most
// 151. The values are kept as the program's 48-bit reals (40 significant
// bits), each expression evaluated in extended precision and then rounded.
std::uint8_t JuliaColour(int row, int column);
// The same in plain 64-bit arithmetic, for comparison.
std::uint8_t JuliaColourDouble(int row, int column);

// Frees `buffer`, takes a fresh 64000-byte block for it and fills it with the
// picture; ends the program when there is no room. The work is charged to
// the processor pixel by pixel, with each pixel's iterations.
void ComputeJulia(platform::Pc& pc, Segment& buffer);

// What ComputeJulia computes: its pixels and all their iterations.
struct JuliaWork {
    std::uint64_t pixels = 0;
    std::uint64_t iterations = 0;
    // The clocks the picture takes on that processor.
    machine::Cycles cycles(const machine::Processor& processor) const;
};
JuliaWork CountJuliaWork();

// The rows the picture is moved up in frame k of the drop-in.
std::uint8_t DropInShift(int k);
std::array<std::uint8_t, kDropInFrames> DropInShifts();

// 52 frames in `workBuffer`: the picture falls from above, lands, bounces
// once and lands again; afterwards `workBuffer` is an exact copy of `source`.
void DropIn(platform::Pc& pc, Segment source, Segment workBuffer);

}  // namespace gfx
