// Effects that change a channel over the ticks of a row: arpeggio,
// portamentos, vibrato, volume slides, retrigger, note cut and note delay.
#pragma once

#include "replay/context.h"

namespace replay {

// Every tick while the song runs, after the row processing of tick 0.
void ProcessTickEffects(ReplayContext& context);

}  // namespace replay
