// Row note processing: periods, the start decision, sample changes and
// the effects that act on the note itself (9xx, Cxx, E5x, EC0, EDx).
#include <gtest/gtest.h>

#include "replay/notes.h"
#include "replay_fixture.h"

namespace {

using replay::VoiceFlagPosition;
using replay::VoiceFlagStart;
using replay::VoiceFlagStop;
using replay::VoiceFlagVolume;
using replay_fixture::Cell;
using replay_fixture::FixtureSong;

TEST(ReplayNotes, PeriodOfNoteAndRate) {
    struct Case {
        std::uint8_t note;
        std::uint32_t rate;
        std::uint16_t period;
    };
    const Case cases[] = {
        {0x40, 8363, 1712},  {0x30, 8363, 3424}, {0x20, 8363, 6848}, {0x6B, 8363, 226},  // 907 << 4 >> 6
        {0x4B, 8363, 907},   {0x41, 8363, 1616}, {0x40, 8413, 1701}, {0x40, 7895, 1813},
        {0x4C, 8363, 1712},                    // semitones 12..15 read as C
        {0x00, 1000, 32000}, {0xFB, 8363, 5},  // limited to the period range
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replay::PeriodOf(c.note, c.rate), c.period) << std::hex << int{c.note} << " " << std::dec << c.rate;
    }
}

