// How long a song plays before it comes round again: the time until it
// reaches, outside a pattern loop, a row it has already played, or stops
// on speed 0.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>

#include "replay/context.h"

namespace replay {

enum class SongEnd : std::uint8_t {
    Repeats,  // reached a row it had played
    Frozen,   // speed 0 stopped it
    NoEnd,    // neither within the scan's limit
};

// Watches a run tick by tick and says when the song has come to its end.
class SongEndWatch {
public:
    // Call after every tick with the state before and after it.
    // True when this tick's row had been played already; the tick then no
    // longer belongs to the song.
    bool RepeatsPlayedRow(const SongState& before, const SongState& after, bool rowProcessed);
    static bool Frozen(const SongState& after) { return after.playing == 1 && after.speed <= 0; }
    // Rows a pattern loop plays again are part of the song; the loop is
    // active from its first repeat up to the pass that ends it.
    static bool InPatternLoop(const SongState& before, const SongState& after) {
        return before.loopActive || after.loopActive;
    }

private:
    std::bitset<256 * player::kRowsPerPattern> played_;
};

// Ticks counted per tempo and summed once at the end, so a long song (or
// many passes of one) gathers no rounding drift.
struct TickTally {
    std::array<std::uint32_t, 256> ticksAtTempo{};
    void Add(std::int16_t tempo) { ticksAtTempo[static_cast<std::size_t>(std::clamp<int>(tempo, 1, 255))] += 1; }
    double Seconds() const {
        double seconds = 0.0;
        for (std::size_t tempo = 1; tempo < ticksAtTempo.size(); ++tempo) {
            seconds += ticksAtTempo[tempo] * 2.5 / static_cast<double>(tempo);
        }
        return seconds;
    }
};

struct SongLength {
    double seconds = 0.0;
    std::uint32_t ticks = 0;
    std::uint32_t rows = 0;
    SongEnd end = SongEnd::NoEnd;
    std::uint8_t endOrder = 0;  // where the song came round again
    std::uint8_t endRow = 0;
    std::uint8_t lastOrder = 0;  // the row it played last before that
    std::uint8_t lastRow = 0;
};

// Upper bound on the ticks a scan runs (about a day at tempo 125).
constexpr std::uint32_t kSongLengthTickLimit = 1U << 22;

// Plays the song from order 0 on a state of its own, reading patterns
// through `store`, and measures it at the tick lengths the replayer sets.
SongLength MeasureSongLength(const player::Song& song, storage::PatternStore& store,
                             std::uint32_t tickLimit = kSongLengthTickLimit);

}  // namespace replay
