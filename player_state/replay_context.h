// What the replayer's operations work on: the song data (read only), the
// pattern store it reads rows through, the playback state it changes, and
// how the output times the ticks. Keeping them apart lets a song-length scan
// or a test run the replayer on a copy of the state.
#pragma once

#include <cstdint>

#include "player_state/replay_state.h"
#include "player_state/song.h"
#include "storage/pattern_store.h"

namespace replay {

// How the output times the song's ticks. A start and a stop set the tick
// length in the kind's unit (the UltraSound's timer units or the software
// mixer's samples; none for a song run off the hardware); then, once
// lastVoice is set, the card's own step runs with the new length (the
// UltraSound's voice count and tick timer), while its music runs.
struct CardStep {
    void (*run)(void* card, std::uint16_t unitsPerTick) = nullptr;
    void* card = nullptr;
};
struct TickTiming {
    enum class Kind : std::uint8_t { None, UltraSoundTimer, SoftwareMixer };
    Kind kind = Kind::None;
    CardStep cardStep;
};

struct ReplayContext {
    const player::Song& song;
    storage::PatternStore& store;
    PlayState& play;
    std::uint16_t mixRate = 22222;
    TickTiming timing{};
};

}  // namespace replay
