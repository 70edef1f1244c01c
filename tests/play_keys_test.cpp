// The player tool's keys and its play options, below the command line: the
// terminal's bytes as keys, the order keys against the replayer's own
// position jump, the output stage's gain, fade and full-scale count, and
// the length of repeated passes through a song's loop point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/play/keys.h"
#include "host/play/output_stage.h"
#include "host/play/song_plan.h"
#include "replay/sequencer.h"
#include "replay/song_length.h"
#include "tests/replay_fixture.h"
#include "tools/play/progress.h"

namespace {

using play_tool::Key;
using replay_fixture::FixtureSong;

TEST(PlayKeys, DecodesWhatATerminalSends) {
    struct Case {
        std::string bytes;
        std::vector<Key> keys;
    };
    const Case cases[] = {
        {" ", {Key::Pause}},
        {"\x1b[C\x1b[D", {Key::NextOrder, Key::PreviousOrder}},
        {"\x1bOA\x1bOB", {Key::VolumeUp, Key::VolumeDown}},  // application cursor mode
        {"np", {Key::NextFile, Key::PreviousFile}},
        {"q", {Key::Quit}},
        {"\x1b", {Key::Quit}},              // Esc alone in its read
        {"\x1bq", {Key::Quit, Key::Quit}},  // Esc, then another key
        {"h?", {Key::Help, Key::Help}},
        {"190", {Key::Channel1, static_cast<Key>(static_cast<int>(Key::Channel1) + 8), Key::Channel10}},
        {"x\x1b[1;5C\x1b[15~z", {}},  // no key: a modified arrow, F5, letters without a use
        {"\x1b[", {}},                // a sequence cut short is dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        play_tool::KeyDecoder decoder;
        EXPECT_EQ(decoder.feed(c.bytes), c.keys);
    }
}

TEST(PlayKeys, NeighbourOrdersSkipAndWrapAsTheSongPlays) {
    FixtureSong f(4, {0, 254, 1, 2, 255, 3});
    // Orders 0, 2 and 3 play; 1 is a skip entry, 4 ends the song.
    struct Case {
        std::uint8_t from;
        int direction;
        std::uint8_t to;
    };
    const Case cases[] = {{0, 1, 2}, {2, 1, 3}, {3, 1, 0}, {0, -1, 3}, {3, -1, 2}, {2, -1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(play_tool::NeighbourOrder(f.song, c.from, c.direction), c.to) << int{c.from} << " by " << c.direction;
    }
}

// Order 0 sets up effect memories and the tempo; row 1 (in one song) holds
// a B02. The key, pressed on the last tick of row 1 in the song without the
// B02, leaves the song where the B02 leaves it.
TEST(PlayKeys, AnOrderKeyMovesTheSongAsItsOwnPositionJump) {
    auto build = [](bool withJump) {
        auto f = std::make_unique<FixtureSong>(4, std::vector<std::uint8_t>{0, 1, 2}, 3);
        f->Put(0, {{.row = 0, .channel = 0, .note = 24, .sample = 1, .effect = 0x4, .parameter = 0x37},
                   {.row = 0, .channel = 1, .note = 30, .sample = 2, .effect = 0x1, .parameter = 0x05},
                   {.row = 0, .channel = 2, .effect = 0xF, .parameter = 0x90}});
        if (withJump) {
            f->Put(0, {.row = 1, .channel = 3, .effect = 0xB, .parameter = 0x02});
        }
        f->Put(2, {{.row = 0, .channel = 0, .effect = 0x4, .parameter = 0x00},
                   {.row = 0, .channel = 1, .effect = 0x1, .parameter = 0x00}});
        f->Start();
        return f;
    };
    auto jumped = build(true);
    auto keyed = build(false);
    jumped->Ticks(12 + 1);  // rows 0 and 1, then the first tick of the row the jump leads to
    keyed->Ticks(12);
    play_tool::JumpToOrder(keyed->play, 2);
    keyed->Ticks(1);
    EXPECT_EQ(jumped->Position(), "2:0");
    EXPECT_EQ(keyed->Position(), jumped->Position());
    EXPECT_EQ(keyed->play.song.tick, jumped->play.song.tick);
    EXPECT_EQ(keyed->play.song.tempo, 0x90);
    for (unsigned n = 0; n < 4; ++n) {
        const replay::ChannelState& a = jumped->play.channels[n];
        const replay::ChannelState& b = keyed->play.channels[n];
        SCOPED_TRACE(n);
        EXPECT_EQ(b.vibratoParam, a.vibratoParam);
        EXPECT_EQ(b.portaUpParam, a.portaUpParam);
        EXPECT_EQ(b.period, a.period);
        EXPECT_EQ(b.vibratoPos, a.vibratoPos);
        EXPECT_EQ(b.volume, a.volume);
    }
    EXPECT_EQ(keyed->play.channels[0].vibratoParam, 0x37) << "the vibrato's memory is kept across the jump";

    // Pressed in the middle of a row, the key starts the new order's row 0 on the next tick.
    auto mid = build(false);
    mid->Ticks(3);
    play_tool::JumpToOrder(mid->play, 1);
    mid->Ticks(1);
    EXPECT_EQ(mid->Position(), "1:0");
    EXPECT_EQ(mid->play.song.tick, 1);
}

TEST(PlayOutputStage, GainsFadesAndCountsFullScale) {
    struct Sink : machine::SoundOutput {
        std::vector<std::int16_t> got;
        void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t) override {
            got.insert(got.end(), samples, samples + frames * static_cast<std::size_t>(channels));
        }
    } sink;
    play_tool::OutputStage stage(sink);
    stage.setGainDb(20 * std::log10(2.0));  // twice
    const std::vector<std::int16_t> in = {1000, -1000, 20000, -20000, 32767, 0};
    stage.play(in.data(), 3, 2, 100);
    EXPECT_EQ(sink.got, (std::vector<std::int16_t>{2000, -2000, 32767, -32768, 32767, 0}));
    EXPECT_EQ(stage.clipped(), 3u) << "two made loud by the gain and one the card left at full scale";
    EXPECT_EQ(stage.samples(), 6u);

    // A fade over the last half second of one second, at 100 frames a second.
    sink.got.clear();
    stage.setGainDb(0);
    stage.restart();
    stage.setFade(1.0, 0.5);
    const std::vector<std::int16_t> steady(100, 10000);
    stage.play(steady.data(), 100, 1, 100);
    EXPECT_EQ(sink.got[49], 10000);
    EXPECT_EQ(sink.got[75], 5000);
    EXPECT_EQ(sink.got[99], 200);
    for (std::size_t i = 51; i < 100; ++i) {
        EXPECT_LT(sink.got[i], sink.got[i - 1]) << i;
    }
}

// At 0 dB the card's samples go through as they are; at either end of the
// gain's range nothing overflows on the way to full scale.
TEST(PlayOutputStage, ZeroDecibelsPassesTheSamplesAndTheEndsOfTheRangeSaturate) {
    struct Sink : machine::SoundOutput {
        std::vector<std::int16_t> got;
        void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t) override {
            got.assign(samples, samples + frames * static_cast<std::size_t>(channels));
        }
    } sink;
    play_tool::OutputStage stage(sink);
    const std::vector<std::int16_t> in = {32767, -32768, -32767, 32766, 1, -1, 0, 12345};
    stage.play(in.data(), 4, 2, 44100);
    EXPECT_EQ(sink.got, in);
    EXPECT_EQ(stage.clipped(), 2u) << "only the two at full scale";

