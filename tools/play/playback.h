// Playing a module through one of the virtual PC's sound cards: aloud
// through the host's audio device with a one-line live display, or headless
// into a WAV file as fast as the CPU allows.
#pragma once

#include <ostream>

#include "host/play/options.h"

namespace player {
struct Player;
}
namespace play_tool {

struct SongPlan;

// Prints the module's facts once it is loaded, with the playing time of
// one pass from the start order.
using Describe = void (*)(player::Player&, const SongPlan&, std::ostream&);

// `describe` is told the playing time measured for the play. The result is the exit code: 0, 1
// for a module that does not load, 2 for a bad setting or an output that
// cannot be written.
int PlayModule(const Options& options, Describe describe);

}  // namespace play_tool
