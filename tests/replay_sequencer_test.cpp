// The tick sequencer: row length, order sequence, jumps and breaks, loops,
// pattern delay, speed 0, the pattern hints, and starting and stopping.
#include <gtest/gtest.h>

#include "player/music.h"
#include "player_state/player.h"
#include "replay/sequencer.h"
#include "replay_fixture.h"
#include "test_pc.h"

namespace {

using replay_fixture::Cell;
using replay_fixture::FixtureSong;
using replay_fixture::RowsPlayed;

// Extended effect: the high digit of the parameter picks the sub-effect and the low digit is its
// argument. With digit 6, 0x60 marks a loop start and 0x62 sends playback back twice; with digit
// E, 0xE2 repeats the row two more times.
constexpr std::uint8_t kE = 0x0E;

// The tick counter is read after each call, so the call that processes row 0 already shows 1. The
// seventh call finds the counter at the speed, 6, moves to row 1 and leaves 1 again. Parameter
// 0x37 raises the note by 3 and then 7 semitones, which gives the periods 1712, 1440 and 1140 in
// turn.
TEST(ReplaySequencer, SpeedSixRowProcessedOnFirstOfSixTicks) {
    FixtureSong f;
    f.Put(0, {{.row = 0, .channel = 0, .note = 0x40, .sample = 1, .effect = 0x00, .parameter = 0x37}});
    f.Start();
    std::vector<std::string> positions;
    std::vector<std::uint32_t> periods;
    for (int i = 0; i < 7; ++i) {
        auto context = f.Context();
        const bool processed = replay::SequencerTick(context);
        positions.push_back(f.Position() + "." + std::to_string(f.play.song.tick) + (processed ? "*" : ""));
        periods.push_back(f.play.voices[0].period);
    }
    EXPECT_EQ(positions, (std::vector<std::string>{"0:0.1*", "0:0.2", "0:0.3", "0:0.4", "0:0.5", "0:0.6", "0:1.1*"}));
    // The arpeggio is a per-tick effect: it moved on every one of the six ticks.
    EXPECT_EQ(periods, (std::vector<std::uint32_t>{1712, 1440, 1140, 1712, 1440, 1140, 1712}));
}

// Two patterns of 64 rows at six ticks take 768 ticks. Tick 769 processes the first row of the
// next pass, so 129 rows are expected and rows[128] shows the wrap.
TEST(ReplaySequencer, AfterLastRowOfLastOrderContinuesAtOrderZero) {
    FixtureSong f(4, {0, 1}, 2);
    f.Start();
    const auto rows = RowsPlayed(f, 2 * 64 * 6 + 1);
    ASSERT_EQ(rows.size(), 129U);
    EXPECT_EQ(rows[63], "0:63");
    EXPECT_EQ(rows[64], "1:0");
    EXPECT_EQ(rows[127], "1:63");
    EXPECT_EQ(rows[128], "0:0");
}

// Cells are addressed by pattern, while the expected rows are written as order:row, so the two
// numbers differ where the order list does not simply count up. No case changes the speed, so
// ticks is six for each expected row.
struct OrderCase {
    const char* name;
    std::vector<std::uint8_t> orders;
    std::vector<std::pair<int, Cell>> cells;  // pattern, cell
    int ticks;
    std::vector<std::string> rows;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure;
// without it the struct would be dumped as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class ReplayOrderSequence : public testing::TestWithParam<OrderCase> {};

TEST_P(ReplayOrderSequence, VisitsRows) {
    const OrderCase& c = GetParam();
    // Four patterns exist whatever the order list holds, so a case may put cells in patterns 0 to
    // 3.
    FixtureSong f(4, c.orders, 4);
    for (const auto& [pattern, cell] : c.cells) {
        f.Put(pattern, cell);
    }
    f.Start();
    EXPECT_EQ(RowsPlayed(f, c.ticks), c.rows);
}

// A break parameter is read as two decimal digits: 0x15 is row 15. Rows 64 and up, as in 0x64 and
// 0x70, become row 0 one order further on, so from order 0 of a two-order song the target passes
// the end and wraps to 0. A jump and a break on one row combine in either channel order. In the
// last case 0x61 first aims at row 0, as no start was marked, and the break makes that row 1; when
// row 2 comes round with the loop used up, the break leads to 1:1.
const OrderCase kOrderCases[] = {
    {"BreakOnLastOrderGoesToOrderZero",
     {0, 1},
     {{0, {.row = 1, .channel = 0, .effect = 0xD, .parameter = 0x00}},
      {1, {.row = 1, .channel = 3, .effect = 0xD, .parameter = 0x02}}},
     6 * 5,
     {"0:0", "0:1", "1:0", "1:1", "0:2"}},
    {"BreakToRow70MovesToTheOrderAfterTheTarget",
     {0, 1, 2},
     {{0, {.row = 1, .channel = 0, .effect = 0xD, .parameter = 0x70}}},
     6 * 3,
     {"0:0", "0:1", "2:0"}},
    {"BreakRow64OnLastButOneOrderWrapsToOrderZero",
     {0, 1},
     {{0, {.row = 0, .channel = 1, .effect = 0xD, .parameter = 0x64}}},
     6 * 2,
     {"0:0", "0:0"}},
    {"BreakInChannel0AndJumpInChannel2",
     {0, 1, 2, 3},
     {{0, {.row = 0, .channel = 0, .effect = 0xD, .parameter = 0x10}},
      {0, {.row = 0, .channel = 2, .effect = 0xB, .parameter = 0x03}}},
     6 * 2,
     {"0:0", "3:10"}},
    {"JumpInChannel0AndBreakInChannel2",
     {0, 1, 2, 3},
     {{0, {.row = 0, .channel = 0, .effect = 0xB, .parameter = 0x02}},
      {0, {.row = 0, .channel = 2, .effect = 0xD, .parameter = 0x15}}},
     6 * 2,
     {"0:0", "2:15"}},
    {"JumpPastSongLengthIsIgnored",
     {0, 1, 2, 3, 0},
     {{0, {.row = 0, .channel = 0, .effect = 0xB, .parameter = 0x05}}},
     6 * 2,
     {"0:0", "0:1"}},
    {"SkipEntryIsSteppedOverAndEndEntryGoesToOrderZero",
     {0, 254, 1, 255, 2},
     {{0, {.row = 0, .channel = 0, .effect = 0xD, .parameter = 0x00}},
      {1, {.row = 0, .channel = 0, .effect = 0xD, .parameter = 0x00}}},
     6 * 3,
     {"0:0", "2:0", "0:0"}},
    {"LoopFromRow4ToRow7PlaysThreeTimes",
     {0},
     {{0, {.row = 4, .channel = 1, .effect = kE, .parameter = 0x60}},
      {0, {.row = 7, .channel = 1, .effect = kE, .parameter = 0x62}}},
     6 * 17,
     {"0:0", "0:1", "0:2", "0:3", "0:4", "0:5", "0:6", "0:7", "0:4", "0:5", "0:6", "0:7", "0:4", "0:5", "0:6", "0:7",
      "0:8"}},
    {"LoopOnRowZeroPlaysItThreeTimes",
     {0},
     {{0, {.row = 0, .channel = 0, .effect = kE, .parameter = 0x62}}},
     6 * 4,
     {"0:0", "0:0", "0:0", "0:1"}},
    // One loop state for the whole song: the start row marked in pattern 0
    // is where a loop in pattern 1 returns to.
    {"LoopStartCarriesAcrossPatterns",
     {0, 1},
     {{0, {.row = 2, .channel = 0, .effect = kE, .parameter = 0x60}},
      {0, {.row = 3, .channel = 0, .effect = 0xD, .parameter = 0x00}},
      {1, {.row = 3, .channel = 0, .effect = kE, .parameter = 0x61}}},
     6 * 11,
     {"0:0", "0:1", "0:2", "0:3", "1:0", "1:1", "1:2", "1:3", "1:2", "1:3", "1:4"}},
    // The break in a later channel replaces the loop's row but stays in the order.
    {"LoopThenBreakOnTheSameRow",
     {0, 1},
     {{0, {.row = 2, .channel = 0, .effect = kE, .parameter = 0x61}},
      {0, {.row = 2, .channel = 1, .effect = 0xD, .parameter = 0x01}}},
     6 * 6,
     {"0:0", "0:1", "0:2", "0:1", "0:2", "1:1"}},
};

// GoogleTest builds the test names from these strings, so each must be unique and hold no spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ReplayOrderSequence, testing::ValuesIn(kOrderCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Parameter 0xE2 gives row 0 three passes of six ticks, 18 in all, and the extra tick starts row
// 1. Slide parameter 1 takes 4 off the period at each tick after the first: 17 slides bring 1712
// down to 1644.
TEST(ReplaySequencer, PatternDelayHoldsRowWhileTickEffectsGoOn) {
    FixtureSong f;
    f.Put(0, {{.row = 0, .channel = 0, .effect = kE, .parameter = 0xE2},
              {.row = 0, .channel = 1, .note = 0x40, .sample = 1, .effect = 0x1, .parameter = 0x01}});
    f.Start();
    const auto rows = RowsPlayed(f, 3 * 6 + 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"0:0", "0:1"}));
    // Ticks 1..5, then all six ticks of both repeats, then tick 0 of row 1
    // (the effect of row 1 is none, so it stops there).
    EXPECT_EQ(f.play.channels[1].period, 1712 - 4 * (5 + 6 + 6));
    // A0 is logged when a row of pattern 0 is processed. Two entries for rows 0 and 1 mean that
    // the repeats did not process the held row again.
    EXPECT_EQ(std::count(f.cells.calls.begin(), f.cells.calls.end(), "A0"), 2);
}

