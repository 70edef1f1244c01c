// What the show's loops cost the processor, as instruction mixes of the
// 16-bit code the program ran as (docs/cpu.md explains each estimate).
//
// The drawing primitives are hand-written string-instruction loops; the
// Julia set, the geometry and the painter are compiled code calling the
// run-time library. Its reals are six bytes (an exponent, a sign and a
// 39-bit mantissa) and are computed in software, also where the processor
// has a maths coprocessor: every operation is a far call.
//
// Port accesses are not part of a mix: the bus charges them itself, and
// their cost covers the loop around a poll or a palette write.
#pragma once

#include <cstdint>

#include "machine/processor.h"
#include "platform/pc.h"

namespace gfx::cost {

using machine::Mix;
using machine::Op;

inline constexpr Mix kFarCall = {{Op::CallFar, 1}, {Op::RetFar, 1}};

// ---------------------------------------------------------- software reals
// x * y: six 16 x 16-bit partial products of the mantissas, the exponents
// added, one normalising shift, the rounding carried through.
inline constexpr Mix kRealMul =
    kFarCall + Mix{{Op::Mov, 13},     {Op::Alu, 33},   {Op::Mul, 6},  {Op::Shift, 1}, {Op::RotateCarry, 2},
                   {Op::NoBranch, 7}, {Op::Branch, 1}, {Op::Push, 4}, {Op::Pop, 4}};
// x + y or x - y: the smaller operand aligned by three bits on average, the
// sum normalised by two, each bit a shift through three registers.
inline constexpr Mix kRealAdd =
    kFarCall + Mix{{Op::Mov, 7},    {Op::Alu, 22},     {Op::Xchg, 2}, {Op::Shift, 5}, {Op::RotateCarry, 10},
                   {Op::Branch, 5}, {Op::NoBranch, 6}, {Op::Push, 3}, {Op::Pop, 3}};
// x / y: three 32 / 16-bit divides with their corrections.
inline constexpr Mix kRealDiv =
    kFarCall + Mix{{Op::Mov, 6},         {Op::Alu, 30},     {Op::Div, 3},    {Op::Mul, 3},  {Op::Shift, 1},
                   {Op::RotateCarry, 2}, {Op::NoBranch, 4}, {Op::Branch, 1}, {Op::Push, 4}, {Op::Pop, 4}};
// x > y: signs, exponents, then the mantissa words from the top.
inline constexpr Mix kRealCompare = kFarCall + Mix{{Op::Mov, 2}, {Op::Alu, 6}, {Op::NoBranch, 4}, {Op::Branch, 1}};
// A 16-bit integer to a real: a byte step, then four single-bit steps on average.
inline constexpr Mix kIntToReal =
    kFarCall + Mix{{Op::Mov, 5}, {Op::Alu, 12}, {Op::Shift, 4}, {Op::Branch, 4}, {Op::NoBranch, 3}};
// A real to the nearest integer: the mantissa shifted down to its integer part.
inline constexpr Mix kRealRound = kFarCall + Mix{{Op::Mov, 4},         {Op::Alu, 14},   {Op::Shift, 4},
                                                 {Op::RotateCarry, 4}, {Op::Branch, 4}, {Op::NoBranch, 5}};
// Cosine or sine: the argument reduced to a quarter turn, then a polynomial
// of seven terms in x squared.
inline constexpr Mix kRealCosine =
    10 * kRealMul + 8 * kRealAdd + kRealRound + kIntToReal + kFarCall +
    Mix{{Op::Load, 24}, {Op::Mov, 6}, {Op::Alu, 6}, {Op::NoBranch, 4}, {Op::Push, 3}, {Op::Pop, 3}};
// A real variable into the three registers that hold it, and back.
inline constexpr Mix kRealLoad = {{Op::Load, 3}};
inline constexpr Mix kRealStore = {{Op::Store, 3}};

// Random(n) of the run-time library: a 32-bit multiply-add of the seed
// through 16-bit multiplies, then the high word scaled onto 0..n - 1.
inline constexpr Mix kRandom = kFarCall + Mix{{Op::Load, 2}, {Op::Store, 2}, {Op::Mul, 4}, {Op::Alu, 8},
                                              {Op::Mov, 6},  {Op::Push, 1},  {Op::Pop, 1}};

// ---------------------------------------------------------- the Julia set
// One pass of the iteration: x := zx, y := zy; zx := x*x - y*y + 0.2;
// zy := x*2*y + 0.6; the count and its limit; zx*zx + zy*zy > 4.
inline constexpr Mix kJuliaIteration =
    6 * kRealMul + 4 * kRealAdd + kRealCompare +
    Mix{{Op::Load, 36},    {Op::Store, 12},  {Op::Mov, 18}, {Op::Push, 6},     {Op::Pop, 6},
        {Op::AluStore, 1}, {Op::AluLoad, 1}, {Op::Alu, 1},  {Op::NoBranch, 2}, {Op::Branch, 1}};
// Each pixel besides its iterations: both starting values from the row and
// column, the colour stored at row * 320 + column, the column loop.
inline constexpr Mix kJuliaPixel =
    2 * kIntToReal + 2 * kRealMul + 2 * kRealAdd +
    Mix{{Op::Load, 10},       {Op::Mov, 7}, {Op::Store, 8},    {Op::Mul, 1},      {Op::AluLoad, 2},
        {Op::LoadPointer, 1}, {Op::Alu, 1}, {Op::NoBranch, 1}, {Op::AluStore, 1}, {Op::Branch, 1}};

// ---------------------------------------------------------- block moves
// The call of a move or fill of the run-time library, or of the copy of a
// whole frame buffer: pointers, count, direction.
inline constexpr Mix kBlockCall =
    kFarCall + Mix{{Op::Push, 4}, {Op::Pop, 4}, {Op::LoadPointer, 2}, {Op::Mov, 3}, {Op::Alu, 2}};
inline constexpr Mix kWordCopy = {{Op::RepMovsElement, 1}};
inline constexpr Mix kWordFill = {{Op::RepStosElement, 1}};

// ---------------------------------------------------------- sprites
// Clipping and the pointers into sprite and buffer.
inline constexpr Mix kSpriteCall =
    kFarCall + Mix{{Op::Push, 6}, {Op::Pop, 6},      {Op::Load, 6},   {Op::LoadPointer, 2}, {Op::Mov, 8},
                   {Op::Alu, 16}, {Op::NoBranch, 8}, {Op::Branch, 2}, {Op::Mul, 2}};
// The step to the next row of sprite and buffer, and the row count.
inline constexpr Mix kSpriteRow = {{Op::Mov, 2}, {Op::Alu, 3}, {Op::Branch, 1}};
// A row copied to or from a save buffer: a REP MOVSB of its visible bytes.
inline constexpr Mix kSaveRow = kSpriteRow + Mix{{Op::RepMovsStart, 1}};
inline constexpr Mix kSaveByte = {{Op::RepMovsElement, 1}};
// One pixel of a transparent draw: load, test, store when not 0, step.
inline constexpr Mix kOpaquePixel = {{Op::Lods, 1}, {Op::Alu, 3}, {Op::NoBranch, 1}, {Op::Store, 1}, {Op::Branch, 1}};
inline constexpr Mix kClearPixel = {{Op::Lods, 1}, {Op::Alu, 3}, {Op::Branch, 2}};
// PutPixel: a call, row * 320 + column, one store.
inline constexpr Mix kPutPixel = kFarCall + Mix{{Op::Load, 4},        {Op::Mov, 1},   {Op::Mul, 1},  {Op::Alu, 1},
                                                {Op::LoadPointer, 1}, {Op::Store, 1}, {Op::Push, 1}, {Op::Pop, 1}};

// ---------------------------------------------------------- palettes
inline constexpr Mix kFadeCall = kFarCall + Mix{{Op::Push, 2}, {Op::Pop, 2}, {Op::LoadPointer, 2}, {Op::Store, 2}};
// FadeToWhite's test, raise and clamp of one component, the count and the loop.
inline constexpr Mix kRaiseComponent = {{Op::Load, 2},     {Op::Alu, 3},     {Op::NoBranch, 2}, {Op::Store, 1},
                                        {Op::AluStore, 2}, {Op::AluLoad, 1}, {Op::Branch, 1}};
// FadeDown's test against the target and the step down of one component.
inline constexpr Mix kLowerComponent = {
    {Op::Load, 2}, {Op::AluLoad, 2}, {Op::NoBranch, 1}, {Op::AluStore, 3}, {Op::Branch, 1}};

// ---------------------------------------------------------- the parts
// The trigonometric tables, one entry of each: the angle i * 2 pi / 360,
// its cosine and sine, both stored, the loop.
inline constexpr Mix kTrigEntry =
    kIntToReal + kRealMul + kRealDiv + 2 * kRealCosine + 2 * kRealStore +
    Mix{{Op::Load, 2}, {Op::Mov, 3}, {Op::AluLoad, 1}, {Op::AluStore, 1}, {Op::Branch, 1}, {Op::NoBranch, 1}};
// One drop-in shift: |nearest(cos(k * 3 pi / 2 / 51) * A)|.
inline constexpr Mix kDropInShift = kIntToReal + 2 * kRealMul + kRealDiv + kRealCosine + kRealRound +
                                    Mix{{Op::Load, 3}, {Op::Alu, 2}, {Op::NoBranch, 2}, {Op::Store, 1}};
// One step of the painter: two random moves, the four clamps, the pixel's
// address, its test against the dark colours and its random nudge.
inline constexpr Mix kPaintStep =
    3 * kRandom + Mix{{Op::Load, 4}, {Op::Store, 2}, {Op::Alu, 6},         {Op::AluLoad, 7},  {Op::AluStore, 1},
                      {Op::Mul, 1},  {Op::Mov, 1},   {Op::LoadPointer, 1}, {Op::NoBranch, 5}, {Op::Branch, 1}};
// A part's frame loop: its state tests, counters and the calls of its steps.
inline constexpr Mix kPartFrame = {{Op::Load, 6},   {Op::Alu, 6},      {Op::Store, 4},  {Op::NoBranch, 4},
                                   {Op::Branch, 2}, {Op::CallNear, 2}, {Op::RetNear, 2}};
// A real table entry times a constant, rounded, added to a coordinate.
inline constexpr Mix kScaledCoordinate = kRealLoad + kRealMul + kRealRound + Mix{{Op::Load, 1}, {Op::Alu, 1}};
// ... and divided by 1.5 before the rounding (the circle part).
inline constexpr Mix kShrunkCoordinate = kScaledCoordinate + kRealDiv + Mix{{Op::Alu, 1}};
// A ball's place on the ring, its four clamps; the draw is charged by DrawSprite.
inline constexpr Mix kBallPlace = 2 * kScaledCoordinate + Mix{{Op::Alu, 4},     {Op::Load, 1},     {Op::Store, 2},
                                                              {Op::AluLoad, 4}, {Op::NoBranch, 5}, {Op::Branch, 1}};
// The orbit's centre in each of its states.
inline constexpr Mix kCentreRest = {{Op::AluStore, 1}, {Op::AluLoad, 1}, {Op::NoBranch, 1}};
inline constexpr Mix kCentreEllipse =
    2 * kScaledCoordinate + Mix{{Op::Load, 2}, {Op::Store, 2}, {Op::AluLoad, 2}, {Op::Alu, 2}, {Op::NoBranch, 2}};
inline constexpr Mix kCentreBounce =
    kScaledCoordinate + Mix{{Op::Alu, 8}, {Op::Load, 4}, {Op::Store, 3}, {Op::AluLoad, 4}, {Op::NoBranch, 5}};
// A falling dot: its random fall and the bottom test (PutPixel charges its
// own call); a dot in row 0 takes a new column and row instead.
inline constexpr Mix kDotFall =
    kRandom + Mix{{Op::Load, 3}, {Op::Alu, 2}, {Op::AluLoad, 2}, {Op::Store, 1}, {Op::NoBranch, 2}, {Op::Branch, 1}};
inline constexpr Mix kDotRespawn = 2 * kRandom + Mix{{Op::Load, 1}, {Op::AluLoad, 1}, {Op::Store, 2}, {Op::Branch, 1}};
// The circle part's angles: two steps with their resets.
inline constexpr Mix kCircleAngles = {{Op::Load, 4}, {Op::Alu, 6}, {Op::NoBranch, 4}, {Op::Store, 4}};

// The processor works through `times` passes of `mix`.
inline void Charge(platform::Pc& pc, const Mix& mix, std::uint32_t times = 1) {
    pc.machine.processor.charge(mix, times);
}

}  // namespace gfx::cost
