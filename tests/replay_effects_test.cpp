// Row and tick effects, driven tick by tick: every effect on tick 0 and
// the ticks after it, and effect memory across rows.
#include <gtest/gtest.h>

#include "replay/tick_effects.h"
#include "replay_fixture.h"

namespace {

using replay::VoiceFlagPan;
using replay::VoiceFlagPosition;
using replay::VoiceFlagStart;
using replay::VoiceFlagStop;
using replay::VoiceFlagVolume;
using replay_fixture::Cell;
using replay_fixture::FixtureSong;

enum class Probe { VoicePeriod, ChannelPeriod, VoiceVolume, VoicePan, VoiceFlags, VoiceOffset };

int Read(Probe probe, const replay::VoiceState& voice, const replay::ChannelState& channel) {
    switch (probe) {
        case Probe::VoicePeriod:
            return static_cast<int>(voice.period);
        case Probe::ChannelPeriod:
            return channel.period;
        case Probe::VoiceVolume:
            return voice.volume;
        case Probe::VoicePan:
            return voice.pan;
        case Probe::VoiceFlags:
            return voice.flags;
        case Probe::VoiceOffset:
            return voice.offset;
    }
    return -1;
}

struct EffectCase {
    const char* name;
    std::vector<Cell> before;  // rows before the one under test, channel 0
    Cell cell;                 // the row under test, channel 0
    Probe probe;
    std::vector<int> ticks;  // the probed value on ticks 0..5 of that row
};

void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }

class ReplayEffect : public testing::TestWithParam<EffectCase> {};

TEST_P(ReplayEffect, TickByTick) {
    const EffectCase& c = GetParam();
    FixtureSong f;
    f.Put(0, {.row = 0, .channel = 0, .note = 0x40, .sample = 1});
    for (const Cell& cell : c.before) {
        f.Put(0, cell);
    }
    f.Put(0, c.cell);
    f.Start();
    f.Ticks(6 * c.cell.row);
    std::vector<int> seen;
    for (std::size_t tick = 0; tick < c.ticks.size(); ++tick) {
        const auto voices = f.Tick();
        seen.push_back(Read(c.probe, voices[0], f.play.channels[0]));
    }
    EXPECT_EQ(seen, c.ticks);
}

constexpr std::uint8_t kNo = player::kNoNote;
constexpr std::uint8_t kE = 0x0E;
constexpr int S = VoiceFlagStart;
constexpr int X = VoiceFlagStop;
constexpr int J = VoiceFlagPosition;
constexpr int P = VoiceFlagPan;
constexpr int V = VoiceFlagVolume;

Cell At(int row, std::uint8_t effect, std::uint8_t parameter, std::uint8_t note = kNo, std::uint8_t sample = 0) {
    return Cell{.row = static_cast<std::uint8_t>(row),
                .channel = 0,
                .note = note,
                .sample = sample,
                .effect = effect,
                .parameter = parameter};
}

const EffectCase kArpeggio[] = {
    {"Arpeggio037", {}, At(1, 0x0, 0x37), Probe::VoicePeriod, {1712, 1440, 1140, 1712, 1440, 1140}},
    {"ArpeggioCarriesIntoNextOctave",
     {At(0, 0xFF, 0, 0x4B, 1)},
     At(1, 0x0, 0x1C),
     Probe::VoicePeriod,
     {907, 856, 453, 907, 856, 453}},
    {"ArpeggioLeavesChannelPeriod", {}, At(1, 0x0, 0x37), Probe::ChannelPeriod, {1712, 1712, 1712, 1712, 1712, 1712}},
    // Works from the sample's own rate: the finetune effect of the note's row is gone.
    {"ArpeggioIgnoresFinetuneOfNoteRow",
     {At(0, kE, 0x58, 0x40, 1)},
     At(1, 0x0, 0x30),
     Probe::VoicePeriod,
     {1712, 1440, 1712, 1712, 1440, 1712}},
};

