#include "host/sdl/sound_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/pace/stats.h"
#include "machine/vga.h"

namespace {

using host::SoundRing;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Stereo frames whose left sample counts up from `first`, the right its negative.
std::vector<std::int16_t> Frames(int first, std::size_t count) {
    std::vector<std::int16_t> frames;
    for (std::size_t i = 0; i < count; ++i) {
        frames.push_back(static_cast<std::int16_t>(first + static_cast<int>(i)));
        frames.push_back(static_cast<std::int16_t>(-(first + static_cast<int>(i))));
    }
    return frames;
}

std::vector<std::int16_t> Read(SoundRing& ring, std::size_t count, std::size_t expectSound) {
    std::vector<std::int16_t> out(count * SoundRing::kChannels, 99);
    EXPECT_EQ(ring.read(out.data(), count), expectSound);
    return out;
}

TEST(SoundRing, HandsOverFramesInOrderAcrossTheWrapAndFillsTheShortfallWithSilence) {
    SoundRing ring(8);
    EXPECT_EQ(ring.write(Frames(1, 5).data(), 5), 5u);
    EXPECT_EQ(Read(ring, 3, 3), Frames(1, 3));
    EXPECT_EQ(ring.waiting(), 2u);
    EXPECT_EQ(ring.write(Frames(6, 7).data(), 7), 6u) << "two wait, so six of the seven fit";
    EXPECT_EQ(ring.waiting(), 8u);
    std::vector<std::int16_t> expected = Frames(4, 8);
    expected.insert(expected.end(), {0, 0, 0, 0});
    EXPECT_EQ(Read(ring, 10, 8), expected) << "the slots wrap; two frames of silence after the sound";
    EXPECT_EQ(ring.writeSilence(3), 3u);
    EXPECT_EQ(Read(ring, 3, 3), std::vector<std::int16_t>(6, 0));
}

// The two sides on two threads, as the program and the device run them:
// every frame arrives once and in order (the thread sanitizer's build runs
// this too).
TEST(SoundRing, TwoThreadsHandOverEveryFrameInOrder) {
    SoundRing ring(64);
    constexpr int kFrames = 20000;
    std::thread producer([&] {
        for (int next = 1; next <= kFrames;) {
            const std::size_t chunk = std::min<std::size_t>(13, static_cast<std::size_t>(kFrames - next + 1));
            next += static_cast<int>(ring.write(Frames(next, chunk).data(), chunk));
            std::this_thread::yield();
        }
    });
    std::vector<std::int16_t> got;
    std::vector<std::int16_t> out(17 * SoundRing::kChannels);
    while (got.size() < static_cast<std::size_t>(kFrames) * SoundRing::kChannels) {
        const std::size_t sound = ring.read(out.data(), 17);
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(sound * SoundRing::kChannels));
    }
    producer.join();
    EXPECT_TRUE(got == Frames(1, kFrames));
}

TEST(SoundRing, DroppedSoundIsNeverPlayedAndItsSlotsStayTheConsumersUntilTaken) {
    SoundRing ring(8);
    ring.write(Frames(1, 6).data(), 6);
    ring.dropAll();
    EXPECT_EQ(ring.waiting(), 0u);
    // The consumer has not moved past the dropped frames yet: only two slots are free.
    EXPECT_EQ(ring.write(Frames(20, 4).data(), 4), 2u);
    EXPECT_EQ(Read(ring, 2, 2), Frames(20, 2));
    EXPECT_EQ(ring.write(Frames(30, 8).data(), 8), 8u);
    EXPECT_EQ(Read(ring, 8, 8), Frames(30, 8));
}

// One step of the producer or the consumer.
struct Step {
    enum Kind { Sound, Silence, Take, Flow, Drop } kind;
    std::size_t frames = 0;
};

