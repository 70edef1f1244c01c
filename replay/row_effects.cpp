/*
 * Runs each channel's effect once, on the tick that processes the row. The effect number picks a
 * handler from one table, and effect E picks again by its high nibble from a second. Handlers
 * either change the voice at once or leave parameters and a delay on the channel for the tick
 * effects. Jumps, breaks and loops only write the song's pending position, which the sequencer
 * takes over on its next tick; since the channels share it, their order matters.
 */
#include "replay/row_effects.h"

#include <array>

#include "replay/tempo.h"

namespace replay {
namespace {

// A per-tick effect that waits one tick first acts on tick 1.
constexpr std::uint8_t kDelayOneTick = 2;

struct RowChannel {
    ReplayContext& context;
    ChannelState& channel;
    VoiceState& voice;
};

using RowEffect = void (*)(RowChannel&, std::uint8_t);

std::uint8_t High(std::uint8_t value) { return value >> 4; }
std::uint8_t Low(std::uint8_t value) { return value & 0x0F; }

void SetPan(RowChannel& rc, std::uint8_t pan) {
    rc.channel.pan = pan;
    rc.voice.pan = pan;
    rc.voice.flags |= VoiceFlagPan;
}

// Shared by the slide effects: a zero parameter repeats the last one.
std::uint8_t Remembered(std::uint8_t xx, std::uint8_t& memory) {
    if (xx == 0) {
        return memory;
    }
    memory = xx;
    return xx;
}

// 6xy and Axy: down by y when y is set, otherwise up by x.
void ResolveVolumeSlide(RowChannel& rc, std::uint8_t xx) {
    // A low nibble wins over a high one: A52 slides by -2 and is remembered as 02, while A50
    // slides by +5 and is remembered as 50. Effects 5, 6 and A share this memory.
    std::uint8_t value = xx == 0 ? rc.channel.volumeSlideParam : xx;
    if (Low(value) > 0) {
        value = Low(value);
        rc.channel.volumeSlide = static_cast<std::int8_t>(-value);
    } else {
        rc.channel.volumeSlide = static_cast<std::int8_t>(High(value));
    }
    rc.channel.volumeSlideParam = value;
    rc.channel.parameter = value;
}

void Nothing(RowChannel&, std::uint8_t) {}

void Arpeggio(RowChannel& rc, std::uint8_t xx) {
    // For 047 this stores 4 and 7. A cell with effect and parameter both 0 carries 0xFF as its
    // effect and does not get here.
    rc.channel.arpX = High(xx);
    rc.channel.arpY = Low(xx);
    rc.channel.arpTick = 0;
    rc.channel.baseNote = rc.channel.note;
}

void PortaUp(RowChannel& rc, std::uint8_t xx) {
    // Up and down keep separate memories, so 200 never repeats a 1xx. The delay is needed because
    // SequencerTick runs the tick effects in the same call as the row effects.
    rc.channel.parameter = Remembered(xx, rc.channel.portaUpParam);
    rc.channel.effectDelay = kDelayOneTick;
}

void PortaDown(RowChannel& rc, std::uint8_t xx) {
    rc.channel.parameter = Remembered(xx, rc.channel.portaDownParam);
    rc.channel.effectDelay = kDelayOneTick;
}

void TonePorta(RowChannel& rc, std::uint8_t xx) {
    if (xx > 0) {
        rc.channel.portaSpeed = xx;
    } else {
        rc.channel.parameter = static_cast<std::uint8_t>(rc.channel.portaSpeed);
    }
    // ProcessRowNotes has already set the target for this row. Once the period has reached it, the
    // effect is switched off for the row.
    if (rc.channel.period == rc.channel.portaTarget) {
        rc.channel.effect = kNoEffectRunning;
    } else {
        rc.channel.effectDelay = kDelayOneTick;
    }
}

void Vibrato(RowChannel& rc, std::uint8_t xx) {
    const std::uint8_t memory = rc.channel.vibratoParam;
    // Each nibble is remembered on its own: after 446, 430 gives speed 3 with depth 6 and stores
    // 36.
    const std::uint8_t speed = High(xx) > 0 ? High(xx) : High(memory);
    const std::uint8_t depth = Low(xx) > 0 ? Low(xx) : Low(memory);
    rc.channel.vibratoParam = static_cast<std::uint8_t>(speed << 4 | depth);
    rc.channel.parameter = rc.channel.vibratoParam;
}

void TonePortaVolumeSlide(RowChannel& rc, std::uint8_t xx) {
    // The parameter belongs to the volume slide; portaSpeed stays as the last 3xx set it.
    std::uint8_t value = xx == 0 ? rc.channel.volumeSlideParam : xx;
    if (Low(value) > 0) {
        value = Low(value);
    }
    rc.channel.volumeSlideParam = value;
    rc.channel.parameter = value;
}

void VibratoVolumeSlide(RowChannel& rc, std::uint8_t xx) { ResolveVolumeSlide(rc, xx); }

void VolumeSlide(RowChannel& rc, std::uint8_t xx) {
    ResolveVolumeSlide(rc, xx);
    rc.channel.effectDelay = kDelayOneTick;
}

// 00..80 spread over 0..15, A4 centre; the other values name no position
// and leave the pan as it is.
void SetPanPosition(RowChannel& rc, std::uint8_t xx) {
    // Handled apart from the division below, since 0x80 / 8 would give 16, one past the highest
    // position.
    if (xx == 0x80) {
        SetPan(rc, 15);
    } else if (xx == 0xA4) {
        SetPan(rc, 7);
    } else if (xx < 0x80) {
        SetPan(rc, static_cast<std::uint8_t>(xx / 8));
    }
}

// Without a note on the row: move the playing sample, no restart.
void SampleOffset(RowChannel& rc, std::uint8_t xx) {
    rc.voice.offset = static_cast<std::uint16_t>(xx * 256U);
    rc.voice.flags |= VoiceFlagPosition;
}

void PositionJump(RowChannel& rc, std::uint8_t xx) {
    SongState& song = rc.context.play.song;
    if (xx >= rc.context.song.header.songLength) {
        return;
    }
    song.pendingOrder = xx;
    // A row set by a break on an earlier channel is kept. D16 and B05 on one row lead to order 5,
    // row 16, whichever comes first.
    if (song.jumpPending == 0) {
        song.pendingRow = 0;
    }
    song.jumpPending = 1;
}

void SetVolumeEffect(RowChannel& rc, std::uint8_t xx) { SetVolume(rc.channel, rc.voice, xx); }

// The row is written in decimal digits; rows past 63 are left to the row
// advance, which moves on to the next order.
void PatternBreak(RowChannel& rc, std::uint8_t xx) {
    SongState& song = rc.context.play.song;
    if (song.jumpPending == 0) {
        song.pendingOrder = static_cast<std::uint8_t>(song.orderPos + 1);
    }
    // D32 means row 32, not 50. The largest result, 15 * 10 + 15 = 165, still fits the byte.
    song.pendingRow = static_cast<std::uint8_t>(High(xx) * 10 + Low(xx));
    song.jumpPending = 1;
}

void SpeedOrTempo(RowChannel& rc, std::uint8_t xx) {
    SongState& song = rc.context.play.song;
    // F1F sets speed 31 and F20 sets tempo 32. Both tick lengths are renewed, so the handler need
    // not know which kind of timing is in use.
    if (xx >= 32) {
        song.tempo = xx;
        song.timerUnitsPerTick = TimerUnitsForTempo(xx);
        song.samplesPerTick = SamplesForTempo(rc.context.mixRate, xx);
    } else {
        song.speed = xx;
    }
}

// One step is 4 period units: E12 lowers the period by 8 at once, for channel and voice alike.
void FinePortaUp(RowChannel& rc, std::uint8_t x) { SetPeriod(rc.channel, rc.voice, rc.channel.period - 4 * x); }
void FinePortaDown(RowChannel& rc, std::uint8_t x) { SetPeriod(rc.channel, rc.voice, rc.channel.period + 4 * x); }

// Only three waveforms exist; the two low bits choose, and 3 means the sine.
void VibratoWaveform(RowChannel& rc, std::uint8_t x) {
    constexpr std::array<std::uint8_t, 4> kWaveOf = {0, 1, 2, 0};
    rc.channel.vibratoWaveform = kWaveOf[x & 3];
}

// One loop for the whole song: E60 marks the start, E6x plays the rows
// from there x more times.
void PatternLoop(RowChannel& rc, std::uint8_t x) {
    SongState& song = rc.context.play.song;
    if (x == 0) {
        song.loopStartRow = song.row;
        return;
    }
    // With E60 on row 16 and E62 on row 20, the first pass sets the count to 2 and jumps with 1
    // left, the second jumps with 0 left, and the third goes on. The rows play three times.
    if (!song.loopActive) {
        song.loopCount = x;
        song.loopActive = true;
    }
    // A zero count in an active loop means its repeats are used up. The start row returns to 0, so
    // a later E6x without its own E60 repeats from the top of the pattern.
    if (song.loopCount == 0) {
        song.loopActive = false;
        song.loopStartRow = 0;
        return;
    }
    song.loopCount -= 1;
    song.pendingRow = static_cast<std::uint8_t>(song.loopStartRow);
    song.jumpPending = 1;
}

void SetPanNibble(RowChannel& rc, std::uint8_t x) { SetPan(rc, x); }
void FineVolumeUp(RowChannel& rc, std::uint8_t x) { SetVolume(rc.channel, rc.voice, rc.channel.volume + x); }
// The difference may be negative: EB5 at volume 3 passes -2, which SetVolume raises to 0.
void FineVolumeDown(RowChannel& rc, std::uint8_t x) { SetVolume(rc.channel, rc.voice, rc.channel.volume - x); }

void NoteDelay(RowChannel& rc, std::uint8_t x) {
    if (x > 0) {
        // Same count as kDelayOneTick, where 2 means tick 1: ED3 stores 4 and acts on tick 3.
        rc.channel.effectDelay = static_cast<std::uint8_t>(x + 1);
    } else {
        rc.channel.effect = kNoEffectRunning;
    }
}

// Counts extra rounds of the row: at speed 6, EE2 holds it for 18 ticks without processing its
// notes or effects again.
void PatternDelay(RowChannel& rc, std::uint8_t x) { rc.context.play.song.patternDelay = x; }

// E9x and ECx act in the tick effects; E5x acted on the note.
constexpr std::array<RowEffect, 16> kExtendedRowEffects = {
    Nothing,      FinePortaUp, FinePortaDown, Nothing,        VibratoWaveform, Nothing,   PatternLoop,  Nothing,
    SetPanNibble, Nothing,     FineVolumeUp,  FineVolumeDown, Nothing,         NoteDelay, PatternDelay, Nothing};

void Extended(RowChannel& rc, std::uint8_t xx) { kExtendedRowEffects[High(xx)](rc, Low(xx)); }

// The position in the table is the effect number, so entries must not be reordered.
constexpr std::array<RowEffect, 16> kRowEffects = {
    Arpeggio,           PortaUp,      PortaDown,      TonePorta,    Vibrato,     TonePortaVolumeSlide,
    VibratoVolumeSlide, Nothing,      SetPanPosition, SampleOffset, VolumeSlide, PositionJump,
    SetVolumeEffect,    PatternBreak, Extended,       SpeedOrTempo};

}  // namespace

void ProcessRowEffects(ReplayContext& context) {
    const std::uint8_t* pattern = CurrentPattern(context);
    SongState& song = context.play.song;
    // Without a jump the pending position must equal the present one, because the sequencer takes
    // it over on every tick.
    song.pendingOrder = song.orderPos;
    song.pendingRow = song.row;
    song.jumpPending = 0;
    song.patternDelay = 0;

    const unsigned channels = PlayChannels(context.song);
    for (unsigned n = 0; n < channels; ++n) {
        ChannelState& channel = context.play.channels[n];
        // ProcessChannelNote has already applied this cell's 9xx or Cxx; running it again would
        // undo the limit on the start offset.
        if (channel.earlyDone == 1) {
            channel.earlyDone = 0;
            continue;
        }
        const player::PatternCell cell = RowCell(context, pattern, n);
        channel.retrigCount = 0;
        channel.effectDelay = 0;
        // Stored before the handler runs, since handlers may replace both. An empty cell's 0xFF
        // equals kNoEffectRunning, which ends the previous row's effect.
        channel.effect = cell.effect;
        channel.parameter = cell.parameter;
        if (cell.effect >= kRowEffects.size()) {
            continue;
        }
        RowChannel rc{context, channel, context.play.voices[n]};
        kRowEffects[cell.effect](rc, cell.parameter);
    }
}

}  // namespace replay
