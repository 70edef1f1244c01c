// The chosen sound device and its parameters, as the whole player reads them.
#pragma once

#include <cstdint>

#include "player_state/device_codes.h"

namespace player {

struct SoundConfig {
    std::int16_t deviceKind = device_kind::kNone;
    std::int16_t outputMode = output_mode::kNone;
    std::uint16_t port = 0;
    std::uint16_t irq = 0;
    std::uint16_t dma = 0;
    std::uint16_t maxRate = 22222;
    std::uint16_t mixRate = 22222;
    std::uint16_t loadError = 0;
};

}  // namespace player
