// What the UltraSound back end keeps between calls: the card's register
// ports, the playback rate of the active voices, and the tick countdown of
// the timing interrupt. Owned by the player context.
#pragma once

#include <cstdint>

namespace gus {

struct GusPorts {
    std::uint16_t voiceSelectPort = 0;
    std::uint16_t registerSelectPort = 0;
    std::uint16_t dataLowPort = 0;
    std::uint16_t dataHighPort = 0;
    std::uint16_t dramDataPort = 0;
};

struct GusState {
    GusPorts ports;
    std::uint16_t gusRate = 7056;           // 16 x (playback rate div 100)
    std::uint16_t tickUnitsLeft = 200;      // 100 us units until the next tick
    std::uint16_t pitDivisor = 0xFFFF;      // the 8253 channel 0 divisor in force
    std::uint16_t biosTickAccumulator = 0;  // wraps once per 18.2 Hz system tick
};

}  // namespace gus
