// Fixed tables of the replayer: the period of each semitone and the three
// vibrato waveforms.
#pragma once

#include <array>
#include <cstdint>

namespace replay {

// Period of each semitone in octave 0 for a sample whose middle-C rate is
// 8363 Hz; entries 12..15 stand in for the semitone values no note uses.
inline constexpr std::array<std::uint16_t, 16> NotePeriodTable = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140,
                                                                  1076, 1016, 960,  907,  1712, 1712, 1712, 1712};

constexpr std::uint8_t kWaveformSine = 0;
constexpr std::uint8_t kWaveformRamp = 1;
constexpr std::uint8_t kWaveformSquare = 2;
constexpr int kVibratoSteps = 64;

using VibratoWave = std::array<std::int8_t, kVibratoSteps>;

// round(64 * sin(2 * pi * i / 64)); no entry falls on a half.
inline constexpr VibratoWave kSineWave = {
    0,   6,   12,  19,  24,  30,  36,  41,  45,  49,  53,  56,  59,  61,  63,  64,  64,  64,  63,  61,  59,  56,
    53,  49,  45,  41,  36,  30,  24,  19,  12,  6,   0,   -6,  -12, -19, -24, -30, -36, -41, -45, -49, -53, -56,
    -59, -61, -63, -64, -64, -64, -63, -61, -59, -56, -53, -49, -45, -41, -36, -30, -24, -19, -12, -6};

constexpr VibratoWave MakeRampWave() {
    VibratoWave wave{};
    for (int i = 0; i < kVibratoSteps; ++i) {
        wave[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(-63 + 2 * i);
    }
    return wave;
}

constexpr VibratoWave MakeSquareWave() {
    VibratoWave wave{};
    for (int i = 0; i < kVibratoSteps; ++i) {
        wave[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(i < 32 ? -64 : 64);
    }
    return wave;
}

// Indexed by vibratoWaveform, then vibratoPos.
inline constexpr std::array<VibratoWave, 3> VibratoWaveTable = {kSineWave, MakeRampWave(), MakeSquareWave()};

}  // namespace replay
