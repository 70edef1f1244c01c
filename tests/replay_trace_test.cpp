// The per-tick trace and the song-length scan, on songs built in code and
// on the demo's own module.
#include <gtest/gtest.h>

#include <sstream>

#include "player/loader.h"
#include "player/player.h"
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
                         [](const auto& info) { return std::string(info.param.name); });

platform::DosConfig DosIn(const testing_pc::TempDir& dir) {
    platform::DosConfig dos;
    dos.directory = dir.path().string();
    return dos;
}

// The shipped module, loaded by the player's own loader.
class ReplayZorpa : public testing::Test {
protected:
    void SetUp() override {
        if (!dir.copyAsset("zorpa.dat")) {
            GTEST_SKIP() << "assets/zorpa.dat is not there yet";
        }
        storage::InstallXmsStore(player.xmsStore, player.patternStore);
        player::LoadModule(player, "zorpa.dat");
        ASSERT_TRUE(player.moduleLoaded);
    }
    testing_pc::TempDir dir;
    testing_pc::TestPc pc{DosIn(dir)};
    player::Player player{*pc.pc};
};

TEST_F(ReplayZorpa, FirstRowsPlayAsTheScoreSays) {
    std::ostringstream out;
    replay::TraceLimits limits;
    limits.rows = 96;
    replay::TraceSong(player.song, player.patternStore, 22222, limits, out);
    const auto lines = Lines(out.str());
    std::vector<std::string> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].substr(7, 2) == " 0") {
            rows.push_back(lines[i].substr(0, 6));
            // Tempo 130 from row 0 on; speed 6, and 3 from row 48 for the roll.
            EXPECT_EQ(lines[i].substr(13, 3), "130") << lines[i];
            EXPECT_EQ(lines[i].substr(10, 2), rows.size() > 32 + 48 ? " 3" : " 6") << lines[i];
        }
    }
    ASSERT_EQ(rows.size(), 96U);
    // Rows 0..31 play twice (E60 on row 0, E61 on row 31), then row 32 follows.
    EXPECT_EQ(rows[0], "000 00");
    EXPECT_EQ(rows[31], "000 31");
    EXPECT_EQ(rows[32], "000 00");
    EXPECT_EQ(rows[64], "000 32");
    EXPECT_EQ(rows[95], "000 63");
    // Row 0: the hat (sample 4, C-3 = period 856) at volume 0x30 on channel 0
    // and the minor pad (sample 9, A-1 = period 2032) at 0x10 on channel 2.
    EXPECT_EQ(lines[1].substr(18, 22), "  4   856 48  3 S.... ");
    EXPECT_EQ(lines[1].substr(64, 22), "  9  2032 16 12 S.... ");
    // The pad swells by one step on every later tick of its A10 rows.
    EXPECT_EQ(lines[8].substr(64, 22), "  9  2032 17 12 ....V ");
}

TEST_F(ReplayZorpa, SongLengthRunsToTheJumpBack) {
    const replay::SongLength length = replay::MeasureSongLength(player.song, player.patternStore);
    EXPECT_EQ(length.end, replay::SongEnd::Repeats);
    EXPECT_EQ(length.endOrder, 0);
    EXPECT_EQ(length.endRow, 0);
    EXPECT_NEAR(length.seconds, 81.2, 0.5);  // "about 81 seconds" in the score
    // Every tick at tempo 130.
    EXPECT_NEAR(length.seconds, length.ticks * 2.5 / 130, 1e-6);
}

}  // namespace