const EffectCase kPortamento[] = {
    {"PortaUpFromTickOne", {}, At(1, 0x1, 0x02), Probe::ChannelPeriod, {1712, 1704, 1696, 1688, 1680, 1672}},
    {"PortaUpZeroRepeatsLastSpeed",
     {At(1, 0x1, 0x05)},
     At(2, 0x1, 0x00),
     Probe::VoicePeriod,
     {1612, 1592, 1572, 1552, 1532, 1512}},
    {"PortaDownZeroHasItsOwnMemory",
     {At(1, 0x1, 0x05)},
     At(2, 0x2, 0x00),
     Probe::VoicePeriod,
     {1612, 1612, 1612, 1612, 1612, 1612}},
    {"PortaDownFromTickOne", {}, At(1, 0x2, 0x03), Probe::VoicePeriod, {1712, 1724, 1736, 1748, 1760, 1772}},
    {"TonePortaStopsOnTarget", {}, At(1, 0x3, 0x10, 0x3B), Probe::ChannelPeriod, {1712, 1776, 1814, 1814, 1814, 1814}},
    {"TonePortaDownwards",
     {At(0, 0xFF, 0, 0x3B, 1)},
     At(1, 0x3, 0x10, 0x40),
     Probe::VoicePeriod,
     {1814, 1750, 1712, 1712, 1712, 1712}},
    {"TonePortaZeroRepeatsSpeed",
     {At(1, 0x3, 0x01, 0x30)},
     At(2, 0x3, 0x00),
     Probe::ChannelPeriod,
     {1732, 1736, 1740, 1744, 1748, 1752}},
    {"TonePortaOnTargetDoesNothing", {}, At(1, 0x3, 0x10), Probe::ChannelPeriod, {1712, 1712, 1712, 1712, 1712, 1712}},
    {"UnusedExtendedEffectsLeavePeriod",
     {At(1, kE, 0x3F)},
     At(2, kE, 0x7F),
     Probe::ChannelPeriod,
     {1712, 1712, 1712, 1712, 1712, 1712}},
    {"FinePortaUpOnce", {}, At(1, kE, 0x13), Probe::VoicePeriod, {1700, 1700, 1700, 1700, 1700, 1700}},
    {"FinePortaDownOnce", {}, At(1, kE, 0x23), Probe::ChannelPeriod, {1724, 1724, 1724, 1724, 1724, 1724}},
};

const EffectCase kVibrato[] = {
    {"VibratoSine41F", {}, At(1, 0x4, 0x1F), Probe::VoicePeriod, {1712, 1717, 1723, 1729, 1734, 1740}},
    {"VibratoFullDepth4FF", {}, At(1, 0x4, 0xFF), Probe::VoicePeriod, {1712, 1772, 1723, 1655, 1690, 1764}},
    {"VibratoKeepsDepthOf4x0",
     {At(1, 0x4, 0x1F)},
     At(2, 0x4, 0x20),
     Probe::VoicePeriod,
     {1745, 1754, 1761, 1767, 1771, 1772}},
    {"VibratoKeepsSpeedOf40y",
     {At(1, 0x4, 0x1F)},
     At(2, 0x4, 0x08),
     Probe::VoicePeriod,
     {1730, 1732, 1734, 1736, 1738, 1740}},
    {"VibratoOnlyOnVoice", {}, At(1, 0x4, 0x1F), Probe::ChannelPeriod, {1712, 1712, 1712, 1712, 1712, 1712}},
    {"VibratoRamp",
     {At(0, kE, 0x41, 0x40, 1)},
     At(1, 0x4, 0x1F),
     Probe::VoicePeriod,
     {1653, 1655, 1657, 1659, 1661, 1663}},
    {"VibratoSquare",
     {At(0, kE, 0x42, 0x40, 1)},
     At(1, 0x4, 0x8F),
     Probe::VoicePeriod,
     {1652, 1652, 1652, 1652, 1772, 1772}},
    {"VibratoWaveform3IsSine",
     {At(0, kE, 0x43, 0x40, 1)},
     At(1, 0x4, 0x1F),
     Probe::VoicePeriod,
     {1712, 1717, 1723, 1729, 1734, 1740}},
    {"VibratoWaveformHighBitIgnored",
     {At(0, kE, 0x46, 0x40, 1)},
     At(1, 0x4, 0x8F),
     Probe::VoicePeriod,
     {1652, 1652, 1652, 1652, 1772, 1772}},
};