    struct Case {
        double db;
        std::vector<std::int16_t> out;
        std::uint64_t clipped;
    };
    const Case cases[] = {
        {30, {32767, -32768, -32768, 32767, 32, -32, 0, 32767}, 5},
        {-60, {33, -33, -33, 33, 0, 0, 0, 12}, 0},
        {-6.0206, {16384, -16384, -16383, 16383, 1, 0, 0, 6173}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        play_tool::OutputStage scaled(sink);
        scaled.setGainDb(c.db);
        scaled.play(in.data(), 4, 2, 44100);
        EXPECT_EQ(sink.got, c.out);
        EXPECT_EQ(scaled.clipped(), c.clipped);
    }
}

// Orders 0, 1, 2; order 2 jumps back to order 1: the first pass plays three
// patterns, each pass after it two.
TEST(PlayRepeat, PassesGoThroughTheSongsOwnLoopPoint) {
    FixtureSong f(4, {0, 1, 2}, 3);
    f.Put(2, {.row = 63, .channel = 0, .effect = 0xB, .parameter = 0x01});
    const double pattern = 64 * 6 * 2.5 / 125;
    const replay::SongLength once = replay::MeasureSongLength(f.song, f.store);
    struct Case {
        std::uint8_t start;
        int repeat;
        double seconds;
    };
    const Case cases[] = {
        {0, 0, 3 * pattern}, {0, 1, 5 * pattern}, {0, 3, 9 * pattern}, {1, 0, 2 * pattern}, {2, 1, 3 * pattern},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << int{c.start} << " repeat " << c.repeat);
        const play_tool::SongPlan plan = play_tool::PlanSong(f.song, f.store, c.start, c.repeat);
        EXPECT_EQ(plan.end, replay::SongEnd::Repeats);
        EXPECT_EQ(plan.passes, static_cast<std::uint32_t>(c.repeat + 1));
        EXPECT_NEAR(plan.seconds, c.seconds, 1e-9);
        // At tempo 125 the UltraSound's ticks take 12 and 13 interrupts in
        // turn, 20 ms a pair; the Sound Blaster's 444 samples at 22222 Hz.
        const double ticks = c.seconds / 0.02;
        EXPECT_NEAR(plan.ultraSoundSeconds, c.seconds, 1e-9);
        EXPECT_EQ(static_cast<double>(plan.blasterFrames), 444 * ticks);
        EXPECT_NEAR(plan.blasterSeconds, 444 * ticks / 22222, 1e-9);
    }
    EXPECT_NEAR(play_tool::PlanSong(f.song, f.store, 0, 0).seconds, once.seconds, 1e-9) << "as --info measures it";