struct NoteCase {
    const char* name;
    std::vector<Cell> before;  // row 0
    Cell cell;                 // row 1, channel 0
    std::uint8_t flags;
    std::uint8_t sample;
    std::uint32_t period;
    std::uint16_t volume;
    std::uint16_t offset;
    std::uint16_t channelPeriod;
    std::uint16_t portaTarget;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class ReplayRowNote : public testing::TestWithParam<NoteCase> {};

TEST_P(ReplayRowNote, VoiceAndChannelAfterTickZero) {
    const NoteCase& c = GetParam();
    FixtureSong f;
    for (const Cell& cell : c.before) {
        f.Put(0, cell);
    }
    f.Put(0, c.cell);
    f.Start();
    f.Ticks(6);
    const replay::VoiceState voice = f.Tick()[0];
    EXPECT_EQ(voice.flags, c.flags);
    EXPECT_EQ(voice.sample, c.sample);
    EXPECT_EQ(voice.period, c.period);
    EXPECT_EQ(voice.volume, c.volume);
    EXPECT_EQ(voice.offset, c.offset);
    EXPECT_EQ(f.play.channels[0].period, c.channelPeriod);
    EXPECT_EQ(f.play.channels[0].portaTarget, c.portaTarget);
    EXPECT_EQ(f.play.channels[0].sample, c.sample);
    EXPECT_EQ(f.play.channels[0].volume, c.volume);
}

constexpr std::uint8_t kNo = player::kNoNote;
const std::vector<Cell> kC4OnSample1Volume32 = {
    {.row = 0, .channel = 0, .note = 0x40, .sample = 1, .effect = 0xC, .parameter = 32}};
const std::vector<Cell> kC3OnSample1 = {{.row = 0, .channel = 0, .note = 0x30, .sample = 1}};
const std::vector<Cell> kC4OnSample1 = {{.row = 0, .channel = 0, .note = 0x40, .sample = 1}};

const NoteCase kNoteCases[] = {
    {"NoteStartsAtByteTwo",
     {},
     {.row = 1, .channel = 0, .note = 0x40, .sample = 1},
     VoiceFlagStart,
     1,
     1712,
     64,
     2,
     1712,
     1712},
    {"SameSampleOnlyRestoresDefaultVolume",
     kC4OnSample1Volume32,
     {.row = 1, .channel = 0, .note = kNo, .sample = 1},
     VoiceFlagVolume,
     1,
     1712,
     64,
     2,
     1712,
     1712},
    {"OtherSampleOnlyStartsAtCurrentPeriod",
     kC3OnSample1,
     {.row = 1, .channel = 0, .note = kNo, .sample = 2},
     VoiceFlagStart,
     2,
     3424,
     32,
     2,
     3424,
     3424},
    {"NoteWithTonePortaOnlySetsTarget",
     kC4OnSample1,
     {.row = 1, .channel = 0, .note = 0x30, .effect = 0x3, .parameter = 5},
     VoiceFlagVolume,
     1,
     1712,
     64,
     2,
     1712,
     3424},
    {"TonePortaWithOtherSampleStartsItAtOldPeriod",
     kC4OnSample1,
     {.row = 1, .channel = 0, .note = 0x30, .sample = 2, .effect = 0x3, .parameter = 5},
     VoiceFlagStart,
     2,
     1712,
     32,
     2,
     1712,
     3403},
    {"FinetuneEffectChangesThisNotesRate",
     kC3OnSample1,
     {.row = 1, .channel = 0, .note = 0x40, .effect = 0xE, .parameter = 0x51},
     VoiceFlagStart,
     1,
     1701,
     64,
     2,
     1701,
     1701},
    {"SampleRateOfSampleFinetune",
     {},
     {.row = 1, .channel = 0, .note = 0x40, .sample = 2},
     VoiceFlagStart,
     2,
     1701,
     32,
     2,
     1701,
     1701},
    {"OffsetEffectStartsAtExactByte",
     {},
     {.row = 1, .channel = 0, .note = 0x40, .sample = 1, .effect = 0x9, .parameter = 2},
     VoiceFlagStart | VoiceFlagPosition,
     1,
     1712,
     64,
     512,
     1712,
     1712},
    {"OffsetPastEndStartsAtEnd",
     {},
     {.row = 1, .channel = 0, .note = 0x40, .sample = 1, .effect = 0x9, .parameter = 0x10},
     VoiceFlagStart | VoiceFlagPosition,
     1,
     1712,
     64,
     1000,
     1712,
     1712},
    {"OffsetWithoutStartIsNotLimited",
     kC4OnSample1,
     {.row = 1, .channel = 0, .note = kNo, .sample = 1, .effect = 0x9, .parameter = 0x10},
     VoiceFlagVolume | VoiceFlagPosition,
     1,
     1712,
     64,
     4096,
     1712,
     1712},
    {"NoteCutAtOnceStopsInsteadOfStarting",
     {},
     {.row = 1, .channel = 0, .note = 0x40, .sample = 1, .effect = 0xE, .parameter = 0xC0},
     VoiceFlagVolume | VoiceFlagStop,
     1,
     1712,
     64,
     0,
     1712,
     1712},
    {"SetVolumeWithNoteIsLimited",
     {},
     {.row = 1, .channel = 0, .note = 0x40, .sample = 1, .effect = 0xC, .parameter = 80},
     VoiceFlagStart,
     1,
     1712,
     64,
     2,
     1712,
     1712},
    {"UnusedSampleNumberRestartsCurrentSample",
     kC4OnSample1Volume32,
     {.row = 1, .channel = 0, .note = kNo, .sample = 3},
     VoiceFlagStart,
     1,
     1712,
     64,
     2,
     1712,
     1712},
    {"SampleOfTwoBytesStartsAtZero",
     {},
     {.row = 1, .channel = 0, .note = 0x40, .sample = 4},
     VoiceFlagStart,
     4,
     1712,
     50,
     0,
     1712,
     1712},
    {"NoteDelayZeroStartsSameSample",
     kC4OnSample1,
     {.row = 1, .channel = 0, .note = kNo, .sample = 1, .effect = 0xE, .parameter = 0xD0},
     VoiceFlagStart,
     1,
     1712,
     64,
     2,
     1712,
     1712},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReplayRowNote, testing::ValuesIn(kNoteCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ReplayNotes, SetVolumeWithNoteIsNotSeenAgainByRowEffects) {
    FixtureSong f;
    f.Put(0, {{.row = 0, .channel = 0, .note = 0x40, .sample = 1, .effect = 0xC, .parameter = 20}});
    f.Start();
    f.Tick();
    EXPECT_EQ(f.play.channels[0].effect, 0x0C);
    EXPECT_EQ(f.play.channels[0].parameter, 20);
    EXPECT_EQ(f.play.channels[0].earlyDone, 0);
    EXPECT_EQ(f.play.voices[0].volume, 20);
}

TEST(ReplayNotes, DelayedNoteTakesOverAtOnceAndStartsOnItsTick) {
    FixtureSong f;
    f.Put(0, {{.row = 0, .channel = 0, .note = 0x30, .sample = 2},
              {.row = 1, .channel = 0, .note = 0x40, .sample = 1, .effect = 0xE, .parameter = 0xD3}});
    f.Start();
    f.Ticks(6);
    std::vector<std::uint8_t> flags;
    for (int tick = 0; tick < 6; ++tick) {
        const replay::VoiceState voice = f.Tick()[0];
        flags.push_back(voice.flags);
        EXPECT_EQ(voice.sample, 1) << tick;
        EXPECT_EQ(voice.period, 1712U) << tick;
        EXPECT_EQ(voice.volume, 64) << tick;
        if (tick == 3) {
            EXPECT_EQ(voice.offset, 0);
        }
    }
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{VoiceFlagVolume, 0, 0, VoiceFlagStart, 0, 0}));
}

TEST(ReplayNotes, EmptyCellKeepsPlayingAndDropsVibratoOffset) {
    FixtureSong f;
    f.Put(0, {{.row = 0, .channel = 0, .note = 0x40, .sample = 1, .effect = 0x4, .parameter = 0x1F}});
    f.Start();
    f.Ticks(5);
    ASSERT_NE(f.play.voices[0].period, 1712U);
    f.Tick();
    const replay::VoiceState voice = f.Tick()[0];
    EXPECT_EQ(voice.period, 1712U);
    EXPECT_EQ(voice.flags, 0);
    EXPECT_EQ(voice.sample, 1);
}

}  // namespace
