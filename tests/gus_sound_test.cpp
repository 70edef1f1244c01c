/*
 * Plays small generated songs through the player on a simulated card, then checks the recorded
 * sound and the bytes in card memory. SineSong builds a note of known pitch, SongRig loads it,
 * virtual time runs, and Analyse turns the recorded stereo frames into a frequency and a loudness
 * per side. The card is flushed before its samples are read, so that the recording reaches up to
 * the present moment. The load test starts no music and looks at card memory directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "player/music.h"
#include "tests/gus_fixture.h"

namespace {

using gus_fixture::SongRig;
using player_fixture::FixtureModule;
using player_fixture::FixtureSample;

// Serves both as the bytes in one sine period and as the sample's length in words, so the loop
// holds exactly two periods and joins without a jump.
constexpr int kWaveBytes = 32;

// One looped sample: two periods of a sine, 32 bytes each.
FixtureModule SineSong(int channel) {
    FixtureModule m;
    FixtureSample& s = m.sample(1);
    s.lengthWords = kWaveBytes;  // 64 bytes
    s.loopStartWords = 0;
    s.loopLengthWords = kWaveBytes;
    s.volume = 64;
    for (int i = 0; i < 2 * kWaveBytes; ++i) {
        // The peak of 100 fits a signed byte. The detour through int8_t matters: converting a
        // negative double straight to an unsigned byte is undefined, while this way -100 is stored
        // as 156.
        const double x = 100.0 * std::sin(2.0 * std::numbers::pi * i / kWaveBytes);
        s.data.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(x))));
    }
    m.cell(0, 0, channel, 428, 1, 0, 0);  // middle C: 8363 Hz through the sample
    return m;
}

struct Measure {
    double hz;
    double leftRms;
    double rightRms;
};

// Finds the pitch from upward zero crossings of left plus right: rises at frames 100, 269 and 438
// are two periods in 338 frames, about 261 Hz at a rate of 44100. Fewer than two rises give 0 Hz
// instead of a division by zero. The recording must be longer than skipFrames, as the subtraction
// is unsigned.
Measure Analyse(const std::vector<std::int16_t>& stereo, std::uint32_t rate, std::size_t skipFrames) {
    const std::size_t frames = stereo.size() / 2;
    double left = 0;
    double right = 0;
    int rises = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t i = skipFrames + 1; i < frames; ++i) {
        const double l = stereo[2 * i];
        const double r = stereo[2 * i + 1];
        left += l * l;
        right += r * r;
        const int a = stereo[2 * (i - 1)] + stereo[2 * (i - 1) + 1];
        const int b = stereo[2 * i] + stereo[2 * i + 1];
        if (a < 0 && b >= 0) {
            if (rises == 0) {
                first = i;
            }
            last = i;
            ++rises;
        }
    }
    const double n = static_cast<double>(frames - skipFrames);
    const double hz = rises > 1 ? (rises - 1) * static_cast<double>(rate) / static_cast<double>(last - first) : 0.0;
    return {hz, std::sqrt(left / n), std::sqrt(right / n)};
}

TEST(GusSound, LoopedSampleSoundsAtItsPitchWhereItsPanSays) {
    struct Case {
        std::uint8_t irq;
        int channel;  // 0 and 3 sit left (pan 3), 1 and 2 right (pan 12)
        bool leftLouder;
    };
    for (const Case c : {Case{11, 0, true}, Case{11, 1, false}, Case{0, 2, false}, Case{0, 3, true}}) {
        SongRig s(SineSong(c.channel), c.irq);
        ASSERT_EQ(s.player().config.loadError, 0);
        player::StartMusic(s.player());
        s.m().wait(1'000'000'000);
        s.rig->card->flush();
        const std::uint32_t rate = s.rig->out.rate;
        ASSERT_EQ(rate, machine::Gus::RateForVoices(14));
        // The note starts on the first tick and rises for a few ms.
        const Measure got = Analyse(s.rig->out.samples, rate, rate / 10);
        const double expected = 14317456.0 / 1712.0 / kWaveBytes;  // 261.4 Hz
        // Frequency control is a whole number of 1/1024 steps: 194 at 44100 / 1.62 Hz.
        EXPECT_NEAR(got.hz, expected, expected * 0.01) << int{c.irq} << " " << c.channel;
        const double louder = std::max(got.leftRms, got.rightRms);
        const double quieter = std::min(got.leftRms, got.rightRms);
        EXPECT_GT(louder, 1000.0) << "a full-volume note is clearly audible";
        // Pans 3 and 12 put twice the amplitude on one side as on the other.
        EXPECT_NEAR(louder / quieter, 2.0, 0.1) << c.channel;
        // The ratio above is the same whichever side is louder, so the side needs its own check.
        EXPECT_EQ(got.leftRms > got.rightRms, c.leftLouder) << c.channel;
    }
}

TEST(GusSound, StoppedSongFallsSilent) {
    SongRig s(SineSong(0), 11);
    player::StartMusic(s.player());
    s.m().wait(300'000'000);
    player::StopMusic(s.player());
    s.rig->card->flush();
    // Counted after the flush, so frames from before the stop lie below this index and cannot be
    // taken for sound after it.
    const std::size_t stoppedAt = s.rig->out.samples.size() / 2;
    s.m().wait(300'000'000);
    s.rig->card->flush();
    const std::vector<std::int16_t>& out = s.rig->out.samples;
    // all_of is true for an empty range, so without this check a card that rendered nothing would
    // pass as silent.
    ASSERT_GT(out.size() / 2, stoppedAt + 1000);
    const bool silent =
        std::all_of(out.begin() + static_cast<long>(2 * stoppedAt), out.end(), [](std::int16_t v) { return v == 0; });
    EXPECT_TRUE(silent);
}

}  // namespace

namespace {

TEST(GusLoad, SamplesLandInCardMemoryWithTheirTails) {
    FixtureModule m;
    m.sample(1) = player_fixture::CountingSample(10);             // one-shot
    m.sample(2) = player_fixture::CountingSample(5000, 2495, 5);  // loop 4990..5000, two upload blocks
    m.sample(3) = player_fixture::CountingSample(6);
    SongRig s(m, 11);
    ASSERT_EQ(s.player().config.loadError, 0);
    const machine::Gus& card = *s.rig->card;
    const auto& address = s.player().song.sampleAddress;
    EXPECT_EQ(address[0], 16u);  // record 0 holds no sample and still takes two bytes
    EXPECT_EQ(address[1], 18u);
    for (int n = 1; n <= 3; ++n) {
        const std::vector<std::uint8_t>& data = m.sample(n).data;
        const auto at = static_cast<std::size_t>(n);
        for (std::size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(card.peek(address[at] + static_cast<std::uint32_t>(i)), data[i]) << n << " " << i;
        }
        // Two tail bytes follow the data: sample 1 starts at 18 with 10 bytes, so sample 2 starts
        // at 30 and sample 3 at 5032. For n = 3 this reads the address after the last sample.
        EXPECT_EQ(address[at + 1] - address[at], data.size() + 2) << n;
    }
    // One-shot: silence follows; looped: the loop's first byte, twice.
    EXPECT_EQ(card.peek(address[1] + 10), 0);
    EXPECT_EQ(card.peek(address[1] + 11), 0);
    const std::uint8_t loopFirst = m.sample(2).data[4990];
    EXPECT_EQ(card.peek(address[2] + 5000), loopFirst);
    EXPECT_EQ(card.peek(address[2] + 5001), loopFirst);
    // The upload held the card's timer off and started it again.
    EXPECT_TRUE(card.state().timer1Running);
    EXPECT_EQ(card.state().timerControl, 4);
}

}  // namespace
