// How long the tool plays a song: from the start order, through the song's
// own loop point as many times as --repeat asks, each pass ending where the
// song comes round again by the rule --info uses.
#pragma once

#include <cstdint>

#include "replay/song_length.h"

namespace replay {
struct PlayState;
}

namespace play_tool {

struct SongPlan {
    double seconds = 0;  // the length of all the passes
    replay::SongEnd end = replay::SongEnd::NoEnd;
    std::uint32_t passes = 0;  // passes played whole
    bool tooLong = false;      // the passes asked for last more than kMaxPlanSeconds
};

// The longest the passes of --repeat may last together: a week.
inline constexpr double kMaxPlanSeconds = 7 * 24 * 3600.0;

// Moves a song that StartMusic has just started to row 0 of `order`, before
// its first tick.
void StartAtOrder(replay::PlayState& play, std::uint8_t order);

// Plays the song on a state of its own from `startOrder` for `repeat` + 1
// passes (repeat >= 0) and sums the passes' ticks at their tempos. A song
// that stops on speed 0 ends there; one whose pass does not come round again
// within the scan's limit (for each pass) has the end NoEnd. Passes that
// together last more than kMaxPlanSeconds are not played out: tooLong.
SongPlan PlanSong(const player::Song& song, storage::PatternStore& store, std::uint8_t startOrder, int repeat,
                  std::uint32_t tickLimit = replay::kSongLengthTickLimit, double maxSeconds = kMaxPlanSeconds);

}  // namespace play_tool
