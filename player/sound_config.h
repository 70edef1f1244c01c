// The chosen sound device and its parameters, as the whole player reads them.
#pragma once

#include <cstdint>

namespace player {

struct SoundConfig {
    std::int16_t deviceKind = -1;
    std::int16_t outputMode = -1;
    std::uint16_t port = 0;
    std::uint16_t irq = 0;
    std::uint16_t dma = 0;
    std::uint16_t maxRate = 22222;
    std::uint16_t mixRate = 22222;
    std::uint16_t loadError = 0;
};

}  // namespace player
