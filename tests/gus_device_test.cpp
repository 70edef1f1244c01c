#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "machine/machine.h"

namespace {

using machine::Gus;
using machine::Machine;
using machine::Nanoseconds;

constexpr std::uint16_t kBase = 0x240;
constexpr std::uint8_t kIrq = 11;
constexpr Nanoseconds kSecond = 1000000000;

// Everything the card plays, kept as interleaved stereo frames.
struct Recorder : machine::SoundOutput {
    std::vector<std::int16_t> samples;
    std::uint32_t rate = 0;
    int channels = 0;
    void play(const std::int16_t* s, std::size_t frames, int ch, std::uint32_t r) override {
        samples.insert(samples.end(), s, s + frames * static_cast<std::size_t>(ch));
        rate = r;
        channels = ch;
    }
    std::size_t frames() const { return samples.size() / 2; }
};

void EndSystemTimer(void* m) { static_cast<Machine*>(m)->bus.write8(0x20, 0x20); }

// Card-level port access, as a program would do it.
struct Card {
    Machine m;
    Recorder out;
    Gus& gus;

    Card() : gus(setUp(m, out)) {}
    static Gus& setUp(Machine& m, Recorder& out) {
        m.cpu.setVector(0x08, {&EndSystemTimer, &m});  // no BIOS here to end IRQ 0
        m.soundOutput = &out;
        return m.installUltraSound({kBase, kIrq});
    }

