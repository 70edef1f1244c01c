// How long the tool plays a song: from the start order to where the song
// ends (the same end as a play from order 0), then through the song's own
// loop point as many times as --repeat asks, each pass ending where the song
// comes round again by the rule --info uses.
//
// The replayer's ticks last 2.5 / tempo seconds; the cards play them a
// little differently, and the sound lasts what the card plays: the
// UltraSound runs a tick on one of its 1.6 ms timer interrupts once the
// tick's length in 100 us units has counted down, the remainder carried to
// the next tick, and it hears a tick at the next tick's interrupt; the Sound
// Blaster mixes whole samples per tick at its rate.
#pragma once

#include <cstdint>

#include "replay/song_length.h"

namespace player {
struct SoundConfig;
}
namespace replay {
struct PlayState;
}

namespace play_tool {

// What the cards count a tick in.
struct CardRates {
    double ultraSoundInterruptSeconds = 0.0016;  // the card's timer 1 (the 8253's period without an IRQ)
    std::uint16_t blasterMixRate = 22222;        // the mixer's rate, as the DSP plays it
};

struct SongPlan {
    double seconds = 0;  // the length of all the passes on the replayer's own clock
    std::uint32_t ticks = 0;
    std::uint32_t rows = 0;
    replay::SongEnd end = replay::SongEnd::NoEnd;
    std::uint32_t passes = 0;   // passes played whole
    std::uint8_t endOrder = 0;  // where the song came round again
    std::uint8_t endRow = 0;
    bool tooLong = false;  // the passes asked for last more than kMaxPlanSeconds
    // The same passes as each card plays them.
    double ultraSoundSeconds = 0;
    std::uint64_t blasterFrames = 0;
    double blasterSeconds = 0;
};

// What the chosen card counts the song's ticks in: the UltraSound's
// interrupts come from its timer 1, or from the 8253 when it has no line.
CardRates RatesOf(const player::SoundConfig& config);

// The time the card plays the plan's passes in.
double CardSeconds(const SongPlan& plan, const player::SoundConfig& config);

// The longest the passes of --repeat may last together: a week.
inline constexpr double kMaxPlanSeconds = 7 * 24 * 3600.0;

// Moves a song that StartMusic has just started to row 0 of `order`, before
// its first tick.
void StartAtOrder(replay::PlayState& play, std::uint8_t order);

// Plays the song on a state of its own from `startOrder` for `repeat` + 1
// passes (repeat >= 0) and sums the passes' ticks at their tempos, and as
// the cards of `rates` play them. A song that stops on speed 0 ends there;
// one whose pass does not come round again within the scan's limit (for each
// pass) has the end NoEnd. Passes that together last more than `maxSeconds`
// are not played out: tooLong.
SongPlan PlanSong(const player::Song& song, storage::PatternStore& store, std::uint8_t startOrder, int repeat,
                  std::uint32_t tickLimit = replay::kSongLengthTickLimit, double maxSeconds = kMaxPlanSeconds,
                  const CardRates& rates = {});

}  // namespace play_tool