TEST(ReplaySequencer, SpeedZeroFreezesSongAndVoices) {
    FixtureSong f;
    f.Put(0, {{.row = 0, .channel = 0, .note = 0x40, .sample = 1, .effect = 0x1, .parameter = 0x01},
              {.row = 1, .channel = 0, .effect = 0x1, .parameter = 0x00},
              {.row = 1, .channel = 1, .effect = 0xF, .parameter = 0x00}});
    f.Start();
    f.Ticks(7);  // row 0 and tick 0 of row 1, which sets speed 0
    // A copy of the state, not a reference, so the ticks below have something fixed to be compared
    // with.
    const auto frozen = f.play;
    EXPECT_EQ(frozen.song.speed, 0);
    f.cells.calls.clear();
    // At speed 6 fifty ticks would cross eight rows, so a song that still moved would show it.
    for (int i = 0; i < 50; ++i) {
        const auto voices = f.Tick();
        EXPECT_EQ(voices[0].period, frozen.voices[0].period);
        EXPECT_EQ(voices[0].flags, 0);
    }
    EXPECT_EQ(f.Position(), "0:1");
    EXPECT_EQ(f.play.song.tick, frozen.song.tick);
    EXPECT_EQ(f.play.channels[0].period, frozen.channels[0].period);
    // Only the pattern hint still runs.
    EXPECT_EQ(f.cells.calls, std::vector<std::string>(50, "P0"));
}

