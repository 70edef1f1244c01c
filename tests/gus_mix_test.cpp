#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "machine/machine.h"

namespace {

using machine::Gus;
using machine::Machine;
using machine::Nanoseconds;

constexpr std::uint16_t kBase = 0x240;

struct Recorder : machine::SoundOutput {
    std::vector<std::int16_t> samples;
    void play(const std::int16_t* s, std::size_t frames, int ch, std::uint32_t) override {
        samples.insert(samples.end(), s, s + frames * static_cast<std::size_t>(ch));
    }
};

void EndSystemTimer(void* m) { static_cast<Machine*>(m)->bus.write8(0x20, 0x20); }

struct Rig {
    Machine m;
    Recorder out;
    Gus& gus;
    Rig() : gus(setUp(m, out)) {}
    static Gus& setUp(Machine& m, Recorder& out) {
        m.cpu.setVector(0x08, {&EndSystemTimer, &m});
        m.soundOutput = &out;
        return m.installUltraSound({kBase, 0});
    }
    void write8(std::uint8_t reg, std::uint8_t value) {
        m.bus.write8(kBase + 0x103, reg);
        m.bus.write8(kBase + 0x105, value);
    }
    void write16(std::uint8_t reg, std::uint16_t value) {
        m.bus.write8(kBase + 0x103, reg);
        m.bus.write16(kBase + 0x104, value);
    }
    void position(std::uint8_t highReg, std::uint32_t at) {  // 20.9 fixed point
        write16(highReg, static_cast<std::uint16_t>((at >> 16) & 0x1FFF));
        write16(static_cast<std::uint8_t>(highReg + 1), static_cast<std::uint16_t>(at & 0xFFFF));
    }
};

// The card's own Q15 gains, rebuilt from its published laws.
std::int32_t Q15(double gain) { return static_cast<std::int32_t>(std::lround(gain * 32768)); }

struct Case {
    const char* name;
    std::uint32_t start;  // byte addresses of the loop
    std::uint32_t end;
    std::uint32_t endFraction;
    std::uint32_t fraction;  // of the first position
    std::uint16_t frequency;
    std::uint8_t pan;
};

// A looped voice, frame by frame against the interpolation, gain and loop
// rules worked out here one frame at a time: odd steps, fractional starts,
// full-scale samples, hard pans, and a loop at the top of memory whose last
// sample leans on byte 0.
TEST(GusMix, EveryFrameOfALoopedVoiceMatchesTheInterpolationRule) {
    const Case cases[] = {
        {"slow odd step", 0x2000, 0x2040, 0, 0x0F3, 333, 3},
        {"step above one byte", 0x2000, 0x2041, 0x080, 0x1FF, 1917, 0},
        {"several bytes a frame", 0x2000, 0x2100, 0, 0x001, 9001, 15},
        {"top of memory", 0xFFF80, 0xFFFFF, 0x1FF, 0x100, 777, 7},
        {"no step", 0x2000, 0x2010, 0, 0x155, 1, 11},
        {"long loop, slow", 0x3000, 0x8000, 0, 0x0AB, 701, 9},
        {"long loop, two bytes a frame", 0x3000, 0x9000, 0, 0x1FF, 2049, 5},
        {"long loop, above two bytes a frame", 0x3000, 0x9000, 0, 0x011, 2600, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig r;
        std::uint32_t seed = 12345;
        for (std::uint32_t a = k.start; a <= k.end; ++a) {
            seed = seed * 1103515245u + 12345u;
            r.gus.poke(a, static_cast<std::uint8_t>(seed >> 16));
        }
        r.gus.poke(k.start, 0x80);  // -128 and 127 side by side
        r.gus.poke(k.start + 1, 0x7F);
        r.gus.poke(0, 0x7F);  // what follows the last byte of memory
        r.write8(0x4C, 7);
        r.m.bus.write8(kBase, 9);
        r.m.bus.write8(kBase + 0x102, 0);
        r.write8(0x00, 3);
        r.write8(0x0D, 3);
        const std::uint32_t first = (k.start << 9) | k.fraction;
        r.position(0x0A, first);
        r.position(0x02, k.start << 9);
        r.position(0x04, (k.end << 9) | k.endFraction);
        r.write16(0x01, k.frequency);
        r.write16(0x09, 0xFFF0);
        r.write8(0x0C, k.pan);
        r.write8(0x00, Gus::kLoop);
        r.out.samples.clear();
        r.m.wait(30000000);  // 30 ms, rendered in pieces of many sizes
        r.gus.flush();
        ASSERT_GT(r.out.samples.size(), 2000u);

        const std::int32_t gain = Q15(Gus::VolumeGain(0xFFF));
        const std::int32_t gainL = (gain * Q15(Gus::PanGainLeft(k.pan))) >> 15;
        const std::int32_t gainR = (gain * Q15(Gus::PanGainRight(k.pan))) >> 15;
        const std::uint32_t step = k.frequency >> 1;
        const std::uint32_t loopStart = k.start << 9;
        const std::uint32_t loopEnd = (k.end << 9) | k.endFraction;
        std::uint32_t p = first;
        int mismatches = 0;
        for (std::size_t f = 0; f + 1 < r.out.samples.size() && mismatches < 5; f += 2) {
            const std::uint32_t a = p >> 9;
            const int s0 = static_cast<std::int8_t>(r.gus.peek(a));
            const int s1 = static_cast<std::int8_t>(r.gus.peek(a + 1));
            const int s = s0 * 256 + (((s1 - s0) * static_cast<int>(p & 511)) >> 1);
            const int left = (s * gainL) >> 15;
            const int right = (s * gainR) >> 15;
            if (r.out.samples[f] != left || r.out.samples[f + 1] != right) {
                ADD_FAILURE() << "frame " << f / 2 << ": " << r.out.samples[f] << "," << r.out.samples[f + 1]
                              << " want " << left << "," << right;
                ++mismatches;
            }
            p += step;
            if (p >= loopEnd) {
                p = loopStart + (p - loopEnd) % (loopEnd - loopStart);
            }
        }
    }
}

// Two voices, one on each side: a change to one voice, and a write to the
// memory under the other, land on the frame they are made at, while the
// other voice's frames before and after stay as they were.
TEST(GusMix, ChangesLandOnTheirFrameWhileTheOtherVoiceGoesOn) {
    Rig r;
    r.gus.poke(0x1000, 40);  // voice 0 stands still on this byte
    for (std::uint32_t a = 0x2000; a <= 0x2010; ++a) {
        r.gus.poke(a, static_cast<std::uint8_t>(-30));
    }
    r.write8(0x4C, 7);
    r.m.bus.write8(kBase, 9);
    struct Setup {
        std::uint32_t start;
        std::uint16_t frequency;
        std::uint8_t pan;
    };
    const Setup voices[] = {{0x1000, 0, 0}, {0x2000, 1024, 15}};
    for (int v = 0; v < 2; ++v) {
        r.m.bus.write8(kBase + 0x102, static_cast<std::uint8_t>(v));
        r.write8(0x00, 3);
        r.write8(0x0D, 3);
        r.position(0x0A, voices[v].start << 9);
        r.position(0x02, voices[v].start << 9);
        r.position(0x04, (voices[v].start + 0x10) << 9);
        r.write16(0x01, voices[v].frequency);
        r.write16(0x09, 0xFFF0);
        r.write8(0x0C, voices[v].pan);
        r.write8(0x00, Gus::kLoop);
    }
    r.gus.flush();
    r.out.samples.clear();
    const std::uint64_t first = r.gus.framesRendered();

    r.m.wait(3000000);
    r.write16(0x09, 0);  // voice 1 (still selected) falls silent
    const std::uint64_t silenced = r.gus.framesRendered() - first;
    r.m.wait(3000000);
    r.write16(0x43, 0x1000);
    r.write8(0x44, 0);
    r.m.bus.write8(kBase + 0x107, static_cast<std::uint8_t>(-100));
    const std::uint64_t rewritten = r.gus.framesRendered() - first;
    r.m.wait(3000000);
    r.gus.flush();
    ASSERT_EQ(r.out.samples.size() / 2, r.gus.framesRendered() - first);
    ASSERT_LT(silenced + 20, rewritten);
    ASSERT_LT(rewritten + 20, r.out.samples.size() / 2);

    const std::int32_t gain = Q15(Gus::VolumeGain(0xFFF));
    const int left = (40 * 256 * ((gain * Q15(Gus::PanGainLeft(0))) >> 15)) >> 15;
    const int leftAfter = (-100 * 256 * ((gain * Q15(Gus::PanGainLeft(0))) >> 15)) >> 15;
    const int right = (-30 * 256 * ((gain * Q15(Gus::PanGainRight(15))) >> 15)) >> 15;
    std::vector<std::int16_t> want;
    for (std::uint64_t f = 0; f < r.out.samples.size() / 2; ++f) {
        want.push_back(static_cast<std::int16_t>(f < rewritten ? left : leftAfter));
        want.push_back(static_cast<std::int16_t>(f < silenced ? right : 0));
    }
    EXPECT_EQ(r.out.samples, want);
}

// Three voices standing on one byte each, all full left, sum to three
// times full scale on the left; one full right stays well inside it. The
// host's gain on the sum acts before the saturation: off, and at 1.0, the
// output is the saturated sum as it is; at 1/4 the left is whole again; at 4
// the right is taken to full scale by the gain. The card counts each cause.
TEST(GusMix, TheHostsGainActsOnTheSumBeforeItSaturates) {
    auto render = [](double gain) {
        Rig r;
        if (gain > 0) {
            r.gus.setMixGain(gain);
        }
        r.gus.poke(0x1000, 120);
        r.gus.poke(0x2000, static_cast<std::uint8_t>(-100));
        r.write8(0x4C, 7);
        r.m.bus.write8(kBase, 9);
        for (int v = 0; v < 4; ++v) {
            const std::uint32_t at = v < 3 ? 0x1000 : 0x2000;
            r.m.bus.write8(kBase + 0x102, static_cast<std::uint8_t>(v));
            r.write8(0x00, 3);
            r.write8(0x0D, 3);
            r.position(0x0A, at << 9);
            r.position(0x02, at << 9);
            r.position(0x04, (at + 0x10) << 9);
            r.write16(0x01, 0);
            r.write16(0x09, 0xFFF0);
            r.write8(0x0C, v < 3 ? 0 : 15);
            r.write8(0x00, Gus::kLoop);
        }
        r.gus.flush();
        r.out.samples.clear();
        const Gus::MixLevel before = r.gus.mixLevel();
        r.m.wait(5000000);
        r.gus.flush();
        Gus::MixLevel level = r.gus.mixLevel();
        level.samples -= before.samples;
        level.mixClipped -= before.mixClipped;
        level.gainClipped -= before.gainClipped;
        return std::pair{r.out.samples, level};
    };
    const std::int32_t gain = Q15(Gus::VolumeGain(0xFFF));
    const int left = 3 * ((120 * 256 * ((gain * Q15(Gus::PanGainLeft(0))) >> 15)) >> 15);
    const int right = (-100 * 256 * ((gain * Q15(Gus::PanGainRight(15))) >> 15)) >> 15;
    ASSERT_GT(left, 2 * 32767);
    const auto [off, offLevel] = render(0);
    ASSERT_GT(off.size(), 400u);
    const std::uint64_t frames = off.size() / 2;
    auto expect = [&](int l, int r) {
        std::vector<std::int16_t> want;
        for (std::uint64_t f = 0; f < frames; ++f) {
            want.push_back(static_cast<std::int16_t>(std::clamp(l, -32768, 32767)));
            want.push_back(static_cast<std::int16_t>(std::clamp(r, -32768, 32767)));
        }
        return want;
    };
    EXPECT_EQ(off, expect(left, right));
    EXPECT_EQ(offLevel.samples, 0u) << "off, nothing is counted";

    const auto [unity, unityLevel] = render(1.0);
    EXPECT_EQ(unity, off) << "a gain of 1 changes no sample";
    EXPECT_EQ(unityLevel.mixClipped, frames) << "every left sample";
    EXPECT_EQ(unityLevel.gainClipped, 0u);
    EXPECT_EQ(unityLevel.peak, left);
    EXPECT_EQ(unityLevel.samples, 2 * frames);

    const auto [quarter, quarterLevel] = render(0.25);
    EXPECT_EQ(quarter, expect((left + 2) / 4, (right * 4 + 8) / 16)) << "the sum a quarter, rounded";
    EXPECT_EQ(quarterLevel.mixClipped + quarterLevel.gainClipped, 0u);

    const auto [four, fourLevel] = render(4.0);
    EXPECT_EQ(four, expect(left * 4, right * 4));
    EXPECT_EQ(fourLevel.mixClipped, frames);
    EXPECT_EQ(fourLevel.gainClipped, frames) << "the right: the gain took it to full scale";
}

}  // namespace
