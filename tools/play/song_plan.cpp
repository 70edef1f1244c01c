#include "song_plan.h"

#include <algorithm>
#include <array>

#include "player_state/replay_state.h"
#include "replay/sequencer.h"

namespace play_tool {

void StartAtOrder(replay::PlayState& play, std::uint8_t order) {
    play.song.orderPos = order;
    play.song.pendingOrder = order;
    play.song.row = 0;
    play.song.pendingRow = 0;
}

SongPlan PlanSong(const player::Song& song, storage::PatternStore& store, std::uint8_t startOrder, int repeat,
                  std::uint32_t tickLimit, double maxSeconds) {
    replay::PlayState play;
    replay::ReplayContext context{song, store, play};
    replay::StartMusic(context, true);
    StartAtOrder(play, startOrder);

    // Ticks counted per tempo and summed once, so that many passes gather no rounding drift.
    std::array<std::uint32_t, 256> ticksAtTempo{};
    auto seconds = [&] {
        double total = 0;
        for (std::size_t tempo = 1; tempo < ticksAtTempo.size(); ++tempo) {
            total += ticksAtTempo[tempo] * 2.5 / static_cast<double>(tempo);
        }
        return total;
    };
    const auto passes = static_cast<std::uint32_t>(std::max(repeat, 0)) + 1;
    SongPlan plan;
    replay::SongEndWatch watch;
    // A running total, for the bound only: the plan's length is summed above.
    double roughSeconds = 0;
    for (std::uint32_t ticks = 0; ticks < tickLimit; ++ticks) {
        const replay::SongState before = play.song;
        const bool rowProcessed = replay::SequencerTick(context);
        if (watch.RepeatsPlayedRow(before, play.song, rowProcessed)) {
            plan.passes += 1;
            if (plan.passes == passes) {
                plan.end = replay::SongEnd::Repeats;
                plan.seconds = seconds();
                return plan;
            }
            // The next pass starts with this row, the loop point, and has
            // the whole scan's limit of its own.
            watch = replay::SongEndWatch{};
            watch.RepeatsPlayedRow(before, play.song, rowProcessed);
            ticks = 0;
        }
        const int tempo = std::clamp<int>(play.song.tempo, 1, 255);
        ticksAtTempo[static_cast<std::size_t>(tempo)] += 1;
        roughSeconds += 2.5 / tempo;
        if (roughSeconds > maxSeconds) {
            plan.tooLong = true;
            break;
        }
        if (replay::SongEndWatch::Frozen(play.song)) {
            plan.end = replay::SongEnd::Frozen;
            break;
        }
    }
    plan.seconds = seconds();
    return plan;
}

}  // namespace play_tool
