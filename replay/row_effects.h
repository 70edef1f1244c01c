// Effects on the first tick of a row: effect memory, settings, fine slides,
// jumps, breaks, loops, delays, speed and tempo, and the preparation of the
// per-tick effects.
#pragma once

#include "replay/context.h"

namespace replay {

// First tick of a processed row, after the notes.
void ProcessRowEffects(ReplayContext& context);

}  // namespace replay
