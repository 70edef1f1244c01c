// Playing a module through one of the virtual PC's sound cards: aloud
// through the host's audio device with a one-line live display, or headless
// into a WAV file as fast as the CPU allows.
#pragma once

#include <ostream>

#include "options.h"

namespace player {
struct Player;
}
namespace replay {
struct SongLength;
}

namespace play_tool {

// `describe` prints the module's facts once it is loaded, with its playing
// time, which is measured once for both. The result is the exit code: 0, 1
// for a module that does not load, 2 for a bad setting or an output that
// cannot be written.
int PlayModule(const Options& options, void (*describe)(player::Player&, const replay::SongLength&, std::ostream&));

}  // namespace play_tool
