/*
 * Turns the notes and samples of the current row into channel and voice state. Each cell that has
 * either starts from the channel's present values; sample, note, default volume and early effects
 * then override them in that order, and the result goes to both channel and voice. It must run
 * before ProcessRowEffects, which reads the earlyDone and portaTarget set here.
 */
#include "replay/notes.h"

#include <algorithm>

#include "replay/tables.h"

namespace replay {
namespace {

constexpr std::uint8_t kEffectTonePorta = 0x03;
constexpr std::uint8_t kEffectTonePortaSlide = 0x05;
constexpr std::uint8_t kEffectSampleOffset = 0x09;
constexpr std::uint8_t kEffectSetVolume = 0x0C;
constexpr std::uint8_t kEffectExtended = 0x0E;
constexpr std::uint8_t kFormatMod = 1;

enum class Trigger : std::uint8_t { Start, NoStart, DelayedStart };

// The outcome of one channel's cell, built up step by step.
struct NoteDecision {
    Trigger trigger = Trigger::Start;
    std::uint16_t volume = 0;
    std::uint16_t period = 0;
    std::uint8_t note = 0;
    std::uint8_t sample = 0;
    std::uint32_t offset = 0;
};

bool IsExtended(const player::PatternCell& cell, std::uint8_t sub) {
    return cell.effect == kEffectExtended && (cell.parameter >> 4) == sub;
}

std::uint32_t NoteRate(const ReplayContext& context, const player::PatternCell& cell, std::uint8_t sample) {
    // E5x replaces the sample's own rate for this note: E58 takes entry 8, 7895 Hz.
    if (IsExtended(cell, 0x5)) {
        return static_cast<std::uint32_t>(player::kFineTuneRate[cell.parameter & 0x0F]);
    }
    return SampleRate(context.song, sample);
}

// The few cell effects that change the start decision or where the sample
// starts; the row effects leave a channel alone when one of them was used.
void ApplyEarlyEffects(const player::PatternCell& cell, NoteDecision& decision, ChannelState& channel,
                       VoiceState& voice) {
    if (cell.effect == kEffectSampleOffset) {
        // The voice gets the raw offset here; if the sample starts, ProcessChannelNote overwrites
        // it with one limited to the sample's length. 920 gives 8192, cut to 5000 on a sample of
        // length 5000.
        decision.offset = cell.parameter * 256U;
        channel.earlyDone = 1;
        channel.effect = kEffectSampleOffset;
        channel.parameter = cell.parameter;
        voice.offset = static_cast<std::uint16_t>(cell.parameter * 256U);
        voice.flags |= VoiceFlagPosition;
    } else if (cell.effect == kEffectSetVolume) {
        const auto value = static_cast<std::uint8_t>(std::min<unsigned>(cell.parameter, kMaxVolume));
        decision.volume = value;
        channel.effect = kEffectSetVolume;
        channel.parameter = value;
        channel.earlyDone = 1;
    } else if (cell.effect == kEffectExtended && cell.parameter == 0xC0) {
        decision.trigger = Trigger::NoStart;
        voice.flags |= VoiceFlagStop;
    } else if (IsExtended(cell, 0xD)) {
        decision.trigger = (cell.parameter & 0x0F) > 0 ? Trigger::DelayedStart : Trigger::Start;
    }
}

void ProcessChannelNote(ReplayContext& context, const player::PatternCell& cell, ChannelState& channel,
                        VoiceState& voice) {
    const player::Song& song = context.song;
    NoteDecision decision;
    decision.volume = channel.volume;
    decision.period = channel.period;
    decision.note = static_cast<std::uint8_t>(channel.note);

    decision.sample = channel.sample;
    if (SampleUsable(song, cell.sample)) {
        decision.sample = cell.sample;
        // Without a note, repeating the channel's sample number leaves the sample running and
        // brings back its default volume.
        if (cell.sample == channel.sample) {
            decision.trigger = Trigger::NoStart;
        }
    }
    const std::uint32_t rate = NoteRate(context, cell, decision.sample);

    const bool hasNote = cell.note != player::kNoNote;
    if (cell.effect == kEffectTonePorta || cell.effect == kEffectTonePortaSlide) {
        decision.trigger = Trigger::NoStart;
        if (hasNote) {
            decision.note = cell.note;
            // The note is only a goal for the slide; decision.period keeps the channel's old
            // period.
            channel.portaTarget = PeriodOf(cell.note, rate);
        }
    } else if (hasNote) {
        decision.note = cell.note;
        decision.period = PeriodOf(cell.note, rate);
        channel.period = decision.period;
        channel.portaTarget = decision.period;
        decision.trigger = Trigger::Start;
    }

    const player::SampleInfo& info = song.samples[decision.sample];
    if (cell.sample > 0) {
        // A default volume above the scale would index past the back ends' volume tables.
        decision.volume = std::min<std::uint16_t>(info.volume, kMaxVolume);
        // channel.sample still holds the old number here. A changed sample starts even under a
        // tone portamento, so this test has to follow the one that chose NoStart.
        if (cell.sample != channel.sample) {
            decision.trigger = Trigger::Start;
        }
    }
    if (song.header.formatKind == kFormatMod && info.length > 2) {
        decision.offset = 2;
    }

    // The early effects come after the default volume and offset so that they win: with a default
    // of 64, C20 ends at 32, and 900 starts at 0 instead of 2.
    channel.earlyDone = 0;
    ApplyEarlyEffects(cell, decision, channel, voice);

    channel.volume = decision.volume;
    channel.note = decision.note;
    channel.baseNote = decision.note;
    channel.sample = decision.sample;
    decision.offset = std::min(decision.offset, info.length);

    voice.sample = decision.sample;
    voice.period = decision.period;
    voice.volume = decision.volume;
    if (decision.trigger == Trigger::Start) {
        voice.flags |= VoiceFlagStart;
        voice.offset = static_cast<std::uint16_t>(decision.offset);
    } else {
        voice.flags |= VoiceFlagVolume;
    }
}

}  // namespace

std::uint16_t PeriodOf(std::uint8_t note, std::uint32_t rate) {
    const unsigned octave = note >> 4;
    // For note 0x40 at 8363 Hz the factor 16 and the rate cancel, leaving table entry 0; one
    // octave up halves it. The quotient is capped before the cast so a large one cannot wrap.
    const std::uint64_t numerator = 8363ULL * 16U * NotePeriodTable[note & 0x0F];
    const std::uint64_t denominator = (std::uint64_t{1} << octave) * std::max<std::uint32_t>(rate, 1);
    return ClampPeriod(static_cast<std::int32_t>(std::min<std::uint64_t>(numerator / denominator, kMaxPeriod)));
}

void ProcessRowNotes(ReplayContext& context) {
    const std::uint8_t* pattern = CurrentPattern(context);
    const unsigned channels = PlayChannels(context.song);
    for (unsigned n = 0; n < channels; ++n) {
        ChannelState& channel = context.play.channels[n];
        VoiceState& voice = context.play.voices[n];
        // Done even for an empty cell, so a period left on the voice alone does not outlast the
        // row.
        voice.period = channel.period;
        const player::PatternCell cell = RowCell(context, pattern, n);
        // An effect standing alone is left to ProcessRowEffects, which has its own handlers for
        // 9xx and Cxx.
        if (cell.note == player::kNoNote && cell.sample == 0) {
            continue;
        }
        ProcessChannelNote(context, cell, channel, voice);
    }
}

}  // namespace replay
