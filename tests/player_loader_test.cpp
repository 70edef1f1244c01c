/*
 * Tests the module loader from its small helpers up to whole files. The helper tests feed
 * signatures, periods and sample headers straight to the functions that decode them. The others
 * build a module in memory, let Rig write it to a directory and set up a player there, and then
 * load it and inspect the song records, the patterns and the places given to the samples. The
 * output mode and its memory must be set between building the Rig and calling load, since they
 * decide where sample data goes; with no output chosen, the samples are not read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "player/control.h"
#include "player/loader.h"
#include "player_state/player.h"
#include "tests/player_fixture.h"

namespace {

using player_fixture::CountingSample;
using player_fixture::FixtureModule;
using player_fixture::FixturePc;
using player_fixture::PcSetup;

// A module file in a directory, a PC there and a player set up on it.
struct Rig {
    // The file and the directory setting come before the PC, whose configuration takes the
    // directory when it is built. InitPlayer runs last and hooks the exit handler, so a load that
    // ends the program also sounds the alarm.
    explicit Rig(const std::string& module, PcSetup setup = {}) {
        dir.write("song.mod", module);
        setup.directory = dir.path().string();
        pc = std::make_unique<FixturePc>(setup);
        p = std::make_unique<player::Player>(*pc->pc);
        player::InitPlayer(*p);
    }
    std::uint16_t load() {
        player::LoadModule(*p, "song.mod");
        return p->config.loadError;
    }
    const std::uint8_t* pattern(std::uint16_t n) const { return p->patternStore.GetPattern(p->patternStore.self, n); }
    // Members are destroyed in reverse order: the player goes before the PC it refers to, and the
    // directory goes last.
    testing_pc::TempDir dir;
    std::unique_ptr<FixturePc> pc;
    std::unique_ptr<player::Player> p;
};

std::array<std::uint8_t, 4> Sig(const char* s) {
    // Copies four characters without the terminator, so the string must have at least four.
    std::array<std::uint8_t, 4> a{};
    std::memcpy(a.data(), s, 4);
    return a;
}

TEST(PlayerLoader, SignatureDecidesLayoutAndChannels) {
    struct Case {
        const char* signature;
        int samples;
        int channels;
    };
    // One digit before CHN or two characters before CH give the channel count, where a leading
    // space counts as zero. Non-digits there give 32. Counts such as 0 and 33 come through
    // unchanged, because refusing them is the job of LoadModule. A signature of another form, FLT4
    // included, means the old layout with 15 samples and 4 channels.
    const Case cases[] = {{"M.K.", 31, 4},  {"M!K!", 31, 4},  {"6CHN", 31, 6},  {"8CHN", 31, 8},  {"XCHN", 31, 32},
                          {"0CHN", 31, 0},  {"16CH", 31, 16}, {"32CH", 31, 32}, {"33CH", 31, 33}, {" 8CH", 31, 8},
                          {"XYCH", 31, 32}, {"FLT4", 15, 4},  {"M.K ", 15, 4},  {"CHN8", 15, 4}};
    for (const Case& c : cases) {
        const player::ModuleLayout l = player::LayoutOfSignature(Sig(c.signature));
        EXPECT_EQ(l.sampleCount, c.samples) << c.signature;
        EXPECT_EQ(l.channels, c.channels) << c.signature;
    }
}

TEST(PlayerLoader, PeriodsBecomeTheNearestNote) {
    struct Case {
        std::uint16_t period;
        std::uint8_t note;
    };
    // The high digit of a note is its octave and the low one its semitone, 0 to B, so halving the
    // period from 428 to 214 moves 0x40 to 0x50. Period 440 is 12 away from 428 and goes to 0x40,
    // while 448 is nearer to the next lower note, 0x3B. Periods beyond either end take the end
    // note, as 4095 gives 0x20 and 40 gives 0x6B. Period 0 means no note.
    const Case cases[] = {{0, 0xFF},   {428, 0x40}, {1712, 0x20}, {2000, 0x20}, {4095, 0x20}, {856, 0x30},
                          {214, 0x50}, {107, 0x60}, {40, 0x6B},   {56, 0x6B},   {440, 0x40},  {448, 0x3B},
                          {906, 0x2B}, {907, 0x2B}, {1665, 0x20}, {1664, 0x21}, {57, 0x6B}};
    for (const Case& c : cases) {
        EXPECT_EQ(player::PeriodToNote(c.period), c.note) << c.period;
    }
}

TEST(PlayerLoader, SampleHeaderLoopFields) {
    struct Case {
        const char* what;
        std::uint16_t lengthWords, loopStartWords, loopLengthWords;
        std::uint8_t fineTune;
        bool looped;
        std::uint32_t loopStart, loopEnd;
        std::int32_t c2Rate;
    };
    // Word counts are doubled to bytes. For the loop inside, start 10 and length 20 give 20 and 20
    // + 40 = 60. For the cut one, 180 + 40 = 220 passes the 200-byte sample, so the end becomes
    // 200. A loop without room or of a single word leaves both bounds at 0. The rate depends on
    // the fine tune alone, so 0x1F gives the same 8280 as 15.
    const Case cases[] = {
        {"no loop", 100, 0, 0, 0, false, 0, 0, 8363},
        {"repeat of one word is no loop", 100, 10, 1, 1, false, 0, 0, 8413},
        {"loop inside", 100, 10, 20, 8, true, 20, 60, 7895},
        {"loop past the end is cut", 100, 90, 20, 15, true, 180, 200, 8280},
        {"loop starting at the end", 100, 100, 8, 0, false, 0, 0, 8363},
        {"loop starting past the end", 100, 150, 8, 0, false, 0, 0, 8363},
        {"finetune above 15 keeps its low bits", 100, 0, 0, 0x1F, false, 0, 0, 8280},
    };
    for (const Case& c : cases) {
        // Offsets follow the file's header: 22 bytes of name, then length, fine tune, volume, loop
        // start and loop length, with words high byte first.
        std::uint8_t h[30] = {};
        std::memcpy(h, "name", 4);
        h[22] = static_cast<std::uint8_t>(c.lengthWords >> 8);
        h[23] = static_cast<std::uint8_t>(c.lengthWords);
        h[24] = c.fineTune;
        h[25] = 40;
        h[26] = static_cast<std::uint8_t>(c.loopStartWords >> 8);
        h[27] = static_cast<std::uint8_t>(c.loopStartWords);
        h[28] = static_cast<std::uint8_t>(c.loopLengthWords >> 8);
        h[29] = static_cast<std::uint8_t>(c.loopLengthWords);
        player::SampleInfo s;
        player::ReadSampleHeader(h, s);
        EXPECT_TRUE(s.used) << c.what;
        EXPECT_EQ(s.length, c.lengthWords * 2u) << c.what;
        EXPECT_EQ(s.volume, 40) << c.what;
        EXPECT_EQ(s.looped, c.looped) << c.what;
        EXPECT_EQ(s.loopStart, c.loopStart) << c.what;
        EXPECT_EQ(s.loopEnd, c.loopEnd) << c.what;
        EXPECT_EQ(s.c2Rate, c.c2Rate) << c.what;
        EXPECT_LT(s.fineTune, 16) << c.what;
        EXPECT_EQ(std::memcmp(s.name.data(), "name\0\0", 6), 0) << c.what;
    }
}

TEST(PlayerLoader, LoadsHeadPatternsAndSampleRecords) {
    FixtureModule m;
    m.songLength = 2;
    m.order[0] = 1;
    m.order[1] = 0;
    m.order[5] = 3;  // beyond the song length, still counted
    m.cell(1, 0, 0, 428, 1, 0, 0);
    m.cell(1, 0, 3, 448, 0x1F, 0, 0x37);
    m.cell(1, 63, 2, 0, 0x10, 0xF, 0x06);
    m.sample(1) = CountingSample(64);
    m.sample(31) = CountingSample(8);
    Rig rig(m.bytes());
    ASSERT_EQ(rig.load(), player::kLoadOk);
    const player::Player& p = *rig.p;
    EXPECT_TRUE(p.moduleLoaded);
    EXPECT_EQ(std::memcmp(p.song.header.title.data(), "fixture!\0\0\0\0", 12), 0);
    EXPECT_EQ(p.song.header.songLength, 2);
    EXPECT_EQ(p.song.header.channelCount, 4);
    EXPECT_EQ(p.song.header.playChannelCount, 4);
    EXPECT_EQ(p.song.header.sampleCount, 31);
    EXPECT_EQ(p.song.header.initialSpeed, 6);
    EXPECT_EQ(p.song.header.initialTempo, 125);
    EXPECT_EQ(p.song.header.formatKind, 1);
    EXPECT_EQ(p.song.header.channelPan, player::kDefaultPanTable);
    // The highest order entry plus one: the 3 at position 5 makes four patterns, although the song
    // is two entries long.
    EXPECT_EQ(p.song.patternCount, 4);
    EXPECT_EQ(p.song.orderList[5], 3);

    const std::uint8_t* pattern = rig.pattern(1);
    ASSERT_NE(pattern, nullptr);
    struct CellCase {
        unsigned index;
        player::PatternCell cell;
    };
    // The index is row times channels plus channel, so row 63, channel 2 is 63 * 4 + 2 = 254. In
    // the expected cells 0xFF marks an absent note or effect, whereas an absent sample is 0.
    const CellCase cells[] = {
        {0, {0x40, 1, 0xFF, 0xFF, 0}},     // effect 0 with parameter 0: none
        {3, {0x3B, 0x1F, 0xFF, 0, 0x37}},  // effect 0 with a parameter stays
        {1, {0xFF, 0, 0xFF, 0xFF, 0}},     // empty
        {63 * 4 + 2, {0xFF, 0x10, 0xFF, 0xF, 0x06}},
    };
    for (const CellCase& c : cells) {
        const player::PatternCell got = player::CellAt(pattern, c.index);
        EXPECT_EQ(std::memcmp(&got, &c.cell, sizeof got), 0) << c.index;
    }
    EXPECT_TRUE(p.song.samples[1].used);
    EXPECT_EQ(p.song.samples[1].length, 64u);
    EXPECT_TRUE(p.song.samples[2].used);  // every header counts, whatever its length
    EXPECT_EQ(p.song.samples[2].length, 0u);
    EXPECT_EQ(p.song.samples[31].length, 8u);
    // Sample records are numbered from 1, so the ones just outside 1 to 31 must stay unused.
    EXPECT_FALSE(p.song.samples[0].used);
    EXPECT_FALSE(p.song.samples[32].used);
}

TEST(PlayerLoader, FifteenSampleLayout) {
    FixtureModule m;
    m.fifteenSamples = true;
    m.order[0] = 1;
    m.songLength = 1;
    m.cell(1, 2, 1, 214, 15, 0xC, 0x20);
    m.sample(15) = CountingSample(16);
    m.sample(16) = CountingSample(16);  // no slot for it in this layout
    // This layout has no signature. The four bytes at 1080, where a 31-sample file holds it, fall
    // 480 bytes into pattern 0 here, because the head is just 600 bytes long. Pattern 0 is all
    // zeros, so they cannot pass for a signature.
    Rig rig(m.bytes());
    ASSERT_EQ(rig.load(), player::kLoadOk);
    const player::Player& p = *rig.p;
    EXPECT_EQ(p.song.header.sampleCount, 15);
    EXPECT_EQ(p.song.header.channelCount, 4);
    EXPECT_EQ(p.song.patternCount, 2);
    EXPECT_EQ(p.song.samples[15].length, 16u);
    EXPECT_FALSE(p.song.samples[16].used);
    const player::PatternCell c = player::CellAt(rig.pattern(1), 2 * 4 + 1);
    EXPECT_EQ(c.note, 0x50);
    EXPECT_EQ(c.sample, 15);
    EXPECT_EQ(c.effect, 0xC);
}

TEST(PlayerLoader, RefusesWhatItCannotLoad) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint16_t loadError;
    };
    FixtureModule good;
    good.order[0] = 1;
    good.sample(1) = CountingSample(32);
    const std::string whole = good.bytes();
    // Takes the module by value, so each change starts from the good one and leaves it as it was.
    auto with = [](FixtureModule m, auto change) {
        change(m);
        return m.bytes();
    };
    // The head of a 31-sample file is 1,084 bytes, so 1,083 is one short. The third case keeps
    // pattern 0 whole and 100 bytes of pattern 1. The last two show that an order entry may be at
    // most 127, and that entries after the song's end are checked as well.
    const Case cases[] = {
        {"missing", "", player::kLoadUnreadable},
        {"1,083 bytes", whole.substr(0, 1083), player::kLoadUnreadable},
        {"ends inside the patterns", whole.substr(0, 1084 + 1024 + 100), player::kLoadUnreadable},
        {"33 channels", with(good, [](FixtureModule& m) { m.signature = "33CH"; }), player::kLoadBadChannels},
        {"0 channels", with(good, [](FixtureModule& m) { m.signature = "0CHN"; }), player::kLoadBadChannels},
        {"order entry 200 after the song", with(good, [](FixtureModule& m) { m.order[100] = 200; }),
         player::kLoadUnreadable},
        {"order entry 128", with(good, [](FixtureModule& m) { m.order[0] = 128; }), player::kLoadUnreadable},
    };
    for (const Case& c : cases) {
        Rig rig(c.bytes);
        // Rig has already written an empty file, so the missing case has to delete it before
        // loading.
        if (c.bytes.empty()) {
            std::filesystem::remove(rig.dir.path() / "song.mod");
        }
        // Measured after the player is set up, so a difference later can come from the load alone.
        const std::uint32_t heapBefore = rig.pc->pc->dos.heapLargestFree();
        EXPECT_EQ(rig.load(), c.loadError) << c.what;
        EXPECT_FALSE(rig.p->moduleLoaded) << c.what;
        EXPECT_EQ(rig.pc->pc->dos.heapLargestFree(), heapBefore) << c.what << ": buffers and patterns given back";
    }
}

TEST(PlayerLoader, PatternsBeyondTheHeapEndTheProgram) {
    FixtureModule m;
    // Entry 127 is still valid but calls for 128 patterns. Even at the file's 1,024 bytes each
    // they come to 131,072 bytes, twice the 65,536 of the heap set below.
    m.order[0] = 127;
    PcSetup setup;
    setup.heapBytes = 64 * 1024;
    Rig rig(m.bytes(), setup);
    // The load does not return here but ends the program, so it needs RunProgram to turn that end
    // into a code.
    const int code = platform::RunProgram(*rig.pc->pc, [&] { rig.load(); });
    EXPECT_EQ(code, platform::kRunErrorHeapOverflow);
    EXPECT_NE(rig.pc->terminal.errText().find("Runtime error 203"), std::string::npos);
    EXPECT_EQ(rig.pc->terminal.outText(), std::string(player::kAlarmBells, '\a'));
}

// A fake of UltraSound memory, as the back end's byte and block access reach it.
struct FakeGusMemory {
    // The filler 0xEE makes bytes the loader never wrote stand out from the zeros it writes after
    // a sample.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(16384, 0xEE);
    static std::uint8_t Peek(void* self, std::uint32_t a) { return static_cast<FakeGusMemory*>(self)->bytes.at(a); }
    static void Poke(void* self, std::uint32_t a, std::uint8_t v) {
        static_cast<FakeGusMemory*>(self)->bytes.at(a) = v;
    }
    static void Upload(void* self, const std::uint8_t* from, std::uint32_t a, std::uint32_t n) {
        // This copy is not checked against the size, unlike the byte access through at(), so the
        // range written must end within the 16,384 bytes. The module below ends at 6,110.
        std::memcpy(static_cast<FakeGusMemory*>(self)->bytes.data() + a, from, n);
    }
};

TEST(PlayerLoader, UltraSoundPlacement) {
    FixtureModule m;
    m.sample(1) = CountingSample(20, 2, 4);  // loop 4..12
    m.sample(2) = CountingSample(10);        // no loop
    m.sample(4) = CountingSample(6000);      // two blocks
    Rig rig(m.bytes());
    FakeGusMemory gus;
    // Both the memory access and the output mode must be in place before the load, which uses them
    // to place the samples.
    rig.p->gusMemory = player::GusMemory{&gus, FakeGusMemory::Peek, FakeGusMemory::Poke, FakeGusMemory::Upload};
    rig.p->config.outputMode = 1;
    ASSERT_EQ(rig.load(), player::kLoadOk);
    const auto& address = rig.p->song.sampleAddress;
    const auto& d1 = m.sample(1).data;
    // Each sample takes its length plus two bytes, and an empty one takes just the two. From 16,
    // record 0 leads to 18, sample 1 with 20 bytes to 40, sample 2 with 10 to 52 and the empty
    // sample 3 to 54.
    EXPECT_EQ(address[0], 16u);
    EXPECT_EQ(address[1], 18u);
    EXPECT_EQ(address[2], 18u + 22);
    EXPECT_EQ(address[3], 18u + 22 + 12);
    EXPECT_EQ(address[4], 18u + 22 + 12 + 2);
    EXPECT_EQ(address[5], address[4] + 6002);
    // Samples 5 to 30 are 26 empty ones of two bytes each.
    EXPECT_EQ(address[31], address[5] + 26 * 2);
    EXPECT_EQ(rig.p->song.nextSamplePosition, address[31] + 2);
    EXPECT_EQ(std::memcmp(gus.bytes.data() + 18, d1.data(), 12), 0);
    // The loop's first byte follows its end twice; the sample's bytes there are gone.
    EXPECT_EQ(gus.bytes[18 + 12], d1[4]);
    EXPECT_EQ(gus.bytes[18 + 13], d1[4]);
    // Just the two bytes after the loop's end at 12 are replaced; from 14 to the sample's end the
    // data is as in the file.
    EXPECT_EQ(std::memcmp(gus.bytes.data() + 18 + 14, d1.data() + 14, 6), 0);
    // An unlooped sample ends in silence; the third zero is the next sample's.
    EXPECT_EQ(std::memcmp(gus.bytes.data() + address[2], m.sample(2).data.data(), 10), 0);
    EXPECT_EQ(gus.bytes[address[2] + 10], 0);
    EXPECT_EQ(gus.bytes[address[2] + 11], 0);
    EXPECT_EQ(gus.bytes[address[3]], 0);
    EXPECT_EQ(std::memcmp(gus.bytes.data() + address[4], m.sample(4).data.data(), 6000), 0);
    EXPECT_EQ(gus.bytes[0], 0xEE);  // addresses below 16 stay as they were
}

}  // namespace

namespace {

// The bytes of sample `n` as the mixer sees them: its pages mapped to the
// physical pages from 0.
const std::uint8_t* MapSample(player::Player& p, int n) {
    // The mapping is shared: the next call replaces what the returned pointer shows, so compare
    // one sample before mapping another. The frame has four pages of 16 KB, which limits a sample
    // to four. A sample with no pages leaves the earlier mapping in place.
    const player::SampleInfo& s = p.song.samples[static_cast<std::size_t>(n)];
    for (int j = 0; j < s.emsPageCount; ++j) {
        storage::EmsMapPage(p.ems, p.ems.emsHandle, static_cast<std::uint16_t>(s.emsFirstPage + j),
                            static_cast<std::uint8_t>(j));
        EXPECT_EQ(p.ems.emsStatus, 0);
    }
    return p.pc.machine.memory.at(machine::Linear(p.ems.emsFrameSegment, 0));
}

// What the mixer's set-up does before the loader runs.
void SetUpExpandedMemory(player::Player& p) {
    // Call this after the Rig is built and before load. The handle starts with one page, which the
    // loader then enlarges. A failed ASSERT leaves just this helper, not the test that called it.
    p.config.outputMode = 11;
    p.ems.emsFrameSegment = storage::EmsPageFrame(p.ems);
    p.ems.emsHandle = storage::EmsAllocate(p.ems, 1);
    ASSERT_EQ(p.ems.emsStatus, 0);
}

FixtureModule ExpandedMemoryFixture() {
    FixtureModule m;
    m.sample(1) = CountingSample(20, 2, 4);            // loop 4..12
    m.sample(3) = CountingSample(16200);               // two pages with its tail
    m.sample(4) = CountingSample(70000, 30000, 5000);  // loop 60000..70000, longer than the window
    m.sample(5) = CountingSample(30);
    for (std::size_t i = 0; i < m.sample(4).data.size(); ++i) {
        m.sample(4).data[i] = static_cast<std::uint8_t>(i / 256 + i);  // no 256-byte period to hide a shift
    }
    return m;
}

}  // namespace

TEST(PlayerLoader, ExpandedMemoryPlacement) {
    const FixtureModule m = ExpandedMemoryFixture();
    Rig rig(m.bytes());
    player::Player& p = *rig.p;
    SetUpExpandedMemory(p);
    ASSERT_EQ(rig.load(), player::kLoadOk);

    struct Placement {
        int sample;
        bool used;
        std::int32_t firstPage, pageCount;
        std::uint32_t length;
    };
    // Samples start on a page of their own, so sample 3 begins on page 1 although sample 1 fills
    // just 20 bytes of page 0. Sample 4 is cut from 70000 to 65408 bytes, which leaves 128 of the
    // 65536-byte window for its tail. Empty samples count as unused in this mode, and
    // sampleAddress stays 0.
    const Placement placements[] = {{0, false, 0, 0, 0},    {1, true, 0, 1, 20},    {2, false, 0, 0, 0},
                                    {3, true, 1, 2, 16200}, {4, true, 3, 4, 65408}, {5, true, 7, 1, 30},
                                    {31, false, 0, 0, 0}};
    for (const Placement& e : placements) {
        const player::SampleInfo& s = p.song.samples[static_cast<std::size_t>(e.sample)];
        EXPECT_EQ(s.used, e.used) << e.sample;
        EXPECT_EQ(s.emsFirstPage, e.firstPage) << e.sample;
        EXPECT_EQ(s.emsPageCount, e.pageCount) << e.sample;
        EXPECT_EQ(s.length, e.length) << e.sample;
        EXPECT_EQ(p.song.sampleAddress[static_cast<std::size_t>(e.sample)], 0u);
    }
    // The samples fill 1 + 2 + 4 + 1 = 8 pages, and the position moves by whole pages from its
    // start at 16.
    EXPECT_EQ(p.song.nextSamplePosition, 16u + 8 * 16384);
    // The handle holds one page more than the samples fill.
    EXPECT_EQ(p.pc.ems.pagesOf(p.ems.emsHandle), 9);

    // The loop's first bytes repeat after its end, copied upwards byte by byte.
    const std::vector<std::uint8_t>& d1 = m.samples[0].data;
    const std::uint8_t* frame = MapSample(p, 1);
    EXPECT_EQ(std::memcmp(frame, d1.data(), 12), 0);
    // The loop runs from 4 to 12, so eight bytes of it are followed by 128 of repetition: offset
    // 12 shows byte 4 again, 13 shows byte 5, and so on. What the sample held after its loop is
    // overwritten.
    for (std::uint32_t k = 0; k < 8 + 128; ++k) {
        ASSERT_EQ(frame[4 + k], d1[4 + k % 8]) << k;
    }

    const std::vector<std::uint8_t>& d3 = m.samples[2].data;
    frame = MapSample(p, 3);
    EXPECT_EQ(std::memcmp(frame, d3.data(), d3.size()), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(frame + 16200, frame + 16200 + 128), std::vector<std::uint8_t>(128, 0));

    // Cut to the window, its loop inside it, the tail still in the window.
    const player::SampleInfo& s4 = p.song.samples[4];
    EXPECT_TRUE(s4.looped);
    EXPECT_EQ(s4.loopStart, 60000u);
    // The loop would end at 70000 but stops where the sample is now cut.
    EXPECT_EQ(s4.loopEnd, 65408u);
    const std::vector<std::uint8_t>& d4 = m.samples[3].data;
    frame = MapSample(p, 4);
    EXPECT_EQ(std::memcmp(frame, d4.data(), 65408), 0);
    // The tail continues from the loop's start at 60000, just as the short loop of sample 1 does.
    EXPECT_EQ(std::memcmp(frame + 65408, d4.data() + 60000, 128), 0);

    // The file position moved past all 70000 bytes: the next sample is intact.
    frame = MapSample(p, 5);
    EXPECT_EQ(std::memcmp(frame, m.samples[4].data.data(), 30), 0);

    player::ReleaseModule(p);
    EXPECT_FALSE(p.moduleLoaded);
    // Release shrinks the handle to the one page it had before the load, instead of freeing it,
    // and clears the sample records.
    EXPECT_EQ(p.pc.ems.pagesOf(p.ems.emsHandle), 1);
    EXPECT_EQ(p.song.nextSamplePosition, 16u);
    EXPECT_FALSE(p.song.samples[1].used);
    EXPECT_EQ(p.song.samples[1].length, 0u);
}

TEST(PlayerLoader, ExpandedMemoryShortfallKeepsPlacedSamplesIntact) {
    const FixtureModule m = ExpandedMemoryFixture();
    PcSetup setup;
    setup.ems.kilobytes = 32;  // two pages: room for the first sample only
    Rig rig(m.bytes(), setup);
    player::Player& p = *rig.p;
    SetUpExpandedMemory(p);
    ASSERT_EQ(rig.load(), player::kLoadOk);
    EXPECT_TRUE(p.song.samples[1].used);
    EXPECT_FALSE(p.song.samples[3].used);
    EXPECT_FALSE(p.song.samples[4].used);
    EXPECT_FALSE(p.song.samples[5].used);
    // One page for sample 1 and one beyond it, in the same proportion as 9 pages for 8 in the full
    // case. That is why even the 30 bytes of sample 5 find no place. The load still succeeds, and
    // samples without room are marked unused.
    EXPECT_EQ(p.pc.ems.pagesOf(p.ems.emsHandle), 2);
    const std::uint8_t* frame = MapSample(p, 1);
    EXPECT_EQ(std::memcmp(frame, m.samples[0].data.data(), 12), 0);
}

TEST(PlayerLoader, SampleDataEndingEarlyIsALoadError) {
    const std::string whole = ExpandedMemoryFixture().bytes();
    // The first cut drops the last byte of sample 5. The second removes sample 5 and the last 5000
    // bytes of sample 4, ending it at 65000, so data is missing even below the 65408 bytes that
    // would be kept.
    for (const std::size_t cut : {whole.size() - 1, whole.size() - 30 - 5000}) {
        Rig rig(whole.substr(0, cut));
        SetUpExpandedMemory(*rig.p);
        EXPECT_EQ(rig.load(), player::kLoadUnreadable) << cut;
        EXPECT_FALSE(rig.p->moduleLoaded) << cut;
    }
    // Without an output, the sample data is not read at all.
    Rig silent(whole.substr(0, whole.size() - 1));
    EXPECT_EQ(silent.load(), player::kLoadOk);
}
