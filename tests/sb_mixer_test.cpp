/*
 * Checks the software mixer from its tables up to whole output blocks. Voices read sample bytes
 * through the expanded memory page frame and add them to a 16-bit mix buffer centred on 0x8000,
 * which is then turned into the bytes or words of one half of the DMA buffer. A rig sets up the
 * mixer, writes samples and voice states by hand and runs one segment or one block; the results
 * are read from the mix buffer, the DMA buffer and the voice positions, which are 16.16 fixed
 * point. The fast kernels are compared with plain table versions, and whole segments with a small
 * model written out in the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "player_state/player.h"
#include "replay/tempo.h"
#include "sb/mix_kernels.h"
#include "sb/mixer.h"
#include "tests/player_fixture.h"

namespace {

using player_fixture::FixturePc;

// 16726 Hz times period 856 is exactly the period clock: one source byte per
// output sample, so slot i reads byte i.
constexpr std::uint16_t kUnitRate = 16726;
constexpr std::uint32_t kUnitPeriod = 856;

// A player with the mixer set up for `kind`, no song playing, and samples
// written straight into its expanded memory as the loader places them.
struct MixRig {
    // The player is built from fixture.pc, so the fixture must stay declared before it. Setting
    // lastVoice to -1 leaves no voice to mix until voice() raises it.
    explicit MixRig(std::int16_t kind = 2, std::uint16_t rate = kUnitRate) : p(*fixture.pc) {
        p.config.deviceKind = kind;
        p.config.outputMode = 11;
        p.config.mixRate = rate;
        p.outputFrameFactor = kind == 5 ? 4 : 2;
        sb::SetUpMixer(p);
        p.play.song.lastVoice = -1;
    }
    // Gives back what SetUpMixer took in the constructor, before the player and the fixture go
    // away.
    ~MixRig() { sb::ReleaseMixer(p); }

    // Sample `n` from logical page `first` on, with the loop copy or the
    // silence the loader writes after it.
    void placeSample(int n, const std::vector<std::uint8_t>& bytes, std::uint16_t first, bool looped = false,
                     std::uint32_t loopStart = 0, std::uint32_t loopEnd = 0) {
        storage::EmsState& ems = p.ems;
        // Room for the sample and its 128-byte tail, rounded up to 16 KB pages. A sample of 16384
        // bytes needs two pages, since its tail starts a new one.
        const auto pages = static_cast<std::uint16_t>((bytes.size() + 128 + 16383) / 16384);
        const int held = ems.manager.pagesOf(ems.emsHandle);
        // Taking the larger figure means the block grows but does not shrink, so a sample placed
        // at a low page leaves one already stored at a higher page in place.
        storage::EmsReallocate(ems, ems.emsHandle, static_cast<std::uint16_t>(std::max<int>(held, first + pages)));
        ASSERT_EQ(ems.emsStatus, 0);
        // The page frame has room for four pages, so sample and tail together must fit in 64 KB.
        for (std::uint16_t i = 0; i < pages; ++i) {
            storage::EmsMapPage(ems, ems.emsHandle, static_cast<std::uint16_t>(first + i),
                                static_cast<std::uint8_t>(i));
        }
        std::uint8_t* frame = p.pc.machine.memory.at(machine::Linear(ems.emsFrameSegment, 0));
        std::memcpy(frame, bytes.data(), bytes.size());
        for (std::uint32_t j = 0; j < 128; ++j) {
            // The copy runs forward and may read what it has just written. With length 200 and
            // loopStart 100, step j = 100 reads index 200, which j = 0 filled from index 100.
            frame[bytes.size() + j] = looped ? frame[loopStart + j] : 0;
        }
        player::SampleInfo& s = p.song.samples[static_cast<std::size_t>(n)];
        s.used = true;
        s.length = static_cast<std::uint32_t>(bytes.size());
        s.looped = looped;
        s.loopStart = loopStart;
        s.loopEnd = loopEnd;
        s.emsFirstPage = first;
    }

    // Volume runs to 64 and the mixer's level is half of it, so 64 is level 32, 2 is level 1 and 1
    // is silent. The start flag makes the next segment begin at offset. The returned reference
    // lets a test change the state before mixing.
    replay::VoiceState& voice(int v, int sample, std::uint16_t volume, std::uint32_t period = kUnitPeriod,
                              std::uint16_t offset = 0) {
        replay::VoiceState& vs = p.play.voices[static_cast<std::size_t>(v)];
        vs.sample = static_cast<std::uint8_t>(sample);
        vs.volume = volume;
        vs.period = period;
        vs.offset = offset;
        vs.flags = replay::VoiceFlagStart;
        // Raised when needed but not lowered, so voices may be set up in any order.
        p.play.song.lastVoice = static_cast<std::int16_t>(std::max<int>(p.play.song.lastVoice, v));
        return vs;
    }

    void clearMix() { p.sb.mixBuffer.fill(sb::kSilence16); }
    // Offset so that silence reads as 0 and a voice's contribution shows with its sign.
    int slot(int i) const { return static_cast<int>(p.sb.mixBuffer[static_cast<std::size_t>(i)]) - 0x8000; }
    std::uint32_t position(int v) const { return p.sb.voicePosition[static_cast<std::size_t>(v)]; }
    const std::uint8_t* dma() { return p.pc.machine.memory.at(p.sb.dmaBuffer); }

    FixturePc fixture;
    player::Player p;
};

std::vector<std::uint8_t> Ramp(int n, int first = 1) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), static_cast<std::uint8_t>(first));
    return v;
}

// A volume row r holds level r + 1 times the column taken as a signed byte: row 31, column 0x80
// gives 32 * -128 = -4096. The clip table is indexed by the accumulator's top ten bits. It is 0
// below 256, 255 from 766 up, and (index - 256) / 2 between, with halves rounded towards 128, so
// 511 and 513 both give 128.
TEST(SbMixerTables, VolumeAndClipFigures) {
    sb::MixerState m;
    sb::BuildVolumeTable(m);
    sb::BuildClipTable(m);
    struct VolumeCase {
        int row, column, value;
    };
    for (const VolumeCase c :
         {VolumeCase{31, 0x80, -4096}, {31, 0x7F, 4064}, {0, 0xFF, -1}, {0, 0x01, 1}, {9, 0x10, 160}, {5, 0, 0}}) {
        EXPECT_EQ(m.volumeTable[static_cast<std::size_t>(c.row * 256 + c.column)], c.value) << c.row << "," << c.column;
    }
    struct ClipCase {
        int index, value;
    };
    for (const ClipCase c : {ClipCase{0, 0},
                             {255, 0},
                             {256, 0},
                             {257, 1},
                             {258, 1},
                             {259, 2},
                             {300, 22},
                             {511, 128},
                             {512, 128},
                             {513, 128},
                             {514, 129},
                             {766, 255},
                             {767, 255},
                             {768, 255},
                             {1023, 255}}) {
        EXPECT_EQ(m.clipTable[static_cast<std::size_t>(c.index)], c.value) << c.index;
    }
}

TEST(SbMixerTables, FastClipGivesTheTableForEveryAccumulator) {
    sb::MixerState m;
    sb::BuildClipTable(m);
    std::vector<std::uint16_t> mix(0x10000 + 5);
    std::iota(mix.begin(), mix.end(), std::uint16_t{0});  // every value, and an uneven tail
    std::vector<std::uint8_t> fast(mix.size()), byTable(mix.size());
    sb::ClipToBytes(mix.data(), m.clipTable.data(), fast.data(), static_cast<int>(mix.size()));
    sb::ClipToBytesByTable(mix.data(), m.clipTable.data(), byTable.data(), static_cast<int>(mix.size()));
    EXPECT_EQ(fast, byTable);
}

TEST(SbMixerSetUp, SilentBufferFirstTickAndStep) {
    MixRig rig(2, 22222);
    // One tick is 22222 / 50 = 444.44 samples, cut to 444. The segment end is inclusive, hence
    // 443.
    EXPECT_EQ(rig.p.play.song.samplesPerTick, 444);
    EXPECT_EQ(rig.p.sb.segmentEnd, 443);
    EXPECT_EQ(rig.p.sb.dmaBufferBytes, 2048u);
    // The DMA controller does not carry from the address into the page register, so the whole
    // buffer has to lie within one 64 KB page.
    EXPECT_LE(rig.p.sb.dmaAddress + rig.p.sb.dmaBufferBytes, 65536u);
    EXPECT_EQ(std::uint32_t{rig.p.sb.dmaPage} << 16 | rig.p.sb.dmaAddress, rig.p.sb.dmaBuffer);
    for (std::uint32_t i = 0; i < 2048; ++i) {
        ASSERT_EQ(rig.dma()[i], 0x80) << i;
    }
    // The step is the period clock, 16726 * 856 = 14317456, over rate times period, in 16.16. Here
    // that is 14317456 / 38044064 of a byte, or 24663.7, rounded to 24664. A period of 0 gives
    // step 0 instead of a division by zero.
    EXPECT_EQ(sb::StepFor(22222, 1712), 24664u);
    EXPECT_EQ(sb::StepFor(kUnitRate, kUnitPeriod), 65536u);
    EXPECT_EQ(sb::StepFor(22222, 0), 0u);
}

TEST(SbMixerSetUp, SixteenBitBufferAddressesWords) {
    MixRig rig(5, 45454);
    EXPECT_EQ(rig.p.sb.dmaBufferBytes, 4096u);
    // The word channel counts the address in words and ignores the lowest page bit, so the page
    // must be even and the address is doubled to get back to bytes.
    EXPECT_EQ(rig.p.sb.dmaPage % 2, 0);
    EXPECT_EQ((std::uint32_t{rig.p.sb.dmaPage} << 16) + 2u * rig.p.sb.dmaAddress, rig.p.sb.dmaBuffer);
}

// The rig cannot be used here, because its constructor runs the set-up before a filler could be
// placed on the heap.
TEST(SbMixerSetUp, BufferAcrossA64KBoundaryIsTakenAgain) {
    FixturePc fixture;
    platform::Dos& dos = fixture.pc->dos;
    // A filler block that makes the DMA buffer, which follows the table
    // block, start 1008 bytes before a 64 KB boundary.
    const std::uint32_t probe = dos.heapAllocate(16);
    dos.heapFree(probe, 16);
    std::uint32_t boundary = (probe + 18448 + 0xFFFF) & ~0xFFFFu;
    // The filler's size is worked out in unsigned arithmetic and would wrap if the boundary were
    // too near, so the next one is taken. With probe at 0x20000 the boundary is 0x30000, the
    // crossing address 195600 and the filler 46080 bytes. The 2048-byte buffer would then run 1040
    // bytes over the boundary.
    if (boundary - probe < 18448 + 1008) {
        boundary += 0x10000;
    }
    const std::uint32_t crossing = boundary - 1008;
    dos.heapAllocate(crossing - 18448 - probe);
    player::Player p(*fixture.pc);
    p.config.deviceKind = 2;
    sb::SetUpMixer(p);
    EXPECT_NE(p.sb.dmaBuffer, crossing);
    EXPECT_LE(p.sb.dmaAddress + p.sb.dmaBufferBytes, 65536u);
    EXPECT_EQ(std::uint32_t{p.sb.dmaPage} << 16 | p.sb.dmaAddress, p.sb.dmaBuffer);
    // The first buffer went back to the heap: the clip table, taken last, got its place.
    EXPECT_EQ(p.sb.clipBlock, crossing);
}

TEST(SbMixerSetUp, MissingExpandedMemoryEndsWithCodeOne) {
    player_fixture::PcSetup setup;
    setup.ems.present = false;
    FixturePc fixture(setup);
    player::Player p(*fixture.pc);
    p.config.deviceKind = 2;
    // The set-up ends the program itself, so it runs inside RunProgram, which returns the exit
    // code. The check after it makes sure that nothing was printed.
    EXPECT_EQ(platform::RunProgram(*fixture.pc, [&] { sb::SetUpMixer(p); }), 1);
    EXPECT_EQ(fixture.terminal.outText(), "");
}

// Where the ticks fall, block after block.
struct Segments {
    struct Event {
        int start, end;  // a run of slots; -1, -1 for a tick
        bool operator==(const Event&) const = default;
    };
    std::vector<std::vector<Event>> blocks;
    std::uint16_t samplesPerTick = 0;
    std::uint16_t nextTempoSamples = 0;  // a tick that changes the tempo
    static void Mix(void* self, int s, int e) { static_cast<Segments*>(self)->blocks.back().push_back({s, e}); }
    static void Tick(void* self) {
        auto& me = *static_cast<Segments*>(self);
        me.blocks.back().push_back({-1, -1});
        // The new length is written where SplitBlock takes it from, so it applies from the tick
        // that has just begun.
        if (me.nextTempoSamples != 0) {
            me.samplesPerTick = me.nextTempoSamples;
        }
    }
    void run(sb::MixerState& m, int count) {
        for (int b = 0; b < count; ++b) {
            // The callbacks append to the last block in the list, so it has to exist before
            // SplitBlock is called.
            blocks.emplace_back();
            sb::SplitBlock(m, samplesPerTick, sb::SegmentSink{this, &Mix, &Tick});
        }
    }
};

Segments SplitAt(std::uint16_t rate, int tempo, int blocks) {
    sb::MixerState m;
    Segments s;
    s.samplesPerTick = replay::SamplesForTempo(rate, tempo);
    m.segmentStart = 0;
    m.segmentEnd = s.samplesPerTick - 1;
    s.run(m, blocks);
    return s;
}

TEST(SbMixerSegments, TicksAtTempo125And127) {
    using E = Segments::Event;
    constexpr E T{-1, -1};
    const Segments at125 = SplitAt(22222, 125, 3);
    // The third run gets 1024 - 888 = 136 of its 444 samples. The remaining 308 open the next
    // block as slots 0 to 307, followed by a tick.
    EXPECT_EQ(at125.blocks[0], (std::vector<E>{{0, 443}, T, {444, 887}, T, {888, 1023}}));
    EXPECT_EQ(at125.blocks[1], (std::vector<E>{{0, 307}, T, {308, 751}, T, {752, 1023}}));
    EXPECT_EQ(at125.blocks[2].front(), (E{0, 171}));

    const Segments at127 = SplitAt(22222, 127, 3);
    EXPECT_EQ(at127.blocks[0], (std::vector<E>{{0, 436}, T, {437, 873}, T, {874, 1023}}));
    EXPECT_EQ(at127.blocks[2].back(), (E{1011, 1023}));
}

// Every block is covered slot by slot, every run lies inside the block, and
// the ticks are exactly samplesPerTick apart, also for ticks longer than a
// block and across a tempo change.
TEST(SbMixerSegments, EveryTickLastsItsLengthAtAnyTempo) {
    // A newTempo of 0 means no change. By rate * 2.5 / tempo, which gives the 444 and 437 above,
    // tempos 54 and 55 at 22222 Hz give ticks of 1028 and 1010 samples, just either side of the
    // 1024-slot block.
    struct Case {
        std::uint16_t rate;
        int tempo;
        int newTempo;
    };
    for (const Case c : {Case{22222, 125, 0},
                         {22222, 127, 0},
                         {22222, 32, 0},
                         {22222, 54, 0},
                         {22222, 55, 0},
                         {45454, 32, 0},
                         {45454, 110, 0},
                         {22222, 255, 0},
                         {22222, 125, 33},
                         {45454, 40, 200}}) {
        sb::MixerState m;
        Segments s;
        s.samplesPerTick = replay::SamplesForTempo(c.rate, c.tempo);
        s.nextTempoSamples = c.newTempo != 0 ? replay::SamplesForTempo(c.rate, c.newTempo) : 0;
        m.segmentEnd = s.samplesPerTick - 1;
        const std::uint16_t first = s.samplesPerTick;
        s.run(m, 12);
        // Counts samples across blocks, so that a tick's length is measured even when it spans
        // several of them.
        long sample = 0;
        long lastTick = 0;
        int ticks = 0;
        for (const auto& block : s.blocks) {
            int next = 0;
            for (const Segments::Event& e : block) {
                if (e.start < 0) {
                    const long length = sample - lastTick;
                    // The tempo changes on the first tick, so the stretch before it has the old
                    // length and later ones the new. After run() samplesPerTick already holds the
                    // new value.
                    const long expected = ticks == 0 ? first : s.samplesPerTick;
                    ASSERT_EQ(length, expected) << c.rate << " " << c.tempo << " tick " << ticks;
                    lastTick = sample;
                    ++ticks;
                    continue;
                }
                ASSERT_EQ(e.start, next) << c.rate << " " << c.tempo;
                ASSERT_LE(e.start, e.end);
                ASSERT_LE(e.end, sb::kBlockLength - 1);
                sample += e.end - e.start + 1;
                next = e.end + 1;
            }
            ASSERT_EQ(next, sb::kBlockLength) << c.rate << " " << c.tempo;
        }
        // Guards against a pass in which hardly a tick was seen. For 444 samples it asks for at
        // least 12288 / 444 - 1 = 26.
        EXPECT_GE(ticks, 12 * 1024 / std::max(first, s.samplesPerTick) - 1) << c.tempo;
    }
}

TEST(SbMixerVoices, OddSegmentMixesAnExtraSampleThatTheNextSegmentClears) {
    MixRig rig;
    rig.placeSample(1, std::vector<std::uint8_t>(2000, 5), 0);
    rig.voice(0, 1, 2);  // level 1: the byte as it is
    rig.clearMix();
    // Slots 0 to 436 are 437 samples, but voices are mixed in pairs, so 438 are added and the
    // position moves 438 bytes. The spare one lands in slot 437.
    sb::MixSegment(rig.p, 0, 436);
    EXPECT_EQ(rig.position(0), 438u << 16);
    EXPECT_EQ(rig.slot(436), 5);
    EXPECT_EQ(rig.slot(437), 5);
    EXPECT_EQ(rig.slot(438), 0);
    rig.p.play.voices[0].volume = 0;
    // There is no clearMix before this call: the segment clears its own slots first, which removes
    // the spare sample. Without that the 5 would stay in slot 437.
    sb::MixSegment(rig.p, 437, 873);
    EXPECT_EQ(rig.slot(437), 0);
    EXPECT_EQ(rig.position(0), (438u + 438u) << 16);  // silent, still advancing
}

TEST(SbMixerVoices, OddSegmentAtTheBlockEndStaysInStorage) {
    MixRig rig;
    rig.placeSample(1, std::vector<std::uint8_t>(2000, 5), 0);
    rig.voice(0, 1, 2);
    rig.clearMix();
    // Thirteen samples become fourteen, and the spare goes to index 1024, one past the block. The
    // mix buffer therefore needs at least 1025 entries.
    sb::MixSegment(rig.p, 1011, 1023);
    EXPECT_EQ(rig.slot(1023), 5);
    EXPECT_EQ(rig.position(0), 14u << 16);
    EXPECT_GE(rig.p.sb.mixBuffer.size(), sb::kBlockLength + 1u);
}

TEST(SbMixerVoices, LevelsStopAndSilentVoicesKeepAdvancing) {
    struct Case {
        std::uint16_t volume;
        std::uint8_t flags;
        int expected;  // slot value for a byte of 0x7F
    };
    // Volume 64 gives 32 * 127 = 4064. Volume 66 would be level 33, past the table's 32 rows, and
    // adds nothing. Silent voices still move 100 bytes, so a voice whose volume comes back is
    // where it would have been.
    for (const Case c : {Case{64, replay::VoiceFlagStart, 4064},
                         {2, replay::VoiceFlagStart, 127},
                         {1, replay::VoiceFlagStart, 0},
                         {0, replay::VoiceFlagStart, 0},
                         {66, replay::VoiceFlagStart, 0},
                         {64, replay::VoiceFlagStart | replay::VoiceFlagStop, 0}}) {
        MixRig rig;
        rig.placeSample(1, std::vector<std::uint8_t>(2000, 0x7F), 0);
        rig.voice(0, 1, c.volume).flags = c.flags;
        rig.clearMix();
        sb::MixSegment(rig.p, 0, 99);
        EXPECT_EQ(rig.slot(0), c.expected) << c.volume;
        EXPECT_EQ(rig.slot(99), c.expected) << c.volume;
        EXPECT_EQ(rig.position(0), 100u << 16) << c.volume;
        EXPECT_EQ(rig.p.play.voices[0].flags, 0);
        if ((c.flags & replay::VoiceFlagStop) != 0) {
            EXPECT_EQ(rig.p.play.voices[0].volume, 0);
        }
    }
}

TEST(SbMixerVoices, UnusableSamplesAddNothingAndKeepTheirPlace) {
    MixRig rig;
    rig.placeSample(1, std::vector<std::uint8_t>(2000, 0x7F), 0);
    rig.p.song.samples[1].used = false;
    rig.voice(0, 1, 64);
    rig.voice(1, 0, 64);
    rig.voice(2, 200, 64);  // no such record
    rig.clearMix();
    sb::MixSegment(rig.p, 0, 63);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(rig.p.play.voices[static_cast<std::size_t>(v)].flags, 0) << v;
    }
    // Such voices add nothing, yet their flags are cleared as if they had been handled. Unlike a
    // voice that is merely silent, the one checked below does not advance.
    EXPECT_EQ(rig.slot(10), 0);
    EXPECT_EQ(rig.position(1), 0u);
}

TEST(SbMixerVoices, LoopedVoiceCyclesItsLoop) {
    MixRig rig;
    rig.placeSample(1, Ramp(200, 0), 0, true, 100, 132);
    rig.voice(0, 1, 2, kUnitPeriod, 100);
    rig.clearMix();
    sb::MixSegment(rig.p, 0, 95);
    for (int i = 0; i < 96; ++i) {
        // The cast matters from byte 128 on: at i = 28 the byte 128 is heard as -128. At i = 32
        // the position has reached 132 and gone back to 100.
        ASSERT_EQ(rig.slot(i), static_cast<std::int8_t>(100 + i % 32)) << i;
    }
    // Two bytes a sample: a pair's second read lands on the loop copy.
    rig.voice(0, 1, 2, kUnitPeriod / 2, 129);
    rig.clearMix();
    // The first pair reads bytes 129 and 131 and leaves the position at 133. That is past the loop
    // end of 132, so 32 comes off and the second pair reads 101 and 103, ending at 105.
    sb::MixSegment(rig.p, 0, 3);
    EXPECT_EQ(rig.slot(0), 129 - 256);
    EXPECT_EQ(rig.slot(1), 131 - 256);
    EXPECT_EQ(rig.slot(2), 101);  // 133 - 32
    EXPECT_EQ(rig.position(0), 105u << 16);
}

// The multiplying fast path against the table, over steps below, at and
// far above two bytes and positions that wrap round 2^32.
TEST(SbMixerVoices, FastPathAddsWhatTheTableGives) {
    sb::MixerState m;
    sb::BuildVolumeTable(m);
    std::mt19937 random(11);
    std::vector<std::uint8_t> source(0x10000 + 16);
    for (std::uint8_t& b : source) {
        b = static_cast<std::uint8_t>(random());
    }
    const std::uint32_t steps[] = {0, 1, 0x4000, 0xFFFF, 0x10000, 0x12345, 0x1FFFF, 0x20000, 0x7FFFF, 0xFFFFFFFF};
    for (int trial = 0; trial < 400; ++trial) {
        // Each third trial takes a step from the list in turn, and the others a random one below
        // 2.5 bytes. A step of 0xFFFFFFFF moves back by 1/65536 of a byte, modulo 2^32.
        const std::uint32_t step = trial % 3 == 0 ? steps[static_cast<std::size_t>(trial / 3) % std::size(steps)]
                                                  : static_cast<std::uint32_t>(random() % 0x28000);
        const std::uint32_t position =
            trial % 5 == 0 ? 0xFFFFFFFF - random() % 0x80000 : static_cast<std::uint32_t>(random());
        const int level = 1 + static_cast<int>(random() % 32);
        const int samples = static_cast<int>(random() % 300);
        const std::int16_t* row = &m.volumeTable[static_cast<std::size_t>(level - 1) * 256];
        std::vector<std::uint16_t> fast(320), byTable(320);
        for (std::size_t i = 0; i < fast.size(); ++i) {
            // Both buffers start from the same random values, which shows that samples are added,
            // with 16-bit wrap, and do not replace what is there. Comparing the full 320 entries
            // also catches stray writes after the last sample.
            fast[i] = byTable[i] = static_cast<std::uint16_t>(random());
        }
        sb::AddVoiceSamples(source.data(), row, level, fast.data(), position, step, samples);
        sb::AddVoiceSamplesByTable(source.data(), row, byTable.data(), position, step, samples);
        ASSERT_EQ(fast, byTable) << "step " << step << " position " << position << " samples " << samples;
    }
}

// The furthest the fast path reads: steps just below two bytes, a last pass
// of 1 to 15 samples whose first position is the last one used, from a
// source that ends kSourceReadPast bytes after that position's byte (the
// sanitizer build catches a read past it).
TEST(SbMixerVoices, FastPathReadsNoFurtherThanItsStatedBound) {
    sb::MixerState m;
    sb::BuildVolumeTable(m);
    const int level = 17;
    const std::int16_t* row = &m.volumeTable[static_cast<std::size_t>(level - 1) * 256];
    for (const std::uint32_t step : {0x1FFFFu, 0x1F000u, 0x18000u, 0x10000u}) {
        for (int tail = 1; tail < 16; ++tail) {
            const int samples = 16 + tail;
            // The whole byte of the last sample's position. With 17 samples and step 0x1FFFF it is
            // 16 * 131071 >> 16 = 31, so the source has 32 bytes plus the allowed excess.
            const std::uint32_t last = (static_cast<std::uint32_t>(samples - 1) * step) >> 16;
            std::vector<std::uint8_t> source(last + 1 + sb::kSourceReadPast);
            for (std::size_t i = 0; i < source.size(); ++i) {
                // Since 37 is odd, 256 bytes in a row all differ, so a read from a wrong neighbour
                // changes the sum.
                source[i] = static_cast<std::uint8_t>(i * 37 + 11);
            }
            std::vector<std::uint16_t> fast(static_cast<std::size_t>(samples) + sb::kAccumulatorSlack),
                byTable(fast.size());
            sb::AddVoiceSamples(source.data(), row, level, fast.data(), 0, step, samples);
            sb::AddVoiceSamplesByTable(source.data(), row, byTable.data(), 0, step, samples);
            ASSERT_EQ(fast, byTable) << "step " << step << " samples " << samples;
        }
    }
}

// Segments of looped and one-shot voices against a pair-by-pair model: the
// loop test after every pair, for loops of every length, steps up to several
// bytes and starts inside, at and past the loop's end. Before every segment
// another sample's page takes the frame, so that the voice's bytes come in
// afresh each time, just those it reads.
TEST(SbMixerVoices, SegmentsMatchAPairByPairModel) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 90; ++trial) {
        MixRig rig;
        const bool looped = trial % 3 != 2;
        const auto length = static_cast<std::uint32_t>(200 + random() % 3000);
        // Even trials use short loops of 2 to 41 bytes, odd ones lengths up to nearly the whole
        // sample. The end is at most 49 bytes before the sample's end, so loopStart stays at 50 or
        // more.
        const auto loopLength = static_cast<std::uint32_t>(2 + random() % (trial % 2 == 0 ? 40 : length - 100));
        const std::uint32_t loopEnd = looped ? static_cast<std::uint32_t>(length - random() % 50) : 0;
        const std::uint32_t loopStart = looped ? loopEnd - loopLength : 0;
        std::vector<std::uint8_t> bytes(length);
        for (std::uint8_t& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        rig.placeSample(1, bytes, 0, looped, loopStart, loopEnd);
        // No byte here is zero, so one left in the frame by mistake would show wherever silence is
        // expected.
        std::vector<std::uint8_t> other(16000);
        for (std::uint8_t& b : other) {
            b = static_cast<std::uint8_t>(1 + random() % 255);
        }
        rig.placeSample(2, other, 4);
        const std::uint16_t volume = static_cast<std::uint16_t>(2 + random() % 63);
        const auto period =
            static_cast<std::uint32_t>(100 + random() % 3400);  // steps from about 8.6 bytes down to a quarter
        const std::uint16_t offset = static_cast<std::uint16_t>(random() % ((looped ? loopEnd : length) + 8));
        rig.voice(0, 1, volume, period, offset);

        std::vector<std::uint8_t> frame(bytes);
        for (std::uint32_t j = 0; j < 128; ++j) {
            frame.push_back(looped ? frame[loopStart + j] : 0);
        }
        // The zeros let the model index the frame with any 16-bit whole position, also far past
        // the tail.
        frame.resize(0x10000 + 16, 0);
        const int level = (volume * 64) >> 7;
        const std::uint32_t step = sb::StepFor(kUnitRate, period);
        std::uint32_t pos = std::uint32_t{offset} << 16;
        for (int segment = 0; segment < 3; ++segment) {
            // Puts sample 2's page over the voice's first page, so the segment must map its own
            // page again before reading.
            storage::EmsMapPage(rig.p.ems, rig.p.ems.emsHandle, 4, 0);
            std::as_const(rig.p.pc.machine.memory)
                .at(machine::Linear(rig.p.ems.emsFrameSegment, 0));  // read: it comes in
            const int n = 1 + static_cast<int>(random() % 1024);
            rig.clearMix();
            sb::MixSegment(rig.p, 0, n - 1);

            std::vector<int> expected(sb::kBlockLength + 1, 0);
            if (looped) {
                for (int i = 0; i < n; i += 2) {
                    for (int k = 0; k < 2; ++k) {
                        expected[static_cast<std::size_t>(i + k)] = level * static_cast<std::int8_t>(frame[pos >> 16]);
                        pos += step;
                    }
                    // One test after two samples, and one subtraction. With a loop of 2 bytes and
                    // a step over 8 the position gains more than it loses and moves on past the
                    // loop, and the mixer is expected to do the same.
                    if ((pos >> 16) >= loopEnd) {
                        pos -= loopLength << 16;
                    }
                }
            } else if (const std::uint64_t end = (std::uint64_t{length} << 16) + 0xFFFF; pos < end) {
                int count = 0;
                while (count < n && pos + std::uint64_t{step} * static_cast<std::uint64_t>(count) < end) {
                    ++count;
                }
                // Rounded up to a whole pair: 11 samples become 12, and the position moves by 12
                // steps.
                const int mixed = count + count % 2;
                for (int i = 0; i < mixed; ++i) {
                    const std::uint32_t at = pos + step * static_cast<std::uint32_t>(i);
                    expected[static_cast<std::size_t>(i)] = level * static_cast<std::int8_t>(frame[at >> 16]);
                }
                // The position stops at the largest 32-bit value and does not wrap round, which
                // would start an ended voice again.
                pos = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                    pos + std::uint64_t{step} * static_cast<std::uint64_t>(mixed), 0xFFFFFFFFu));
            }
            // With an odd n the spare slot is compared as well.
            for (int i = 0; i < n + (n % 2); ++i) {
                ASSERT_EQ(rig.slot(i), expected[static_cast<std::size_t>(i)])
                    << "trial " << trial << " segment " << segment << " slot " << i;
            }
            ASSERT_EQ(rig.position(0), pos) << "trial " << trial << " segment " << segment;
        }
    }
}

TEST(SbMixerVoices, OneShotVoiceEndsAndRestartsOnPosition) {
    MixRig rig;
    rig.placeSample(1, Ramp(10, 1), 0);
    replay::VoiceState& v = rig.voice(0, 1, 2);
    rig.clearMix();
    sb::MixSegment(rig.p, 0, 15);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rig.slot(i), i + 1) << i;
    }
    EXPECT_EQ(rig.slot(10), 0);  // the silence after the sample
    // The ten bytes, one sample of silence and one more to complete the pair make 12. The next
    // segment finds the position past the end and leaves it there.
    EXPECT_EQ(rig.position(0), 12u << 16);
    rig.clearMix();
    sb::MixSegment(rig.p, 0, 15);
    EXPECT_EQ(rig.slot(0), 0);
    EXPECT_EQ(rig.position(0), 12u << 16);  // ended: it stays

    v.offset = 2;
    // The position flag alone, without the start flag, is enough to bring an ended voice back at
    // its offset. Offset 2 is the third byte of the ramp, which has the value 3.
    v.flags = replay::VoiceFlagPosition;
    rig.clearMix();
    sb::MixSegment(rig.p, 0, 3);
    EXPECT_EQ(rig.slot(0), 3);
    EXPECT_EQ(rig.slot(3), 6);
}

TEST(SbMixerVoices, SampleEndingAtAPageBoundaryReadsItsTail) {
    MixRig rig;
    // Sample 2 fills its page to the last byte; the reads past its end must
    // see its silence in the next page, not what sample 1 left mapped there.
    rig.placeSample(1, std::vector<std::uint8_t>(20000, 0x11), 3);
    // 16384 bytes and the tail take logical pages 0 and 1, with the tail at the start of page 1.
    // Mapping just the page that holds the sample's bytes would leave page 4 of sample 1 in the
    // second slot of the frame, and its 0x11 would be added twice.
    rig.placeSample(2, std::vector<std::uint8_t>(16384, 0x22), 0);
    rig.voice(0, 1, 2);  // maps logical pages 3 and 4
    // Four bytes are left from offset 16380, so slots 0 to 3 carry both samples and the later ones
    // just the first.
    rig.voice(1, 2, 2, kUnitPeriod, 16380);
    rig.clearMix();
    sb::MixSegment(rig.p, 0, 7);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.slot(i), 0x11 + 0x22) << i;
    }
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(rig.slot(i), 0x11) << i;
    }
}

TEST(SbMixerBlocks, SilenceAndFullScaleOutput) {
    {
        MixRig rig(2, 22222);
        rig.p.sb.halfOffset = 1024;
        sb::MixBlock(rig.p);
        for (int i = 0; i < 2048; ++i) {
            ASSERT_EQ(rig.dma()[i], 0x80) << i;
        }
    }
    {
        // One voice at level 32: a square wave of 0x80 and 0x7F bytes swings 96..159.
        MixRig rig(2, kUnitRate);
        std::vector<std::uint8_t> square(4000);
        for (std::size_t i = 0; i < square.size(); ++i) {
            square[i] = (i / 2) % 2 == 0 ? 0x80 : 0x7F;
        }
        rig.placeSample(1, square, 0);
        rig.voice(0, 1, 64);
        sb::MixBlock(rig.p);
        // Byte 0x80 at level 32 is -4096, so the accumulator is 0x7000, its index 448 and the
        // output (448 - 256) / 2 = 96. Byte 0x7F gives 0x8FE0, index 575, and 159.5 is rounded
        // towards 128.
        EXPECT_EQ(rig.dma()[0], 96);
        EXPECT_EQ(rig.dma()[2], 159);
        EXPECT_EQ(rig.dma()[1024], 0x80);  // the other half is untouched
    }
    {
        // Four voices at full volume on the 16-bit card: nothing clips.
        MixRig rig(5, kUnitRate);
        std::vector<std::uint8_t> square(4000);
        for (std::size_t i = 0; i < square.size(); ++i) {
            square[i] = (i / 2) % 2 == 0 ? 0x80 : 0x7F;
        }
        rig.placeSample(1, square, 0);
        for (int v = 0; v < 4; ++v) {
            rig.voice(v, 1, 64);
        }
        rig.p.sb.halfOffset = 1024;
        sb::MixBlock(rig.p);
        // The half offset counts samples, so 1024 is 2048 bytes into the 16-bit buffer. The words
        // are unsigned and little-endian: four voices at -4096 give 0x8000 - 16384, and sample 2,
        // at bytes 4 and 5, has 4 * 4064 = 16256 above the centre.
        const std::uint8_t* half = rig.dma() + 2048;
        EXPECT_EQ(half[0] | half[1] << 8, 0x8000 - 16384);
        EXPECT_EQ(half[4] | half[5] << 8, 0x8000 + 16256);
        EXPECT_EQ(rig.dma()[0], 0x80);
    }
}

TEST(SbMixerBlocks, MixBlockKeepsTheForegroundsPageMapping) {
    MixRig rig(2, kUnitRate);
    rig.placeSample(1, std::vector<std::uint8_t>(40000, 0x10), 1);
    storage::EmsState& ems = rig.p.ems;
    // Page 0 belongs to the foreground and the sample sits in pages 1 to 3. The mixer has to
    // borrow the frame to read it, so the foreground's mapping must be back in place when MixBlock
    // returns.
    storage::EmsMapPage(ems, ems.emsHandle, 0, 0);
    std::uint8_t* frame = rig.p.pc.machine.memory.at(machine::Linear(ems.emsFrameSegment, 0));
    frame[0] = 0x5A;  // the foreground's byte in page 0
    rig.voice(0, 1, 64);
    sb::MixBlock(rig.p);
    EXPECT_EQ(rig.dma()[0], 132);  // 0x10 at level 32: 0x8200
    // A pointer into the frame is taken again after the manager was called.
    EXPECT_EQ(*std::as_const(rig.p.pc.machine.memory).at(machine::Linear(ems.emsFrameSegment, 0)), 0x5A);
}

}  // namespace
