// The sound files' time line: each piece of sound where the card played it.
#include "host/sound_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using machine::Nanoseconds;

// What reaches the file: one entry a frame (its first channel), and the rates.
struct File final : machine::SoundOutput {
    std::vector<std::int16_t> frames;
    std::vector<std::uint32_t> rates;
    void play(const std::int16_t* samples, std::size_t count, int channels, std::uint32_t rate) override {
        for (std::size_t i = 0; i < count; ++i) {
            frames.push_back(samples[i * static_cast<std::size_t>(channels)]);
            rates.push_back(rate);
        }
    }
};

// `n` samples counting up from `first`.
std::vector<std::int16_t> Counting(std::size_t n, std::int16_t first) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < n; ++i) {
        samples.push_back(static_cast<std::int16_t>(first + static_cast<std::int16_t>(i)));
    }
    return samples;
}

// At 1000 Hz a frame lasts 1 ms.
constexpr Nanoseconds kMs = 1'000'000;

// Before the first sound the output rests at 0; in a gap later it holds
// the last sample, as a card's converter does.
TEST(SoundTimeline, FillsTheTimeBeforeSoundThatStartsLaterThanTheLastEnded) {
    File file;
    host::SoundTimeline timeline(&file);
    timeline.playAt(3 * kMs, Counting(2, 1).data(), 2, 1, 1000);            // 3 ms of silence first
    timeline.playAt(5 * kMs, Counting(2, 3).data(), 2, 1, 1000);            // straight on
    timeline.playAt(8 * kMs + 999'999, Counting(2, 5).data(), 2, 1, 1000);  // under two frames late: one
    timeline.play(Counting(2, 7).data(), 2, 1, 1000);                       // untimed: straight on
    EXPECT_EQ(file.frames, (std::vector<std::int16_t>{0, 0, 0, 1, 2, 3, 4, 4, 5, 6, 7, 8}));
    EXPECT_EQ(timeline.end(), 12 * kMs);
    // Sound that overlaps what went before is not cut: it follows on.
    timeline.playAt(10 * kMs, Counting(2, 9).data(), 2, 1, 1000);
    EXPECT_EQ(file.frames.size(), 14u);
}

// A card's blocks that each start a little after the last ended: the gaps
// count, and a frame goes in once they make one up.
TEST(SoundTimeline, GapsShorterThanAFrameAddUpToOne) {
    File file;
    host::SoundTimeline timeline(&file);
    for (int block = 0; block < 5; ++block) {
        const std::vector<std::int16_t> ten = Counting(10, static_cast<std::int16_t>(100 * block));
        timeline.playAt(static_cast<Nanoseconds>(block) * (10 * kMs + 300'000), ten.data(), 10, 1, 1000);
    }
    ASSERT_EQ(file.frames.size(), 51u);  // 0.3 ms of gap a block, 1.2 ms by the fifth: one frame
    EXPECT_EQ(file.frames[39], 309);
    EXPECT_EQ(file.frames[40], 309);
    EXPECT_EQ(file.frames[41], 400);
}

// A new rate goes on from where the old one ended, in its own frames; at the
// end silence fills up to the pictures' end, at the last rate (or the given
// one when no sound came).
TEST(SoundTimeline, ARateChangeKeepsTheTimeAndSilenceFillsUpToAnInstant) {
    File file;
    host::SoundTimeline timeline(&file);
    timeline.playAt(kMs, Counting(6, 1).data(), 3, 2, 1000);      // 1 ms silence, three stereo frames to 4 ms
    timeline.playAt(5 * kMs, Counting(6, 7).data(), 3, 2, 2000);  // 1 ms = 2 frames at 2 kHz
    EXPECT_EQ(file.frames, (std::vector<std::int16_t>{0, 1, 3, 5, 5, 5, 7, 9, 11}));
    EXPECT_EQ(timeline.end(), 6 * kMs + 500'000);
    timeline.silenceUntil(8 * kMs, 22050);
    ASSERT_EQ(file.frames.size(), 12u);
    EXPECT_EQ(file.frames.back(), 0);
    EXPECT_EQ(file.rates.back(), 2000u);

    File silent;
    host::SoundTimeline none(&silent);
    none.silenceUntil(kMs, 22050);
    EXPECT_EQ(silent.frames.size(), 22u);
    EXPECT_EQ(silent.rates.back(), 22050u);
}

}  // namespace
