// The per-tick trace and the song-length scan, on songs built in code and
// on the demo's own module.
#include <gtest/gtest.h>

#include <sstream>

#include "player/loader.h"
#include "player_state/player.h"
#include "replay/song_length.h"
#include "replay/trace.h"
#include "replay_fixture.h"
#include "storage/xms_store.h"
#include "test_pc.h"

namespace {

using replay_fixture::Cell;
using replay_fixture::FixtureSong;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ReplayTrace, LineShowsPositionTempoAndEveryVoice) {
    FixtureSong f(2, {0}, 1);
    f.Put(0, {{.row = 0, .channel = 0, .note = 0x40, .sample = 1, .effect = 0xE, .parameter = 0x90},
              {.row = 0, .channel = 1, .note = 0x30, .sample = 2, .effect = 0x8, .parameter = 0x40}});
    f.Start();
    auto context = f.Context();
    replay::SequencerTick(context);
    f.play.voices[1].flags |= replay::VoiceFlagStop | replay::VoiceFlagVolume | replay::VoiceFlagPosition;
    char line[replay::kTraceLineCapacity];
    const std::size_t length = replay::FormatTraceLine(f.song, f.play, 0, line);
    EXPECT_EQ(std::string(line, length), "000 00  0  6 125 |  1  1712 64  3 S.... |  2  3403 32  8 SXJPV |");
}

TEST(ReplayTrace, TraceSongWritesOneLinePerTickWithFlagsOfThatTick) {
    FixtureSong f(1, {0}, 1);
    f.Put(0, {{.row = 0, .channel = 0, .note = 0x40, .sample = 1},
              {.row = 1, .channel = 0, .effect = 0xF, .parameter = 0x03},
              {.row = 2, .channel = 0, .effect = 0xA, .parameter = 0x01}});
    std::ostringstream out;
    replay::TraceLimits limits;
    limits.rows = 3;
    const std::uint32_t ticks = replay::TraceSong(f.song, f.store, 22222, limits, out);
    const auto lines = Lines(out.str());
    ASSERT_EQ(ticks, 6U + 3U + 3U);
    ASSERT_EQ(lines.size(), 1U + ticks);
    EXPECT_EQ(lines[0].rfind("#ord row tk sp bpm |", 0), 0U);
    EXPECT_EQ(lines[1], "000 00  0  6 125 |  1  1712 64  3 S.... |");
    EXPECT_EQ(lines[2], "000 00  1  6 125 |  1  1712 64  3 ..... |");
    EXPECT_EQ(lines[7], "000 01  0  3 125 |  1  1712 64  3 ..... |");
    EXPECT_EQ(lines[10], "000 02  0  3 125 |  1  1712 64  3 ..... |");
    EXPECT_EQ(lines[11], "000 02  1  3 125 |  1  1712 63  3 ....V |");
}

TEST(ReplayTrace, TraceEndsWhereSongComesRoundOrStops) {
    FixtureSong looping(1, {0}, 1);
    looping.Put(0, {.row = 1, .channel = 0, .effect = 0xB, .parameter = 0x00});
    std::ostringstream out;
    EXPECT_EQ(replay::TraceSong(looping.song, looping.store, 22222, {}, out), 12U);

    FixtureSong frozen(1, {0}, 1);
    frozen.Put(0, {.row = 2, .channel = 0, .effect = 0xF, .parameter = 0x00});
    std::ostringstream frozenOut;
    EXPECT_EQ(replay::TraceSong(frozen.song, frozen.store, 22222, {}, frozenOut), 13U);
}

using Cells = std::vector<std::pair<int, Cell>>;  // pattern, cell

