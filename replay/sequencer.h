// The tick sequencer: song position, row boundaries, pattern delay, the
// pattern hints to the store, and starting and stopping the song.
#pragma once

#include <cstdint>

#include "replay/context.h"

namespace player {
struct Player;
}

namespace replay {

// The output back end that will play the song, for the tick lengths that
// start and stop hand over to it.
enum class TickTiming : std::uint8_t { None, UltraSoundTimer, SoftwareMixer };

// Advances the song by one tick. True when the tick processed a row (the
// first tick of a row that is not a pattern-delay repeat).
bool SequencerTick(ReplayContext& context);

// Puts channel and voice `n` (0..31) into the rest state.
void ResetChannel(PlayState& play, unsigned n);

// Starts the song from order 0; does nothing without a module or while it plays.
void StartMusic(ReplayContext& context, bool moduleLoaded, TickTiming timing);

// Stops the song and silences its voices.
void StopMusic(ReplayContext& context, TickTiming timing);

// The same operations on the player's own song, store and state.
TickTiming TimingOf(const player::Player& player);
bool SequencerTick(player::Player& player);
void ResetChannel(player::Player& player, unsigned n);
void StartMusic(player::Player& player);
void StopMusic(player::Player& player);

}  // namespace replay