TEST(SoundRing, CountsADrySpellAsAnUnderrunOnlyWhenSoundFlowedBeforeAndMoreOfTheFlowFollows) {
    using enum Step::Kind;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::uint64_t underruns;
        std::uint64_t silentFrames;
    };
    const Case cases[] = {
        {"a gap amid the sound", {{Sound, 4}, {Take, 4}, {Take, 3}, {Sound, 4}, {Take, 4}}, 1, 3},
        {"one spell over two pulls, cut short in the first",
         {{Sound, 4}, {Take, 6}, {Take, 4}, {Sound, 4}, {Take, 4}},
         1,
         6},
        {"two spells", {{Sound, 2}, {Take, 3}, {Sound, 2}, {Take, 3}, {Sound, 2}, {Take, 2}}, 2, 2},
        {"the wait for the first sound", {{Take, 4}, {Take, 4}, {Sound, 4}, {Take, 4}}, 0, 0},
        {"a wait amid the silence before the first sound",
         {{Silence, 4}, {Take, 4}, {Take, 4}, {Sound, 4}, {Take, 4}},
         0,
         0},
        {"the end: nothing follows", {{Sound, 4}, {Take, 4}, {Take, 4}, {Take, 4}}, 0, 0},
        {"only silence follows", {{Sound, 4}, {Take, 6}, {Silence, 4}, {Take, 4}}, 0, 0},
        {"silence, then sound follows", {{Sound, 4}, {Take, 6}, {Silence, 4}, {Take, 4}, {Sound, 1}, {Take, 1}}, 1, 2},
        {"the cards paused where the ring ran dry",
         {{Sound, 4}, {Take, 4}, {Take, 4}, {Flow}, {Sound, 4}, {Take, 4}},
         0,
         0},
        {"a new flow only after more of the old one",
         {{Sound, 4}, {Take, 6}, {Sound, 2}, {Flow}, {Sound, 2}, {Take, 4}},
         1,
         2},
        {"a gap in the new flow counts",
         {{Sound, 2}, {Take, 2}, {Flow}, {Sound, 2}, {Take, 3}, {Sound, 1}, {Take, 1}},
         1,
         1},
        {"dropped sound and a new flow",
         {{Sound, 4}, {Take, 2}, {Drop}, {Flow}, {Take, 2}, {Sound, 2}, {Take, 2}},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoundRing ring(16);
        std::vector<std::int16_t> out(32);
        int next = 1;
        for (const Step& s : c.steps) {
            switch (s.kind) {
                case Sound:
                    ring.write(Frames(next, s.frames).data(), s.frames);
                    next += static_cast<int>(s.frames);
                    break;
                case Silence:
                    ring.writeSilence(s.frames);
                    break;
                case Take:
                    ring.read(out.data(), s.frames);
                    break;
                case Flow:
                    ring.beginFlow();
                    break;
                case Drop:
                    ring.dropAll();
                    break;
            }
        }
        EXPECT_EQ(ring.underruns(), c.underruns);
        EXPECT_EQ(ring.underrunFrames(), c.silentFrames);
    }
}

// ---------------------------------------------------------------- --stats figures

TEST(FrameFigures, AFrameIsLateOnlyMoreThanAFramePeriodAfterItsTime) {
    const nanoseconds period(machine::Vga::kFrame);
    host::FrameFigures figures{.paced = true};
    for (const nanoseconds lateness : {-period, nanoseconds::zero(), period, period + nanoseconds(1), 10 * period}) {
        figures.noteShown(lateness);
    }
    EXPECT_EQ(figures.shown, 5u);
    EXPECT_EQ(figures.late, 2u);
}

TEST(QueueRange, KeepsTheLongestAndShortestNoted) {
    host::QueueRange range;
    EXPECT_FALSE(range.longest);
    for (const int ms : {40, 70, 25, 55}) {
        range.note(milliseconds(ms));
    }
    EXPECT_EQ(range.longest, milliseconds(70));
    EXPECT_EQ(range.shortest, milliseconds(25));
}

TEST(StatsText, SaysWhatTheRunHadAndWhatItDidNot) {
    host::SoundFigures flowed{.underruns = 2, .underrunSilence = nanoseconds(23'219'000)};
    flowed.queue.note(nanoseconds(71'250'000));
    flowed.queue.note(nanoseconds(0));
    host::SoundFigures clean;
    clean.queue.note(milliseconds(40));
    struct Case {
        std::optional<host::FrameFigures> frames;
        std::optional<host::SoundFigures> sound;
        std::string text;
    };
    const Case cases[] = {
        {host::FrameFigures{.shown = 3000, .late = 4, .skipped = 755, .paced = true}, flowed,
         "stats: 3000 frames shown, 4 late (more than a frame period after its time), 755 skipped to catch up\n"
         "stats: sound: 2 underruns (23.2 ms of silence); queue longest 71.2 ms, shortest 0.0 ms\n"},
        {host::FrameFigures{.shown = 1, .paced = true}, clean,
         "stats: 1 frame shown, 0 late (more than a frame period after its time), 0 skipped to catch up\n"
         "stats: sound: 0 underruns; queue longest 40.0 ms, shortest 40.0 ms\n"},
        {host::FrameFigures{.shown = 12}, std::nullopt,
         "stats: 12 frames shown, headless: not paced, so none is late\nstats: sound: no audio device\n"},
        {std::nullopt, host::SoundFigures{},
         "stats: frames: none, there is no picture\nstats: sound: 0 underruns, no sound flowed\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::StatsText(c.frames, c.sound), c.text);
    }
}

}  // namespace
