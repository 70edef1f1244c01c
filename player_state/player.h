// The player's one context: the device record, the loaded song, the pattern
// store in place, the replay state and the back ends' state. Every player
// operation works on it; a test builds a fresh one.
#pragma once

#include <cstdint>

#include "machine/cpu.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "player_state/device_codes.h"
#include "player_state/gus_state.h"
#include "player_state/replay_context.h"
#include "player_state/replay_state.h"
#include "player_state/sb_state.h"
#include "player_state/song.h"
#include "player_state/sound_config.h"
#include "storage/conventional_store.h"
#include "storage/ems_pages.h"
#include "storage/pattern_store.h"
#include "storage/xms_store.h"

namespace player {

// UltraSound memory as the loader reaches it: one byte at a time and block
// uploads. The UltraSound back end fills this in; while it is empty the
// loader places no samples on the card.
struct GusMemory {
    void* self = nullptr;
    std::uint8_t (*GusPeek)(void* self, std::uint32_t address) = nullptr;
    void (*GusPoke)(void* self, std::uint32_t address, std::uint8_t value) = nullptr;
    void (*UploadToDram)(void* self, const std::uint8_t* source, std::uint32_t address, std::uint32_t count) = nullptr;
    explicit operator bool() const { return GusPeek != nullptr && GusPoke != nullptr && UploadToDram != nullptr; }
};

struct Player {
    // The player's start-up: the conventional pattern store goes in.
    explicit Player(platform::Pc& virtualPc)
        : pc(virtualPc),
          conventionalStore(virtualPc.dos),
          xmsStore(virtualPc.xms, virtualPc.dos, config.loadError),
          ems(virtualPc.ems) {
        storage::InstallConventionalStore(patternStore, conventionalStore);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    platform::Pc& pc;
    SoundConfig config;
    std::uint16_t outputFrameFactor = 2;
    bool moduleLoaded = false;
    std::uint8_t deviceVector = 0;
    machine::InterruptHandler savedVector;
    platform::ExitHandler previousExitHandler;
    // The back end's step when the song's tick length changes, installed when
    // its device starts: the replayer calls it and knows no back end.
    replay::CardStep musicTiming;

    Song song;
    storage::PatternStore patternStore;
    storage::ConventionalStore conventionalStore;
    storage::XmsStore xmsStore;
    storage::EmsState ems;  // emsHandle and emsFrameSegment come from the mixer's set-up
    GusMemory gusMemory;
    gus::GusState gus;
    sb::MixerState sb;  // the software mixer and the DMA buffer of the Sound Blaster back end
    replay::PlayState play;
};

// The replayer's context on the player's own song, store and state, timed as
// its output device times the ticks.
inline replay::ReplayContext ReplayContextOf(Player& player) {
    replay::TickTiming timing{replay::TickTiming::Kind::None, player.musicTiming};
    if (player.config.outputMode == output_mode::kUltraSound) {
        timing.kind = replay::TickTiming::Kind::UltraSoundTimer;
    } else if (player.config.outputMode == output_mode::kMixing) {
        timing.kind = replay::TickTiming::Kind::SoftwareMixer;
    }
    return {player.song, player.patternStore, player.play, player.config.mixRate, timing};
}

}  // namespace player
