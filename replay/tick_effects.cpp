#include "replay/tick_effects.h"

#include <array>

#include "replay/tables.h"

namespace replay {
namespace {

struct TickChannel {
    const player::Song& song;
    ChannelState& channel;
    VoiceState& voice;
};

using TickEffect = void (*)(TickChannel&);

void Nothing(TickChannel&) {}

// Base note, +x, +y semitones in turn; the offset lasts until the next row.
void Arpeggio(TickChannel& tc) {
    ChannelState& ch = tc.channel;
    constexpr int kSteps = 3;
    const std::uint8_t offsets[kSteps] = {0, ch.arpX, ch.arpY};
    unsigned semitone = (ch.baseNote & 0x0F) + offsets[ch.arpTick % kSteps];
    unsigned octave = (ch.baseNote >> 4) & 0x0F;
    while (semitone > 11) {
        semitone -= 12;
        octave += 1;
    }
    const std::uint32_t base = (std::uint32_t{NotePeriodTable[semitone]} * 16U) >> octave;
    tc.voice.period = base * 8363U / SampleRate(tc.song, ch.sample);
    ch.arpTick = static_cast<std::uint8_t>(ch.arpTick + 1);
}

void PortaUp(TickChannel& tc) { SetPeriod(tc.channel, tc.voice, tc.channel.period - 4 * tc.channel.parameter); }
void PortaDown(TickChannel& tc) { SetPeriod(tc.channel, tc.voice, tc.channel.period + 4 * tc.channel.parameter); }

// Moves towards the target and stops on it.
void TonePorta(TickChannel& tc) {
    const std::int32_t period = tc.channel.period;
    const std::int32_t target = tc.channel.portaTarget;
    const std::int32_t step = 4 * tc.channel.portaSpeed;
    const std::int32_t next = period < target ? std::min(period + step, target) : std::max(period - step, target);
    SetPeriod(tc.channel, tc.voice, next);
}

// The offset goes on the voice only, so the next row removes it again.
void Vibrato(TickChannel& tc) {
    ChannelState& ch = tc.channel;
    const int depth = ch.vibratoParam & 0x0F;
    const int speed = ch.vibratoParam >> 4;
    const std::uint8_t waveform = ch.vibratoWaveform < VibratoWaveTable.size() ? ch.vibratoWaveform : kWaveformSine;
    const int value = VibratoWaveTable[waveform][ch.vibratoPos % kVibratoSteps];
    const int offset = depth * value / 16;
    tc.voice.period = ClampPeriod(ch.period + offset);
    ch.vibratoPos = static_cast<std::uint8_t>((ch.vibratoPos + speed) % kVibratoSteps);
}

void TonePortaVolumeSlide(TickChannel& tc) {
    const std::uint8_t parameter = tc.channel.parameter;
    if ((parameter & 0x0F) > 0) {
        SetVolume(tc.channel, tc.voice, tc.channel.volume - (parameter & 0x0F));
    } else {
        SetVolume(tc.channel, tc.voice, tc.channel.volume + (parameter >> 4));
    }
    TonePorta(tc);
}

void VolumeSlide(TickChannel& tc) { SetVolume(tc.channel, tc.voice, tc.channel.volume + tc.channel.volumeSlide); }

void VibratoVolumeSlide(TickChannel& tc) {
    Vibrato(tc);
    VolumeSlide(tc);
}

// E9x: the sample starts again at its first byte every x ticks of the row,
// counting the row's first tick; on that tick a note that already started
// is not started twice. retrigCount counts 0..x-1 and fires at 0.
void Retrigger(TickChannel& tc) {
    ChannelState& ch = tc.channel;
    const std::uint8_t interval = ch.parameter & 0x0F;
    if (interval == 0) {
        return;
    }
    if (ch.retrigCount == 0 && (tc.voice.flags & VoiceFlagStart) == 0) {
        tc.voice.offset = 0;
        tc.voice.flags |= VoiceFlagStart;
    }
    ch.retrigCount = static_cast<std::uint8_t>(ch.retrigCount + 1 >= interval ? 0 : ch.retrigCount + 1);
}

// Counts the low nibble down once per tick and cuts when it is used up.
void NoteCut(TickChannel& tc) {
    ChannelState& ch = tc.channel;
    const std::uint8_t ticksLeft = ch.parameter & 0x0F;
    if (ticksLeft == 0) {
        tc.voice.flags |= VoiceFlagStop;
        ch.effect = kNoEffectRunning;
        return;
    }
    ch.parameter = static_cast<std::uint8_t>((ch.parameter & 0xF0) | (ticksLeft - 1));
}

// Reached on tick x of the row; the delayed note starts at its first byte.
void NoteDelay(TickChannel& tc) {
    ChannelState& ch = tc.channel;
    constexpr std::uint8_t kRestLongerThanARow = 255;
    ch.effectDelay = kRestLongerThanARow;
    tc.voice.sample = ch.sample;
    tc.voice.period = ch.period;
    tc.voice.offset = 0;
    tc.voice.volume = ch.volume;
    tc.voice.flags |= VoiceFlagStart;
}

constexpr std::array<TickEffect, 16> kExtendedTickEffects = {Nothing, Nothing,   Nothing, Nothing,   Nothing, Nothing,
                                                             Nothing, Nothing,   Nothing, Retrigger, Nothing, Nothing,
                                                             NoteCut, NoteDelay, Nothing, Nothing};

void Extended(TickChannel& tc) { kExtendedTickEffects[tc.channel.parameter >> 4](tc); }

constexpr std::array<TickEffect, 16> kTickEffects = {Arpeggio,
                                                     PortaUp,
                                                     PortaDown,
                                                     TonePorta,
                                                     Vibrato,
                                                     TonePortaVolumeSlide,
                                                     VibratoVolumeSlide,
                                                     Nothing,
                                                     Nothing,
                                                     Nothing,
                                                     VolumeSlide,
                                                     Nothing,
                                                     Nothing,
                                                     Nothing,
                                                     Extended,
                                                     Nothing};

}  // namespace

void ProcessTickEffects(ReplayContext& context) {
    const unsigned channels = PlayChannels(context.song);
    for (unsigned n = 0; n < channels; ++n) {
        ChannelState& channel = context.play.channels[n];
        if (channel.effect >= kTickEffects.size()) {
            continue;
        }
        if (channel.effectDelay > 0) {
            channel.effectDelay -= 1;
            if (channel.effectDelay > 0) {
                continue;
            }
        }
        TickChannel tc{context.song, channel, context.play.voices[n]};
        kTickEffects[channel.effect](tc);
    }
}

}  // namespace replay
