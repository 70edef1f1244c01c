// A text trace of the replayer: one line per tick with the song position
// and tempo and, for each song voice, what the replayer left in it for the
// back end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "replay/context.h"

namespace replay {

// Room for the longest line: the position columns and 32 voices.
constexpr std::size_t kTraceLineCapacity = 32 + 32 * 32;

// Writes the line of the tick just run into `out` (at least
// kTraceLineCapacity bytes), without a line end; returns its length.
// `tickShown` is the number of the tick within its row.
std::size_t FormatTraceLine(const player::Song& song, const PlayState& play, unsigned tickShown, char* out);

// The column heading line, starting with '#'.
void WriteTraceHeading(const player::Song& song, std::ostream& out);

struct TraceLimits {
    std::uint32_t rows = 0;  // rows to trace, 0 = until the song comes round again
    std::uint32_t maxTicks = 1U << 20;
    std::uint8_t startOrder = 0;  // the order position the song starts at, row 0
};

// Plays the song from the start order on a state of its own and writes the heading
// and one line per tick. After each line the flags are cleared, as a back
// end does once it has applied a voice. Returns the number of tick lines.
std::uint32_t TraceSong(const player::Song& song, storage::PatternStore& store, std::uint16_t mixRate,
                        TraceLimits limits, std::ostream& out);

}  // namespace replay
