// The innermost loops of the software mixer.
//
// One voice's run of output samples added into the 16-bit accumulators:
//
//   out[i] += VolumeTable[level - 1][source[(position + i * step) >> 16]]
//
// for i = 0 .. samples - 1, with positions modulo 2^32 and the sums modulo
// 65536. A table row holds the signed byte times the level, so the fast
// path multiplies instead of looking up; both paths give the same sums.
#pragma once

#include <cstdint>

namespace sb {

constexpr int kAccumulatorSlack = 15;
// The wide fast path loads sixteen bytes from the byte of a pass's first
// position and sixteen from the byte of its ninth, which lies up to sixteen
// on (the step is below two bytes); in the last, masked pass the first
// position may be the last one used. So it may read this far past the last
// position's byte, never using what it reads there.
constexpr int kSourceReadPast = 16 + 16 - 1;

// `row` is the voice's VolumeTable row, `level` 1..32 the row's number + 1.
// The fast path reads up to kSourceReadPast bytes past the last position's
// byte, and it reads and writes back unchanged up to kAccumulatorSlack slots
// past the last one.
void AddVoiceSamples(const std::uint8_t* source, const std::int16_t* row, int level, std::uint16_t* out,
                     std::uint32_t position, std::uint32_t step, int samples);

// The same, one table lookup at a time.
void AddVoiceSamplesByTable(const std::uint8_t* source, const std::int16_t* row, std::uint16_t* out,
                            std::uint32_t position, std::uint32_t step, int samples);

// A block of accumulators to 8-bit output through ClipTable:
// out[i] = clipTable[mix[i] >> 6]. The table is silence below a quarter of
// the range, full scale above three quarters and half steps between, which
// the fast path computes.
void ClipToBytes(const std::uint16_t* mix, const std::uint8_t* clipTable, std::uint8_t* out, int n);
void ClipToBytesByTable(const std::uint16_t* mix, const std::uint8_t* clipTable, std::uint8_t* out, int n);

}  // namespace sb
