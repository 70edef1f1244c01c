// Tick lengths for a tempo: a tick lasts 2.5 / tempo seconds.
#pragma once

#include <algorithm>
#include <cstdint>

namespace replay {

constexpr std::int16_t kDefaultTempo = 125;

// Units of 100 microseconds per tick, rounded to the nearest unit (the
// value a tempo effect sets).
constexpr std::uint16_t TimerUnitsForTempo(int tempo) {
    const int t = std::max(tempo, 1);
    return static_cast<std::uint16_t>((25000 + t / 2) / t);
}

// Output samples per tick at `mixRate` samples per second.
constexpr std::uint16_t SamplesForTempo(std::uint16_t mixRate, int tempo) {
    const std::uint32_t t = static_cast<std::uint32_t>(std::max(tempo, 1));
    return static_cast<std::uint16_t>(std::uint32_t{mixRate} * 10U / (t * 4U));
}

}  // namespace replay