const EffectCase kVolume[] = {
    {"VolumeSlideFromTickOne", {}, At(1, 0xA, 0x04), Probe::VoiceVolume, {64, 60, 56, 52, 48, 44}},
    {"VolumeSlideZeroRepeats", {At(1, 0xA, 0x04)}, At(2, 0xA, 0x00), Probe::VoiceVolume, {44, 40, 36, 32, 28, 24}},
    {"VolumeSlideUpStopsAt64",
     {At(0, 0xC, 50, 0x40, 1)},
     At(1, 0xA, 0x50),
     Probe::VoiceVolume,
     {50, 55, 60, 64, 64, 64}},
    {"VolumeSlideBothNibblesGoesDown", {}, At(1, 0xA, 0x32), Probe::VoiceVolume, {64, 62, 60, 58, 56, 54}},
    {"VolumeSlideDownStopsAt0", {At(0, 0xC, 5, 0x40, 1)}, At(1, 0xA, 0x02), Probe::VoiceVolume, {5, 3, 1, 0, 0, 0}},
    {"VibratoSlideZeroRepeatsFromTickZero",
     {At(1, 0xA, 0x04)},
     At(2, 0x6, 0x00),
     Probe::VoiceVolume,
     {40, 36, 32, 28, 24, 20}},
    {"VibratoSlideVibratesToo",
     {At(1, 0x4, 0x1F)},
     At(2, 0x6, 0x01),
     Probe::VoicePeriod,
     {1745, 1750, 1754, 1757, 1761, 1764}},
    {"TonePortaSlideDownByLowNibbleOnly",
     {At(1, 0x3, 0x01, 0x30)},
     At(2, 0x5, 0x23),
     Probe::VoiceVolume,
     {61, 58, 55, 52, 49, 46}},
    {"TonePortaSlideMovesFromTickZero",
     {At(1, 0x3, 0x01, 0x30)},
     At(2, 0x5, 0x23),
     Probe::ChannelPeriod,
     {1736, 1740, 1744, 1748, 1752, 1756}},
    {"TonePortaSlideZeroSharesSlideMemory",
     {At(1, 0xA, 0x04)},
     At(2, 0x5, 0x00),
     Probe::VoiceVolume,
     {40, 36, 32, 28, 24, 20}},
    {"TonePortaSlideUp", {At(0, 0xC, 32, 0x40, 1)}, At(1, 0x5, 0x40), Probe::VoiceVolume, {36, 40, 44, 48, 52, 56}},
    {"SetVolumeWithoutNote", {}, At(1, 0xC, 0x20), Probe::VoiceVolume, {32, 32, 32, 32, 32, 32}},
    {"SetVolumeFlagsOnce", {}, At(1, 0xC, 0x20), Probe::VoiceFlags, {V, 0, 0, 0, 0, 0}},
    {"FineVolumeUpStopsAt64", {At(0, 0xC, 62, 0x40, 1)}, At(1, kE, 0xA5), Probe::VoiceVolume, {64, 64, 64, 64, 64, 64}},
    {"FineVolumeDownStopsAt0", {At(0, 0xC, 3, 0x40, 1)}, At(1, kE, 0xB5), Probe::VoiceVolume, {0, 0, 0, 0, 0, 0}},
    {"TremoloDoesNothing", {}, At(1, 0x7, 0x4F), Probe::VoiceVolume, {64, 64, 64, 64, 64, 64}},
};

const EffectCase kPanAndPosition[] = {
    {"Pan80FullRight", {}, At(1, 0x8, 0x80), Probe::VoicePan, {15, 15, 15, 15, 15, 15}},
    {"Pan40", {}, At(1, 0x8, 0x40), Probe::VoicePan, {8, 8, 8, 8, 8, 8}},
    {"PanA4Centre", {}, At(1, 0x8, 0xA4), Probe::VoicePan, {7, 7, 7, 7, 7, 7}},
    {"PanUndefinedValueKeepsPan", {}, At(1, 0x8, 0xC0), Probe::VoicePan, {3, 3, 3, 3, 3, 3}},
    {"PanFlagsOnce", {}, At(1, 0x8, 0x00), Probe::VoiceFlags, {P, 0, 0, 0, 0, 0}},
    {"PanNibble", {}, At(1, kE, 0x8C), Probe::VoicePan, {12, 12, 12, 12, 12, 12}},
    {"OffsetWithoutNoteMovesSample", {}, At(1, 0x9, 0x10), Probe::VoiceFlags, {J, 0, 0, 0, 0, 0}},
    {"OffsetWithoutNoteIsNotLimited", {}, At(1, 0x9, 0x10), Probe::VoiceOffset, {4096, 4096, 4096, 4096, 4096, 4096}},
};

const EffectCase kTiming[] = {
    {"NoteCutOnTick3", {}, At(1, kE, 0xC3), Probe::VoiceFlags, {0, 0, 0, X, 0, 0}},
    {"NoteCutPastRowNeverCuts", {}, At(1, kE, 0xC9), Probe::VoiceFlags, {0, 0, 0, 0, 0, 0}},
    {"NoteCutAtOnceWithoutNote", {}, At(1, kE, 0xC0), Probe::VoiceFlags, {X, 0, 0, 0, 0, 0}},
    {"NoteDelayStartsOnTick2", {}, At(1, kE, 0xD2, 0x30, 2), Probe::VoiceFlags, {V, 0, S, 0, 0, 0}},
    {"NoteDelayedStartsAtByteZero", {}, At(1, kE, 0xD2, 0x30, 2), Probe::VoiceOffset, {2, 2, 0, 0, 0, 0}},
    {"NoteDelayPastRowNeverStarts", {}, At(1, kE, 0xD9, 0x30, 2), Probe::VoiceFlags, {V, 0, 0, 0, 0, 0}},
    {"RetriggerEvery3Ticks", {}, At(1, kE, 0x93), Probe::VoiceFlags, {S, 0, 0, S, 0, 0}},
    {"RetriggerEvery2TicksWithNote", {}, At(1, kE, 0x92, 0x40, 1), Probe::VoiceFlags, {S, 0, S, 0, S, 0}},
    {"RetriggerStartsAtByteZero", {}, At(1, kE, 0x92, 0x40, 1), Probe::VoiceOffset, {2, 2, 0, 0, 0, 0}},
    {"RetriggerZeroDoesNothing", {}, At(1, kE, 0x90), Probe::VoiceFlags, {0, 0, 0, 0, 0, 0}},
    {"RetriggerEveryTick", {}, At(1, kE, 0x91), Probe::VoiceFlags, {S, S, S, S, S, S}},
};

