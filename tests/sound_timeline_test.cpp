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

std::vector<std::int16_t> Ones(std::size_t n) { return std::vector<std::int16_t>(n, 1); }

// At 1000 Hz a frame lasts 1 ms.
constexpr Nanoseconds kMs = 1'000'000;

TEST(SoundTimeline, PutsSilenceBeforeSoundThatStartsLaterThanTheLastEnded) {
    File file;
    host::SoundTimeline timeline(&file);
    const std::vector<std::int16_t> two = Ones(2);
    timeline.playAt(3 * kMs, two.data(), 2, 1, 1000);            // 3 ms of silence first
    timeline.playAt(5 * kMs, two.data(), 2, 1, 1000);            // straight on
    timeline.playAt(8 * kMs + 999'999, two.data(), 2, 1, 1000);  // under two frames late: one
    timeline.play(two.data(), 2, 1, 1000);                       // untimed: straight on
    EXPECT_EQ(file.frames, (std::vector<std::int16_t>{0, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1}));
    EXPECT_EQ(timeline.end(), 12 * kMs);
    // Sound that overlaps what went before is not cut: it follows on.
    timeline.playAt(10 * kMs, two.data(), 2, 1, 1000);
    EXPECT_EQ(file.frames.size(), 14u);
}

// A card's blocks that each start a little after the last ended: the gaps
// count, and a frame of silence goes in once they make one up.
TEST(SoundTimeline, GapsShorterThanAFrameAddUpToOne) {
    File file;
    host::SoundTimeline timeline(&file);
    const std::vector<std::int16_t> ten = Ones(10);
    for (int block = 0; block < 5; ++block) {
        timeline.playAt(static_cast<Nanoseconds>(block) * (10 * kMs + 300'000), ten.data(), 10, 1, 1000);
    }
    EXPECT_EQ(file.frames.size(), 51u);  // 0.3 ms of gap a block, 1.2 ms by the fifth: one frame
    EXPECT_EQ(file.frames[40], 0);
}

// A new rate goes on from where the old one ended, in its own frames; at the
// end silence fills up to the pictures' end, at the last rate (or the given
// one when no sound came).
TEST(SoundTimeline, ARateChangeKeepsTheTimeAndSilenceFillsUpToAnInstant) {
    File file;
    host::SoundTimeline timeline(&file);
    const std::vector<std::int16_t> three = Ones(6);     // three stereo frames
    timeline.playAt(kMs, three.data(), 3, 2, 1000);      // 1 ms silence, sound to 4 ms
    timeline.playAt(5 * kMs, three.data(), 3, 2, 2000);  // 1 ms = 2 frames at 2 kHz
    EXPECT_EQ(file.frames, (std::vector<std::int16_t>{0, 1, 1, 1, 0, 0, 1, 1, 1}));
    EXPECT_EQ(timeline.end(), 6 * kMs + 500'000);
    timeline.silenceUntil(8 * kMs, 22050);
    EXPECT_EQ(file.frames.size(), 12u);
    EXPECT_EQ(file.rates.back(), 2000u);

    File silent;
    host::SoundTimeline none(&silent);
    none.silenceUntil(kMs, 22050);
    EXPECT_EQ(silent.frames.size(), 22u);
    EXPECT_EQ(silent.rates.back(), 22050u);
}

}  // namespace
