// The player's one context: the device record, the loaded song, the pattern
// store in place, the replay state and the back ends' state. Every player
// operation works on it; a test builds a fresh one.
#pragma once

#include <cstdint>

#include "machine/cpu.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "player/song.h"
#include "player/sound_config.h"
#include "replay/state.h"
#include "storage/pattern_store.h"

namespace player {

struct Player {
    explicit Player(platform::Pc& pc) : pc(pc) {}
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    platform::Pc& pc;
    SoundConfig config;
    std::uint16_t outputFrameFactor = 2;
    bool moduleLoaded = false;
    std::uint8_t deviceVector = 0;
    machine::InterruptHandler savedVector;
    platform::ExitHandler previousExitHandler;

    Song song;
    storage::PatternStore patternStore;
    replay::PlayState play;
};

}  // namespace player