    void select(std::uint8_t reg) { m.bus.write8(kBase + 0x103, reg); }
    void voice(int v) { m.bus.write8(kBase + 0x102, static_cast<std::uint8_t>(v)); }
    void write8(std::uint8_t reg, std::uint8_t value) {
        select(reg);
        m.bus.write8(kBase + 0x105, value);
    }
    void write16(std::uint8_t reg, std::uint16_t value) {
        select(reg);
        m.bus.write16(kBase + 0x104, value);
    }
    std::uint8_t read8(std::uint8_t reg) {
        select(static_cast<std::uint8_t>(reg + 0x80));
        return m.bus.read8(kBase + 0x105);
    }
    std::uint16_t read16(std::uint8_t reg) {
        select(static_cast<std::uint8_t>(reg + 0x80));
        return m.bus.read16(kBase + 0x104);
    }
    void poke(std::uint32_t address, std::uint8_t value) {
        write16(0x43, static_cast<std::uint16_t>(address & 0xFFFF));
        write8(0x44, static_cast<std::uint8_t>(address >> 16));
        m.bus.write8(kBase + 0x107, value);
    }
    std::uint8_t peek(std::uint32_t address) {
        write16(0x43, static_cast<std::uint16_t>(address & 0xFFFF));
        write8(0x44, static_cast<std::uint8_t>(address >> 16));
        return m.bus.read8(kBase + 0x107);
    }
    // An address as the high and low register parts, with a 9-bit fraction.
    void address(std::uint8_t highReg, std::uint32_t byteAddress, std::uint16_t fraction = 0) {
        write16(highReg, static_cast<std::uint16_t>((byteAddress >> 7) & 0x1FFF));
        write16(static_cast<std::uint8_t>(highReg + 1),
                static_cast<std::uint16_t>(((byteAddress & 0x7F) << 9) | (fraction & 0x1FF)));
    }
    // Out of reset with the DAC and interrupts on, line out on.
    void run() {
        write8(0x4C, 7);
        m.bus.write8(kBase, 9);
    }
    // Voice 0 set up stopped: position, loop bounds, frequency, volume, pan.
    void prepare(std::uint32_t current, std::uint32_t start, std::uint32_t end, std::uint16_t fc,
                 std::uint16_t volume = 0xFFF0, std::uint8_t pan = 7) {
        voice(0);
        write8(0x00, 3);
        write8(0x0D, 3);
        address(0x0A, current);
        address(0x02, start);
        address(0x04, end);
        write16(0x01, fc);
        write16(0x09, volume);
        write8(0x0C, pan);
    }
    // Starts voice 0 and returns the first frame it plays in.
    std::uint64_t start(std::uint8_t mode) {
        write8(0x00, mode);
        return gus.framesRendered();
    }
    // Moves time on until exactly `frame` frames have been rendered.
    void runTo(std::uint64_t frame) {
        while (gus.framesRendered() < frame) {
            m.wait(1000);
            gus.flush();
        }
        ASSERT_EQ(gus.framesRendered(), frame);
    }
    const Gus::Voice& voice0() const { return gus.state().voices[0]; }
};

TEST(GusDram, PokeAndPeekThroughTheAddressRegistersAndDataPort) {
    Card c;
    const std::uint32_t addresses[] = {0x00000, 0x00100, 0x12345, 0xFFFFF};
    std::uint8_t value = 0x11;
    for (std::uint32_t a : addresses) {
        c.poke(a, value);
        EXPECT_EQ(c.gus.peek(a), value);
        value = static_cast<std::uint8_t>(value + 0x22);
    }
    value = 0x11;
    for (std::uint32_t a : addresses) {
        EXPECT_EQ(c.peek(a), value) << std::hex << a;
        value = static_cast<std::uint8_t>(value + 0x22);
    }
    // Address bits above 19 are not decoded on a 1 MB card.
    c.poke(0xF00010, 0x5A);
    EXPECT_EQ(c.gus.peek(0x10), 0x5A);
    // No card at another base port: the bus floats.
    EXPECT_EQ(c.m.bus.read8(0x220 + 0x107), 0xFF);
}

TEST(GusVoice, AddressesKeepTheirFractionAndEachHalfKeepsTheOther) {
    Card c;
    c.voice(5);
    c.address(0x02, 0xABCDE, 0x1A5);
    EXPECT_EQ(c.read16(0x02), (0xABCDE >> 7) & 0x1FFF);
    EXPECT_EQ(c.read16(0x03), ((0xABCDE & 0x7F) << 9) | 0x1A5);
    EXPECT_EQ(c.gus.state().voices[5].start, (0xABCDEu << 9) | 0x1A5);
    c.write16(0x02, 0x0001);  // high half only
    EXPECT_EQ(c.gus.state().voices[5].start, (0x80u << 9) | ((0xABCDEu & 0x7F) << 9) | 0x1A5);
    // A 16-bit register written bytewise: low byte to +0x104, then high to +0x105.
    c.select(0x01);
    c.m.bus.write8(kBase + 0x104, 0x34);
    c.m.bus.write8(kBase + 0x105, 0x12);
    EXPECT_EQ(c.read16(0x01), 0x1234);
    EXPECT_EQ(c.gus.state().voices[0].frequency, 0);  // the other voices are untouched
}

// The position moves by FC / 1024 samples a frame; bit 0 of FC is below
// the position's resolution.
TEST(GusVoice, FrequencyControlIsTheStepTimes1024) {
    struct Case {
        std::uint16_t fc;
        std::uint32_t stepFixed;  // per frame, in 1/512 samples
    } cases[] = {{1024, 512}, {512, 256}, {3584, 1792}, {194, 97}, {1, 0}, {0xFFFF, 0x7FFF}};
    for (const Case k : cases) {
        SCOPED_TRACE(k.fc);
        Card c;
        c.run();
        c.prepare(0x1000, 0x1000, 0xF0000, k.fc);
        const std::uint64_t first = c.start(0);
        c.runTo(first + 100);
        EXPECT_EQ(c.voice0().position, (0x1000u << 9) + 100 * k.stepFixed);
        EXPECT_EQ(c.voice0().control & Gus::kStopped, 0);
    }
}

// The card mixes up to the instant of each write, so a change applies from
// the next frame on and never to frames already due.
TEST(GusVoice, ChangesApplyFromTheFrameTheyArriveIn) {
    Card c;
    c.run();
    c.prepare(0, 0, 0xF0000, 1024);
    const std::uint64_t first = c.start(0);
    c.m.wait(50 * kSecond / 44100 + 5000);
    c.write16(0x01, 4096);
    const std::uint64_t changed = c.gus.framesRendered();
    ASSERT_GT(changed, first + 40);
    c.runTo(changed + 30);
    EXPECT_EQ(c.voice0().position, (changed - first) * 512 + 30 * 2048);
}

TEST(GusVoice, LoopingVoiceWrapsToTheStartPlusTheOvershoot) {
    Card c;
    c.run();
    // Loop 100..132, 3.5 samples a frame, so each wrap overshoots by a fraction.
    c.prepare(100, 100, 132, 3584);
    const std::uint64_t first = c.start(Gus::kLoop);
    std::uint32_t expected = 100u << 9;
    for (int frame = 1; frame <= 40; ++frame) {
        expected += 1792;
        if (expected >= 132u << 9) {
            expected -= 32u << 9;
        }
        c.runTo(first + static_cast<std::uint64_t>(frame));
        ASSERT_EQ(c.voice0().position, expected) << "frame " << frame;
    }
    EXPECT_EQ(c.read8(0x00) & Gus::kStopped, 0);
}

TEST(GusVoice, OneShotVoiceStopsAtItsEnd) {
    Card c;
    c.run();
    c.prepare(0, 0, 10, 1024);
    const std::uint64_t first = c.start(0);
    c.runTo(first + 9);
    EXPECT_EQ(c.voice0().position, 9u << 9);
    EXPECT_EQ(c.voice0().control & Gus::kStopped, 0);
    c.runTo(first + 10);
    EXPECT_EQ(c.voice0().control & Gus::kStopped, Gus::kStopped);
    c.runTo(first + 50);
    EXPECT_EQ(c.voice0().position, 10u << 9);
    EXPECT_EQ(c.read8(0x00) & 3, Gus::kStopped);  // stopped by itself, no stop request
}

// N index units every 1, 8, 64 or 512 frames: the frame on which the ramp
// reaches its bound is the first at which N x frames / 8^D covers the
// distance.
TEST(GusRamp, ReachesItsBoundAndSetsStoppedOnTheRightFrame) {
    struct Case {
        std::uint8_t from, to, rate;
        std::uint64_t frames;
    } cases[] = {
        {78, 241, 0x1F, 85},       // 2608 units at 31 a frame
        {241, 78, 0x1F, 85},       // falling
        {0x10, 0x11, 0x41, 128},   // 16 units at 1 every 8 frames
        {0x20, 0x30, 0x8A, 1639},  // 256 units at 10 every 64 frames
        {0x80, 0x7F, 0xC2, 4096},  // 16 units at 2 every 512 frames, falling
    };
    for (const Case k : cases) {
        SCOPED_TRACE(::testing::Message() << int(k.from) << " -> " << int(k.to) << " rate " << int(k.rate));
        Card c;
        c.run();
        c.prepare(0, 0, 0, 0, static_cast<std::uint16_t>(k.from << 8));
        c.write8(0x06, k.rate);
        const bool rising = k.to > k.from;
        c.write8(0x07, rising ? k.from : k.to);
        c.write8(0x08, rising ? k.to : k.from);
        c.select(0x0D);
        c.m.bus.write8(kBase + 0x105, rising ? 0x00 : Gus::kDecreasing);
        const std::uint64_t first = c.gus.framesRendered();
        c.runTo(first + k.frames - 1);
        EXPECT_EQ(c.voice0().volumeControl & Gus::kStopped, 0);
        c.runTo(first + k.frames);
        EXPECT_EQ(c.voice0().volumeControl & Gus::kStopped, Gus::kStopped);
        EXPECT_EQ(c.read16(0x09), k.to << 8);
        // Ended by itself: stopped, no stop request; a written stop sets both.
        EXPECT_EQ(c.read8(0x0D) & 3, 1);
        c.write8(0x0D, 2);
        EXPECT_EQ(c.read8(0x0D) & 3, 3);
    }
}

TEST(GusOutput, ActiveVoicesSetTheRate) {
    struct Case {
        std::uint8_t value;
        int voices;
        std::uint32_t rate;
    } cases[] = {{0xCD, 14, 44100}, {0xC3, 14, 44100}, {0xDB, 28, 22050}, {0xDF, 32, 19293}, {0x1F, 32, 19293}};
    for (const Case k : cases) {
        SCOPED_TRACE(int(k.value));
        Card c;
        c.write8(0x0E, k.value);
        EXPECT_EQ(c.gus.state().activeVoices, k.voices);
        EXPECT_EQ(c.gus.outputRate(), k.rate);
        EXPECT_EQ(c.read8(0x0E), k.value);
        const std::uint64_t before = c.gus.framesRendered();
        c.m.wait(kSecond);
        c.gus.flush();
        EXPECT_NEAR(static_cast<double>(c.gus.framesRendered() - before), k.rate, 1.0);
        EXPECT_EQ(c.out.rate, k.rate);
        EXPECT_EQ(c.out.channels, 2);
        EXPECT_EQ(c.out.frames(), c.gus.framesRendered());
    }
}

// Ends the card's interrupt as the program's handler does: acknowledge
// timer 1 (0x45 <- 0, then 4), then both controllers.
struct TimerHandler {
    Card* card;
    std::vector<Nanoseconds> times;
    std::vector<std::uint8_t> status;
    bool acknowledge = true;
    static void Run(void* self) {
        auto& h = *static_cast<TimerHandler*>(self);
        Card& c = *h.card;
        h.times.push_back(c.m.clock.now());
        h.status.push_back(c.m.bus.read8(kBase + 6));
        if (h.acknowledge) {
            c.select(0x45);
            c.m.bus.write8(kBase + 0x105, 0);
            c.m.bus.write8(kBase + 0x105, 4);
        }
        c.m.bus.write8(0xA0, 0x20);
        c.m.bus.write8(0x20, 0x20);
    }
};

void StartTimer1(Card& c, std::uint8_t units) {
    c.write8(0x46, static_cast<std::uint8_t>(256 - units));
    c.write8(0x45, 4);
    c.m.bus.write8(kBase + 8, 4);
    c.m.bus.write8(kBase + 9, 1);
}

TEST(GusTimer, Timer1FiresItsIrqEveryUnitsTimes80Microseconds) {
    Card c;
    TimerHandler h{&c, {}, {}};
    c.m.cpu.setVector(0x70 + (kIrq - 8), {&TimerHandler::Run, &h});
    c.m.bus.write8(0xA1, static_cast<std::uint8_t>(c.m.pic.slave().mask & ~(1u << (kIrq - 8))));
    c.run();
    StartTimer1(c, 20);
    const Nanoseconds started = c.m.clock.now();
    c.m.wait(kSecond);
    ASSERT_EQ(h.times.size(), 625u);
    for (std::size_t i = 0; i < h.times.size(); ++i) {
        ASSERT_EQ(h.times[i] - started, (i + 1) * 1600000u) << i;
        ASSERT_EQ(h.status[i] & Gus::kStatusTimer1, Gus::kStatusTimer1);
    }
    EXPECT_EQ(c.m.bus.read8(kBase + 6) & Gus::kStatusTimer1, 0);  // acknowledged
    // Stopping as the program does: 0x45 <- 0, reset the flags.
    c.write8(0x45, 0);
    c.m.bus.write8(kBase + 8, 4);
    c.m.bus.write8(kBase + 9, 0x80);
    c.m.wait(kSecond / 10);
    EXPECT_EQ(h.times.size(), 625u);
}

TEST(GusTimer, NoFurtherIrqWhileUnacknowledgedOrWithoutTheMasterEnable) {
    {
        Card c;
        TimerHandler h{&c, {}, {}, false};
        c.m.cpu.setVector(0x73, {&TimerHandler::Run, &h});
        c.m.bus.write8(0xA1, static_cast<std::uint8_t>(c.m.pic.slave().mask & ~0x08));
        c.run();
        StartTimer1(c, 20);
        c.m.wait(kSecond / 10);
        EXPECT_EQ(h.times.size(), 1u);
        EXPECT_EQ(c.m.bus.read8(kBase + 6) & Gus::kStatusTimer1, Gus::kStatusTimer1);
    }
    {
        Card c;
        TimerHandler h{&c, {}, {}};
        c.m.cpu.setVector(0x73, {&TimerHandler::Run, &h});
        c.m.bus.write8(0xA1, static_cast<std::uint8_t>(c.m.pic.slave().mask & ~0x08));
        c.write8(0x4C, 1);  // running, but the card's interrupts are off
        StartTimer1(c, 20);
        c.m.wait(kSecond / 10);
        EXPECT_TRUE(h.times.empty());
        EXPECT_EQ(c.m.bus.read8(kBase + 6) & Gus::kStatusTimer1, Gus::kStatusTimer1);
        c.write8(0x4C, 0);  // reset clears the timer and its state
        EXPECT_EQ(c.m.bus.read8(kBase + 6), 0);
        EXPECT_FALSE(c.gus.state().timer1Running);
    }
}

TEST(GusOutput, PanLawAtLeftCentreAndRight) {
    for (const std::uint8_t pan : std::initializer_list<std::uint8_t>{0, 7, 15}) {
        SCOPED_TRACE(int(pan));
        Card c;
        c.run();
        for (std::uint32_t a = 0; a < 16; ++a) {
            c.gus.poke(0x100 + a, 64);  // a constant level
        }
        c.prepare(0x100, 0x100, 0x10F, 1024, 0xFFF0, pan);
        c.start(Gus::kLoop);
        c.out.samples.clear();
        c.m.wait(kSecond / 100);
        c.gus.flush();
        ASSERT_GT(c.out.frames(), 400u);
        const double full = 64 * 256 * Gus::VolumeGain(0xFFF);
        const std::size_t last = c.out.samples.size() - 2;
        EXPECT_NEAR(c.out.samples[last], full * std::sqrt((15.0 - pan) / 15.0), 2.0);
        EXPECT_NEAR(c.out.samples[last + 1], full * std::sqrt(pan / 15.0), 2.0);
    }
    EXPECT_GT(Gus::PanGainLeft(7), Gus::PanGainRight(7));  // 7 sits a little left of centre
}

TEST(GusOutput, VolumeIsLogarithmicAndIndexZeroIsSilent) {
    EXPECT_EQ(Gus::VolumeGain(0), 0.0);
    EXPECT_NEAR(Gus::VolumeGain(0xFFF), 0.998, 0.001);
    // One exponent step doubles the gain; the mantissa fills in linearly.
    EXPECT_DOUBLE_EQ(Gus::VolumeGain(0xE80) * 2, Gus::VolumeGain(0xF80));
    EXPECT_DOUBLE_EQ(Gus::VolumeGain(0xF00) * 1.5, Gus::VolumeGain(0xF80));
}

// Negative-to-positive crossings of one channel.
int RisingCrossings(const std::vector<std::int16_t>& s, int channel) {
    int n = 0;
    for (std::size_t i = static_cast<std::size_t>(channel) + 2; i < s.size(); i += 2) {
        if (s[i - 2] < 0 && s[i] >= 0) {
            ++n;
        }
    }
    return n;
}

// One cycle of a sine in a 32-byte loop, with the loop's first byte copied
// behind its end as a loader leaves it: FC 326 at 44100 Hz is
// 326 / 1024 x 44100 / 32 = 438.7 cycles a second.
TEST(GusOutput, LoopedSampleSoundsAtItsPitchInThePannedChannel) {
    struct Case {
        std::uint8_t activeVoices;
        std::uint16_t fc;
        std::uint8_t pan;
        double hz;
    } cases[] = {{0xCD, 326, 15, 438.7}, {0xCD, 326, 0, 438.7}, {0xDB, 652, 15, 438.7}, {0xCD, 1308, 15, 1760.4}};
    for (const Case k : cases) {
        SCOPED_TRACE(::testing::Message() << "fc " << k.fc << " pan " << int(k.pan));
        Card c;
        c.run();
        c.write8(0x0E, k.activeVoices);
        constexpr std::uint32_t kAt = 0x2000;
        for (std::uint32_t i = 0; i < 32; ++i) {
            const double v = std::sin(2 * std::numbers::pi * (i + 0.5) / 32) * 120;
            c.poke(kAt + i, static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(v))));
        }
        c.poke(kAt + 32, c.peek(kAt));
        c.poke(kAt + 33, c.peek(kAt));
        c.prepare(kAt, kAt, kAt + 32, k.fc, 0xF000, k.pan);
        c.start(Gus::kLoop);
        c.out.samples.clear();
        c.m.wait(kSecond);
        c.gus.flush();
        const int loud = k.pan == 0 ? 0 : 1;
        EXPECT_NEAR(RisingCrossings(c.out.samples, loud), k.hz, 1.5);
        int silent = 0;
        for (std::size_t i = static_cast<std::size_t>(1 - loud); i < c.out.samples.size(); i += 2) {
            silent = std::max(silent, std::abs(int(c.out.samples[i])));
        }
        EXPECT_EQ(silent, 0);
    }
}

TEST(GusOutput, SilentWhileHeldInResetOrWithTheDacOff) {
    for (const std::uint8_t reset : std::initializer_list<std::uint8_t>{0, 1, 7}) {
        SCOPED_TRACE(int(reset));
        Card c;
        c.run();
        for (std::uint32_t a = 0; a < 16; ++a) {
            c.gus.poke(a, 100);
        }
        c.prepare(0, 0, 15, 1024);
        c.start(Gus::kLoop);
        c.write8(0x4C, reset);
        c.out.samples.clear();
        c.m.wait(kSecond / 100);
        c.gus.flush();
        ASSERT_FALSE(c.out.samples.empty());
        const bool anySound =
            std::any_of(c.out.samples.begin(), c.out.samples.end(), [](std::int16_t s) { return s != 0; });
        EXPECT_EQ(anySound, reset == 7);
    }
}

}  // namespace