// The digit in a hint is a pattern number. Early in a pattern the P entry names the pattern being
// played; on row 63 it names the one that the next order plays.
TEST(ReplaySequencer, PatternHintsNameWhatPlaysNext) {
    FixtureSong f(4, {0, 1, 2}, 3);
    f.Put(1, {{.row = 0, .channel = 3, .effect = 0xB, .parameter = 0x00}});
    f.Start();
    f.Tick();
    EXPECT_EQ(f.cells.calls, (std::vector<std::string>{"A0", "R0", "P0"}));
    // With the tick before, this makes 378 ticks, which is 63 rows of six, so the next tick opens
    // row 63.
    f.Ticks(62 * 6 + 5);
    f.cells.calls.clear();
    f.Tick();  // first tick of row 63: the next pattern is brought in
    EXPECT_EQ(f.cells.calls, (std::vector<std::string>{"A0", "R0", "P1"}));
    f.Ticks(5);
    f.cells.calls.clear();
    f.Tick();  // the jump on order 1, row 0 names order 0 twice
    EXPECT_EQ(f.cells.calls, (std::vector<std::string>{"A1", "R1", "P0", "P0"}));
}

// Orders 0 and 1 play patterns 2 and 1, so a hint that gave the order number in place of the
// pattern would show.
TEST(ReplaySequencer, BreakOnLastOrderHintsPatternOfOrderZero) {
    FixtureSong f(4, {2, 1}, 3);
    f.Put(1, {.row = 0, .channel = 0, .effect = 0xD, .parameter = 0x00});
    f.Start();
    // Plays order 0 to its end; the next tick processes the break at order 1, row 0.
    f.Ticks(64 * 6);
    f.cells.calls.clear();
    f.Tick();
    // The order list holds 0 past the song's end; the song goes on with order 0, pattern 2.
    EXPECT_EQ(f.cells.calls, (std::vector<std::string>{"A1", "R1", "P2", "P2"}));
    // The five remaining ticks finish the row. After a break the position already names the target
    // by then, whereas a plain step to the next row shows at that row's first tick.
    f.Ticks(5);
    EXPECT_EQ(f.Position(), "0:0");
}