    // Speed 0 ends every pass at once.
    FixtureSong frozen(4, {0});
    frozen.Put(0, {.row = 2, .channel = 0, .effect = 0xF, .parameter = 0x00});
    const play_tool::SongPlan plan = play_tool::PlanSong(frozen.song, frozen.store, 0, 4);
    EXPECT_EQ(plan.end, replay::SongEnd::Frozen);
    EXPECT_NEAR(plan.seconds, replay::MeasureSongLength(frozen.song, frozen.store).seconds, 1e-9);
}

// Each pass has the scan's whole limit: many passes of a song are all
// planned, however far past the limit they go together, up to the bound,
// where the plan says it is too long rather than ending early.
TEST(PlayRepeat, EveryPassAskedForIsPlannedUpToTheStatedBound) {
    FixtureSong f(4, {0, 1, 2}, 3);
    f.Put(2, {.row = 63, .channel = 0, .effect = 0xB, .parameter = 0x01});
    const double pattern = 64 * 6 * 2.5 / 125;
    constexpr std::uint32_t kSmallLimit = 2000;  // ticks: less than three passes
    struct Case {
        int repeat;
        double maxSeconds;
        bool tooLong;
    };
    const Case cases[] = {
        {10, play_tool::kMaxPlanSeconds, false}, {400, play_tool::kMaxPlanSeconds, false}, {10, 10 * pattern, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "repeat " << c.repeat << " bound " << c.maxSeconds);
        const play_tool::SongPlan plan = play_tool::PlanSong(f.song, f.store, 0, c.repeat, kSmallLimit, c.maxSeconds);
        EXPECT_EQ(plan.tooLong, c.tooLong);
        if (!c.tooLong) {
            EXPECT_EQ(plan.end, replay::SongEnd::Repeats);
            EXPECT_NEAR(plan.seconds, (3 + 2 * c.repeat) * pattern, 1e-6);
        }
    }
}

TEST(PlayProgress, TellsPercentSpeedAndTimeLeft) {
    EXPECT_EQ(play_tool::ProgressText(1, 1, 0.431, 118.24, 65.4), " 43%  118.2x real time  1:05 left");
    EXPECT_EQ(play_tool::ProgressText(2, 5, 1.0, 9.0, 0), "file 2/5  100%  9.0x real time  0:00 left");
    EXPECT_EQ(play_tool::ProgressText(1, 2, -0.1, 0, -3), "file 1/2    0%  0.0x real time  0:00 left");
}

}  // namespace