struct LengthCase {
    const char* name;
    std::vector<std::uint8_t> orders;
    Cells cells;
    replay::SongEnd end;
    double seconds;
    std::uint32_t rows;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class ReplaySongLength : public testing::TestWithParam<LengthCase> {};

TEST_P(ReplaySongLength, Measures) {
    const LengthCase& c = GetParam();
    FixtureSong f(4, c.orders, 3);
    for (const auto& [pattern, cell] : c.cells) {
        f.Put(pattern, cell);
    }
    const replay::SongLength length = replay::MeasureSongLength(f.song, f.store, 100000);
    EXPECT_EQ(length.end, c.end);
    EXPECT_NEAR(length.seconds, c.seconds, 1e-9);
    EXPECT_EQ(length.rows, c.rows);
}

constexpr double kTick125 = 0.02;
constexpr std::uint8_t kE = 0x0E;

const LengthCase kLengthCases[] = {
    {"TwoOrdersThenWrap", {0, 1}, Cells{}, replay::SongEnd::Repeats, 128 * 6 * kTick125, 128},
    {"JumpBackEndsIt",
     {0, 1},
     {{1, {.row = 10, .channel = 2, .effect = 0xB, .parameter = 0x00}}},
     replay::SongEnd::Repeats,
     75 * 6 * kTick125,
     75},
    {"JumpForwardIntoPlayedRowsEndsIt",
     {0, 1, 2},
     {{0, {.row = 3, .channel = 0, .effect = 0xB, .parameter = 0x02}},
      {2, {.row = 0, .channel = 0, .effect = 0xB, .parameter = 0x00}}},
     replay::SongEnd::Repeats,
     5 * 6 * kTick125,
     5},
    {"PatternLoopRepeatsAreNotAnEnd",
     {0},
     {{0, {.row = 0, .channel = 3, .effect = kE, .parameter = 0x60}},
      {0, {.row = 31, .channel = 3, .effect = kE, .parameter = 0x61}}},
     replay::SongEnd::Repeats,
     96 * 6 * kTick125,
     96},
    {"PatternDelayAndSpeedCount",
     {0},
     {{0, {.row = 0, .channel = 0, .effect = 0xF, .parameter = 0x03}},
      {0, {.row = 1, .channel = 0, .effect = kE, .parameter = 0xE2}}},
     replay::SongEnd::Repeats,
     (64 + 2) * 3 * kTick125,
     64},
    {"TempoSetsTickLength",
     {0},
     {{0, {.row = 0, .channel = 1, .effect = 0xF, .parameter = 0xFA}}},
     replay::SongEnd::Repeats,
     64 * 6 * 0.01,
     64},
    {"SpeedZeroStopsIt",
     {0},
     {{0, {.row = 4, .channel = 0, .effect = 0xF, .parameter = 0x00}}},
     replay::SongEnd::Frozen,
     (4 * 6 + 1) * kTick125,
     5},
    // A break out of a running loop that never comes back to its E6x row
    // leaves the loop active: the scan stops at its limit.
    {"BreakOutOfRunningLoopHasNoEnd",
     {0, 1, 2},
     {{0, {.row = 0, .channel = 0, .effect = 0xD, .parameter = 0x00}},
      {0, {.row = 0, .channel = 1, .effect = kE, .parameter = 0x61}},
      {1, {.row = 0, .channel = 1, .effect = 0xB, .parameter = 0x02}},
      {2, {.row = 0, .channel = 1, .effect = 0xB, .parameter = 0x01}}},
     replay::SongEnd::NoEnd,
     100000 * kTick125,
     100000 / 6 + 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReplaySongLength, testing::ValuesIn(kLengthCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

platform::DosConfig DosIn(const testing_pc::TempDir& dir) {
    platform::DosConfig dos;
    dos.directory = dir.path().string();
    return dos;
}

// The shipped module, loaded by the player's own loader.
class ReplayZorpa : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.copyAsset("zorpa.dat")) << "assets/zorpa.dat is missing";
        storage::InstallXmsStore(player.xmsStore, player.patternStore);
        player::LoadModule(player, "zorpa.dat");
        ASSERT_TRUE(player.moduleLoaded);
    }
    testing_pc::TempDir dir;
    testing_pc::TestPc pc{DosIn(dir)};
    player::Player player{*pc.pc};
};

// The first rows of the tune as the score writes them: the two rows of the
// picture's fall at the tempo fitted to the landing (149, the landing heard
// 70 ms after the replayer plays it), a break into order 1 at row 0, and the
// landing's hit there at tempo 129.
TEST_F(ReplayZorpa, FirstRowsPlayAsTheScoreSays) {
    std::ostringstream out;
    replay::TraceLimits limits;
    limits.rows = 4;
    replay::TraceSong(player.song, player.patternStore, 22222, limits, out);
    const auto lines = Lines(out.str());
    ASSERT_GE(lines.size(), 1u + 4 * 6);
    auto voice = [&](std::size_t line, int v) { return lines[line].substr(18 + 23 * static_cast<std::size_t>(v), 21); };
    EXPECT_EQ(lines[1].substr(0, 16), "000 00  0  6 149");
    EXPECT_EQ(lines[7].substr(0, 16), "000 01  0  6 149");
    EXPECT_EQ(lines[13].substr(0, 16), "001 00  0  6 129");
    // Row 0: channels 0..3 take their pans (kick 5, snare 8, hats 13, bass
    // 9); the riser (sample 11) starts high at volume 0x30 on channel 7 and
    // falls by 128 a tick from tick 1 (2xx with 20: 4 x 32).
    EXPECT_EQ(voice(1, 0), "  0  1712  0  5 ...P.");
    EXPECT_EQ(voice(1, 1), "  0  1712  0  8 ...P.");
    EXPECT_EQ(voice(1, 2), "  0  1712  0 13 ...P.");
    EXPECT_EQ(voice(1, 7), " 11   226 48  3 S....");
    EXPECT_EQ(voice(2, 7), " 11   226 48  3 .....");
    EXPECT_EQ(voice(8, 7), " 11   354 48  3 .....");
    // Row 1: the chords, lead and echo channels take theirs, wide apart.
    EXPECT_EQ(voice(7, 4), "  0  1712  0 13 ...P.");
    EXPECT_EQ(voice(7, 5), "  0  1712  0  2 ...P.");
    EXPECT_EQ(voice(7, 6), "  0  1712  0 14 ...P.");
    // The landing: the impact (2) at C-4, the bass (6) on A-2, the minor pad
    // (9) started 6144 bytes in, the crash (12), which moves its channel to
    // the right.
    EXPECT_EQ(voice(13, 0), "  2   428 64  5 S....");
    EXPECT_EQ(voice(13, 3), "  6  1016 54  9 S....");
    EXPECT_EQ(voice(13, 4), "  9  1016 64 13 S.J..");
    EXPECT_EQ(voice(13, 7), " 12   428 40 11 S..P.");
}

TEST_F(ReplayZorpa, SongLengthRunsToTheJumpBack) {
    const replay::SongLength length = replay::MeasureSongLength(player.song, player.patternStore);
    EXPECT_EQ(length.end, replay::SongEnd::Repeats);
    EXPECT_EQ(length.endOrder, 0);
    EXPECT_EQ(length.endRow, 0);
    // The show's 52.7 s and the tail after it: "about 56 seconds" in the score.
    EXPECT_NEAR(length.seconds, 56.2, 0.5);
}

}  // namespace