// The fields set beforehand are leftovers that the start must replace. Channel 20 lies outside the
// six-channel song, so its check shows that the reset reaches channel records the song does not
// use.
TEST(ReplaySequencer, StartMusicPreparesSongFromOrderZero) {
    FixtureSong f(6, {2, 0}, 3);
    f.play.channels[20].volume = 33;
    f.play.voices[5].hwVolume = 7;
    f.play.song.orderPos = 1;
    f.play.song.samplesPerTick = 0;
    auto context = f.Context();
    // With the software mixer a tick is measured in output samples. Tempo 125 means 50 ticks a
    // second, and 22222 / 50 cut to a whole number is the 444 expected below.
    context.timing.kind = replay::TickTiming::Kind::SoftwareMixer;
    replay::StartMusic(context, true);
    const auto& play = f.play;
    EXPECT_EQ(play.song.playing, 1);
    EXPECT_EQ(play.song.orderPos, 0);
    EXPECT_EQ(play.song.speed, 6);
    EXPECT_EQ(play.song.tempo, 125);
    // The index of the song's last voice, one less than its channel count; a stopped song has -1
    // here.
    EXPECT_EQ(play.song.lastVoice, 5);
    EXPECT_EQ(play.song.samplesPerTick, 444);
    EXPECT_EQ(play.channels[20].volume, 0);
    EXPECT_EQ(play.channels[20].pan, 7);
    EXPECT_EQ(play.voices[5].hwVolume, 20000);
    // Left, right, right, left, repeated every four channels, so channels 4 and 5 begin the
    // pattern again.
    const std::uint8_t pans[6] = {3, 12, 12, 3, 3, 12};
    for (std::size_t n = 0; n < 6; ++n) {
        EXPECT_EQ(play.channels[n].pan, pans[n]) << n;
        EXPECT_EQ(play.voices[n].pan, pans[n]) << n;
    }
    // Order 0 holds pattern 2, so the entries name 2 and not 0.
    EXPECT_EQ(f.cells.calls, (std::vector<std::string>{"P2", "A2"}));
}

// The second argument of StartMusic tells whether a module is loaded. Volume 9 serves as a mark: a
// start that went ahead would reset the channel and wipe it.
TEST(ReplaySequencer, StartMusicWhilePlayingOrWithoutModuleChangesNothing) {
    FixtureSong f;
    f.Put(0, {{.row = 0, .channel = 0, .note = 0x40, .sample = 1}});
    auto context = f.Context();
    f.play.channels[0].volume = 9;
    context.timing.kind = replay::TickTiming::Kind::SoftwareMixer;
    replay::StartMusic(context, false);
    EXPECT_EQ(f.play.song.playing, 0);
    EXPECT_EQ(f.play.channels[0].volume, 9);
    EXPECT_TRUE(f.cells.calls.empty());

    f.Start();
    // Eight ticks are row 0 and two ticks of row 1, so a restart would be visible in both the row
    // and the tick counter.
    f.Ticks(8);
    const auto before = f.play;
    f.cells.calls.clear();
    context.timing.kind = replay::TickTiming::Kind::SoftwareMixer;
    replay::StartMusic(context, true);
    EXPECT_EQ(f.Position(), "0:1");
    EXPECT_EQ(f.play.song.tick, before.song.tick);
    EXPECT_EQ(f.play.channels[0].volume, before.channels[0].volume);
    EXPECT_EQ(f.play.voices[0].sample, 1);
    EXPECT_TRUE(f.cells.calls.empty());
}

