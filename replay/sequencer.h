// The tick sequencer: song position, row boundaries, pattern delay, the
// pattern hints to the store, and starting and stopping the song.
#pragma once

#include <cstdint>

#include "replay/context.h"

namespace replay {

// Advances the song by one tick. True when the tick processed a row (the
// first tick of a row that is not a pattern-delay repeat).
bool SequencerTick(ReplayContext& context);

// Puts channel and voice `n` (0..31) into the rest state.
void ResetChannel(PlayState& play, unsigned n);

// Starts the song from order 0; does nothing without a module or while it
// plays. The tick length goes to the output as context.timing says.
void StartMusic(ReplayContext& context, bool moduleLoaded);

// Stops the song and silences its voices.
void StopMusic(ReplayContext& context);

}  // namespace replay
