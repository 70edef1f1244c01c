#include "replay/song_length.h"

#include <algorithm>
#include <array>

#include "replay/sequencer.h"

namespace replay {

bool SongEndWatch::RepeatsPlayedRow(const SongState& before, const SongState& after, bool rowProcessed) {
    if (!rowProcessed) {
        return false;
    }
    const std::size_t key = std::size_t{after.orderPos} * player::kRowsPerPattern + (after.row & 63U);
    // Rows a pattern loop plays again are part of the song; the loop is
    // active from its first repeat up to the pass that ends it.
    const bool inLoop = before.loopActive || after.loopActive;
    if (played_.test(key)) {
        return !inLoop;
    }
    played_.set(key);
    return false;
}

namespace {

// Ticks counted per tempo and summed once at the end, so a long song
// gathers no rounding drift.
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

}  // namespace

SongLength MeasureSongLength(const player::Song& song, storage::PatternStore& store, std::uint32_t tickLimit) {
    PlayState play;
    ReplayContext context{song, store, play};
    StartMusic(context, true);

    SongEndWatch watch;
    TickTally tally;
    SongLength length;
    while (length.ticks < tickLimit) {
        const SongState before = play.song;
        const bool rowProcessed = SequencerTick(context);
        if (watch.RepeatsPlayedRow(before, play.song, rowProcessed)) {
            length.end = SongEnd::Repeats;
            length.endOrder = play.song.orderPos;
            length.endRow = play.song.row;
            length.seconds = tally.Seconds();
            return length;
        }
        length.ticks += 1;
        length.rows += rowProcessed ? 1 : 0;
        tally.Add(play.song.tempo);
        if (SongEndWatch::Frozen(play.song)) {
            length.end = SongEnd::Frozen;
            break;
        }
    }
    length.seconds = tally.Seconds();
    return length;
}

}  // namespace replay