// Voice 4 lies past the four-channel song. Its volume and flags must outlive the stop, because the
// song does not own that voice.
TEST(ReplaySequencer, StopMusicSilencesSongVoicesOnly) {
    FixtureSong f;
    f.Put(0,
          {{.row = 0, .channel = 0, .note = 0x40, .sample = 1}, {.row = 0, .channel = 3, .note = 0x30, .sample = 2}});
    f.Start();
    f.Tick();
    f.play.voices[4].volume = 40;
    // A wrong value on purpose: the 444 below shows that stopping works out the tick length
    // afresh.
    f.play.song.samplesPerTick = 1;
    auto context = f.Context();
    context.timing.kind = replay::TickTiming::Kind::SoftwareMixer;
    replay::StopMusic(context);
    EXPECT_EQ(f.play.song.playing, 0);
    EXPECT_EQ(f.play.song.lastVoice, -1);
    EXPECT_EQ(f.play.song.samplesPerTick, 444);
    for (std::size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(f.play.voices[n].volume, 0) << n;
        EXPECT_EQ(f.play.voices[n].sample, 0) << n;
        EXPECT_EQ(f.play.voices[n].flags, 0x21) << n;
    }
    EXPECT_EQ(f.play.voices[4].volume, 40);
    EXPECT_EQ(f.play.voices[4].flags, 0);
    // A stopped song does not tick.
    EXPECT_FALSE(replay::SequencerTick(context));
    // A tick that runs replaces the flags of the previous one, so flags that still stand show that
    // the refused tick left the voices alone.
    EXPECT_EQ(f.play.voices[0].flags, 0x21);
}

// The player's wrappers build the replay context from the player's own fields, such as the song,
// the pattern store and the output mode. Until moduleLoaded is set a start does nothing, even with
// a song in place.
TEST(ReplaySequencer, PlayerOperationsUseItsModuleAndDevice) {
    testing_pc::TestPc pc;
    player::Player p(*pc.pc);
    FixtureSong f;
    p.song = f.song;
    p.patternStore = f.store;
    // This output mode has its tick length in timer units instead of samples. The field is zeroed
    // before the start and again before the stop, so 200 afterwards proves that both calls set it.
    p.config.outputMode = 1;
    p.play.song.timerUnitsPerTick = 0;
    player::StartMusic(p);
    EXPECT_EQ(p.play.song.playing, 0);

    p.moduleLoaded = true;
    player::StartMusic(p);
    EXPECT_EQ(p.play.song.playing, 1);
    EXPECT_EQ(p.play.song.timerUnitsPerTick, 200);
    replay::ReplayContext context = player::ReplayContextOf(p);
    EXPECT_TRUE(replay::SequencerTick(context));
    EXPECT_EQ(p.play.song.tick, 1);
    p.play.song.timerUnitsPerTick = 0;
    player::StopMusic(p);
    EXPECT_EQ(p.play.song.timerUnitsPerTick, 200);
    EXPECT_EQ(p.play.voices[0].flags, 0x21);

    p.play.channels[2].effect = 4;
    p.play.voices[2].enabled = 0;
    // The effect becomes 255 and not 0, because 0 is itself an effect, the arpeggio. 1712 is the
    // period of note 0x40.
    replay::ResetChannel(p.play, 2);
    EXPECT_EQ(p.play.channels[2].effect, 255);
    EXPECT_EQ(p.play.channels[2].period, 1712);
    EXPECT_EQ(p.play.voices[2].enabled, 1);
}

}  // namespace
