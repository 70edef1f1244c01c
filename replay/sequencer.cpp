#include "replay/sequencer.h"

#include "replay/notes.h"
#include "replay/row_effects.h"
#include "replay/tempo.h"
#include "replay/tick_effects.h"

namespace replay {
namespace {

constexpr std::uint8_t kSkipEntry = 254;
constexpr std::uint8_t kEndEntry = 255;
constexpr unsigned kOrderEntries = 256;
constexpr std::uint8_t kLastRow = player::kRowsPerPattern - 1;

// Steps over skip entries; a list made of nothing else stops where it began.
std::uint8_t SkipEntries(const player::Song& song, std::uint8_t order) {
    for (unsigned i = 0; i < kOrderEntries && song.orderList[order] == kSkipEntry; ++i) {
        order = static_cast<std::uint8_t>(order + 1);
    }
    return order;
}

// The order a row advance past row 63 reaches from `order`.
std::uint8_t NextOrder(const player::Song& song, std::uint8_t order) {
    std::uint8_t next = SkipEntries(song, static_cast<std::uint8_t>(order + 1));
    if (song.orderList[next] == kEndEntry || next >= song.header.songLength) {
        next = 0;
    }
    return next;
}

void Prefetch(storage::PatternStore& store, std::uint8_t pattern) {
    if (store.PrefetchPattern != nullptr) {
        store.PrefetchPattern(store.self, pattern);
    }
}

void Acquire(storage::PatternStore& store, std::uint8_t pattern) {
    if (store.AcquirePattern != nullptr) {
        store.AcquirePattern(store.self, pattern);
    }
}

void Release(storage::PatternStore& store, std::uint8_t pattern) {
    if (store.ReleasePattern != nullptr) {
        store.ReleasePattern(store.self, pattern);
    }
}

void TakeOverPendingPosition(const player::Song& song, SongState& state) {
    if (state.pendingOrder >= song.header.songLength) {
        state.pendingOrder = 0;
    }
    state.pendingOrder = SkipEntries(song, state.pendingOrder);
    state.orderPos = state.pendingOrder;
    state.row = state.pendingRow;
}

void AdvanceRow(const player::Song& song, SongState& state) {
    state.tick = 0;
    if (state.patternDelay != 0) {
        return;
    }
    if (state.jumpPending != 1) {
        state.row = static_cast<std::uint8_t>(state.row + 1);
    }
    if (state.row > kLastRow) {
        state.orderPos = NextOrder(song, state.orderPos);
        state.row = 0;
    }
}

std::uint8_t CurrentPatternNumber(const player::Song& song, SongState& state) {
    if (song.orderList[state.orderPos] == kEndEntry) {
        state.orderPos = 0;
    }
    return song.orderList[state.orderPos];
}

// Tells the store which pattern plays next, so a store that holds one
// pattern at a time can bring it in ahead of the row that reads it.
void HintNextPattern(const player::Song& song, storage::PatternStore& store, SongState& state) {
    state.pendingOrder = SkipEntries(song, state.pendingOrder);
    if (song.orderList[state.pendingOrder] == kEndEntry) {
        state.pendingOrder = 0;
    }
    // A break on the last order continues at order 0 (taken over on the
    // next tick); the hint names that order's pattern already.
    const std::uint8_t pendingPattern =
        song.orderList[state.pendingOrder >= song.header.songLength ? 0 : state.pendingOrder];
    if (state.pendingOrder != state.orderPos) {
        Prefetch(store, pendingPattern);
    } else if (state.row == kLastRow) {
        Prefetch(store, song.orderList[NextOrder(song, state.orderPos)]);
    } else {
        Prefetch(store, pendingPattern);
    }
    if (state.jumpPending == 1) {
        Prefetch(store, pendingPattern);
    }
}

void HandOverTiming(ReplayContext& context, std::int16_t tempo) {
    SongState& state = context.play.song;
    const TickTiming& timing = context.timing;
    // The replayer hands over the tick length; on the UltraSound the back
    // end's device step then programs the card's voice count and timer.
    if (timing.kind == TickTiming::Kind::UltraSoundTimer) {
        // Truncated here, where a tempo effect rounds (TimerUnitsForTempo):
        // the player has always divided so at a start and a stop. Both give
        // 200 at tempo 125; a start at tempo 150 gives 166 units, F96 167.
        state.timerUnitsPerTick = static_cast<std::uint16_t>(25000 / std::max<int>(tempo, 1));
        if (timing.cardStep.run != nullptr) {
            timing.cardStep.run(timing.cardStep.card, state.timerUnitsPerTick);
        }
    } else if (timing.kind == TickTiming::Kind::SoftwareMixer) {
        state.samplesPerTick = SamplesForTempo(context.mixRate, tempo);
    }
}

}  // namespace

bool SequencerTick(ReplayContext& context) {
    const player::Song& song = context.song;
    SongState& state = context.play.song;
    if (state.playing == 0) {
        return false;
    }
    TakeOverPendingPosition(song, state);
    if (state.speed > 0 && state.tick >= state.speed) {
        AdvanceRow(song, state);
    }
    const std::uint8_t pattern = CurrentPatternNumber(song, state);
    state.pendingOrder = state.orderPos;
    state.pendingRow = state.row;

    bool rowProcessed = false;
    if (state.speed > 0) {
        if (state.tick == 0) {
            if (state.patternDelay > 0) {
                state.patternDelay -= 1;
            } else {
                Acquire(context.store, pattern);
                ProcessRowNotes(context);
                ProcessRowEffects(context);
                Release(context.store, pattern);
                rowProcessed = true;
            }
        }
        state.tick = static_cast<std::uint8_t>(state.tick + 1);
        ProcessTickEffects(context);
    }
    HintNextPattern(song, context.store, state);
    return rowProcessed;
}

void ResetChannel(PlayState& play, unsigned n) {
    if (n >= play.channels.size()) {
        return;
    }
    // The defaults are a channel's and a voice's state before any note.
    play.channels[n] = ChannelState{};
    play.voices[n] = VoiceState{};
}

void StartMusic(ReplayContext& context, bool moduleLoaded) {
    const player::Song& song = context.song;
    SongState& state = context.play.song;
    if (!moduleLoaded || state.playing == 1) {
        return;
    }
    for (unsigned n = 0; n < context.play.channels.size(); ++n) {
        ResetChannel(context.play, n);
    }
    state.speed = song.header.initialSpeed;
    state.tempo = song.header.initialTempo;
    const unsigned channels = PlayChannels(song);
    for (unsigned n = 0; n < channels; ++n) {
        context.play.channels[n].pan = song.header.channelPan[n];
        context.play.voices[n].pan = song.header.channelPan[n];
    }
    state.patternDelay = 0;
    state.loopStartRow = 0;
    state.loopActive = false;
    state.loopCount = 0;
    state.jumpPending = 0;
    state.orderPos = 0;
    state.row = 0;
    state.pendingOrder = 0;
    state.pendingRow = 0;
    state.tick = 0;
    Prefetch(context.store, song.orderList[0]);
    Acquire(context.store, song.orderList[0]);
    state.lastVoice = static_cast<std::int16_t>(static_cast<int>(channels) - 1);
    HandOverTiming(context, state.tempo);
    state.playing = 1;
}

void StopMusic(ReplayContext& context) {
    SongState& state = context.play.song;
    state.playing = 0;
    const unsigned channels = PlayChannels(context.song);
    for (unsigned n = 0; n < channels; ++n) {
        VoiceState& voice = context.play.voices[n];
        voice.volume = 0;
        voice.flags = VoiceFlagVolume | VoiceFlagStop;
        voice.sample = 0;
    }
    state.lastVoice = -1;
    HandOverTiming(context, kDefaultTempo);
}

}  // namespace replay