const auto kName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Arpeggio, ReplayEffect, testing::ValuesIn(kArpeggio), kName);
INSTANTIATE_TEST_SUITE_P(Portamento, ReplayEffect, testing::ValuesIn(kPortamento), kName);
INSTANTIATE_TEST_SUITE_P(Vibrato, ReplayEffect, testing::ValuesIn(kVibrato), kName);
INSTANTIATE_TEST_SUITE_P(Volume, ReplayEffect, testing::ValuesIn(kVolume), kName);
INSTANTIATE_TEST_SUITE_P(PanAndPosition, ReplayEffect, testing::ValuesIn(kPanAndPosition), kName);
INSTANTIATE_TEST_SUITE_P(Timing, ReplayEffect, testing::ValuesIn(kTiming), kName);

TEST(ReplayEffects, PeriodLimitsHoldUnderSlidesAndVibrato) {
    FixtureSong f;
    // A rate that puts C-6 at period 35.
    f.song.samples[1].c2Rate = 100000;
    f.Put(0, {At(0, 0x1, 0x05, 0x60, 1), At(1, 0x4, 0x0F), At(2, 0x4, 0x0F)});
    f.Start();
    std::vector<std::uint32_t> periods;
    for (int i = 0; i < 6; ++i) {
        periods.push_back(f.Tick()[0].period);
    }
    EXPECT_EQ(periods, (std::vector<std::uint32_t>{35, 15, 5, 5, 5, 5}));
    // Sine vibrato of depth 15 on period 5 never takes the voice below 5.
    f.play.channels[0].vibratoPos = 40;
    for (int i = 0; i < 12; ++i) {
        EXPECT_GE(f.Tick()[0].period, 5U);
    }
    f.play.channels[0].period = 30;
    f.play.channels[0].vibratoPos = 48;  // the sine's trough, -64
    f.play.channels[0].effect = 4;
    f.play.channels[0].effectDelay = 0;
    f.play.channels[0].vibratoParam = 0x0F;
    auto context = f.Context();
    replay::ProcessTickEffects(context);
    EXPECT_EQ(f.play.voices[0].period, 5U);
}

TEST(ReplayEffects, SpeedAndTempo) {
    struct Case {
        std::uint8_t parameter;
        std::int16_t speed, tempo;
        std::uint16_t timerUnits, samples;
    };
    const Case cases[] = {
        {0x20, 6, 32, 781, 1736},  {0xFF, 6, 255, 98, 217},  {0x7D, 6, 125, 200, 444},
        {0x1F, 31, 125, 200, 444}, {0x01, 1, 125, 200, 444},
    };
    for (const Case& c : cases) {
        FixtureSong f;
        f.Put(0, {.row = 0, .channel = 2, .effect = 0xF, .parameter = c.parameter});
        f.Start();
        f.play.song.timerUnitsPerTick = 200;
        f.play.song.samplesPerTick = 444;
        f.Tick();
        EXPECT_EQ(f.play.song.speed, c.speed) << int{c.parameter};
        EXPECT_EQ(f.play.song.tempo, c.tempo) << int{c.parameter};
        EXPECT_EQ(f.play.song.timerUnitsPerTick, c.timerUnits) << int{c.parameter};
        EXPECT_EQ(f.play.song.samplesPerTick, c.samples) << int{c.parameter};
    }
}

TEST(ReplayEffects, RetriggerKeepsCountingThroughPatternDelay) {
    FixtureSong f;
    f.Put(0, {At(1, kE, 0x94), {.row = 1, .channel = 1, .effect = kE, .parameter = 0xE1}});
    f.Start();
    f.Ticks(6);
    std::vector<int> starts;
    for (int tick = 0; tick < 12; ++tick) {
        if (f.Tick()[0].flags & VoiceFlagStart) {
            starts.push_back(tick);
        }
    }
    EXPECT_EQ(starts, (std::vector<int>{0, 4, 8}));
}

}  // namespace
