// Notes and samples of a row: which sample and note each channel now has,
// its period, and whether the sample starts anew.
#pragma once

#include <cstdint>

#include "replay/context.h"

namespace replay {

// Period of a note byte (octave * 16 + semitone) on a sample whose note
// 0x40 plays at `rate` Hz; limited to the period range.
std::uint16_t PeriodOf(std::uint8_t note, std::uint32_t rate);

// First tick of a processed row, before the row effects.
void ProcessRowNotes(ReplayContext& context);

}  // namespace replay
