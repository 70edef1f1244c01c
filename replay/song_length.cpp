#include "replay/song_length.h"

#include "replay/sequencer.h"

namespace replay {

bool SongEndWatch::RepeatsPlayedRow(const SongState& before, const SongState& after, bool rowProcessed) {
    if (!rowProcessed) {
        return false;
    }
    const std::size_t key = std::size_t{after.orderPos} * player::kRowsPerPattern + (after.row & 63U);
    const bool inLoop = InPatternLoop(before, after);
    if (played_.test(key)) {
        return !inLoop;
    }
    played_.set(key);
    return false;
}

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
        if (rowProcessed) {
            length.rows += 1;
            length.lastOrder = play.song.orderPos;
            length.lastRow = play.song.row;
        }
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
