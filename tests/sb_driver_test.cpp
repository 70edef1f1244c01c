/*
 * Runs the Sound Blaster driver against an emulated PC and checks the port traffic it makes, the
 * rates it settles on and the sound that comes out. DriverRig fits a card, sets the player's
 * fields by hand and records the bus while a driver call runs; small filters then reduce the log
 * to the part a test compares. The driver keeps its DMA address and current buffer half in the
 * player's sb state, which tests set or read directly. The last test instead goes from the BLASTER
 * variable to a second of music. Tests that call SbStart end by stopping the driver.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/pc.h"
#include "player/control.h"
#include "player/loader.h"
#include "player/music.h"
#include "player/selection.h"
#include "player_state/player.h"
#include "replay/sequencer.h"
#include "sb/dsp_driver.h"
#include "sb/mixer.h"
#include "tests/player_fixture.h"

namespace {

using machine::PortOp;
using player_fixture::FixturePc;
using Ops = std::vector<PortOp>;

// The card's ports are offsets from here: +6 resets the DSP, +0xC takes commands and gives the
// busy status, and reading +0xE or +0xF acknowledges the 8-bit or the 16-bit interrupt.
constexpr std::uint16_t kBase = 0x220;

// Expected operations carry no time while recorded ones do, so equality has to leave the time out.
// ResetHoldsTheLineForATimerTick relies on that when it compares two writes made at different
// moments.
PortOp W(std::uint16_t port, std::uint16_t value) { return {PortOp::Kind::Write8, port, value, 0}; }
PortOp R(std::uint16_t port) { return {PortOp::Kind::Read8, port, 0, 0}; }

// The DSP bytes written and the acknowledge reads, without the status polls.
Ops DspTraffic(const Ops& log) {
    Ops out;
    for (const PortOp& op : log) {
        const bool write = op.kind == PortOp::Kind::Write8 && (op.port == kBase + 0xC || op.port == kBase + 6);
        const bool ack = op.kind == PortOp::Kind::Read8 && (op.port == kBase + 0xE || op.port == kBase + 0xF);
        if (write) {
            out.push_back(op);
        } else if (ack) {
            // Built anew so that the byte the card happened to return drops out and the entry
            // equals the R() in an expected list.
            out.push_back(R(op.port));
        }
    }
    return out;
}

Ops Writes(const Ops& log) {
    Ops out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [](const PortOp& op) { return op.kind == PortOp::Kind::Write8; });
    return out;
}

// Turns the player's device kind into an emulated card. Kinds 2 and 4 both get Original, so
// differences between their results come from the driver and not from the card.
machine::SbKind CardFor(int kind) {
    return kind == 5 ? machine::SbKind::Sixteen : kind == 3 ? machine::SbKind::HighSpeed : machine::SbKind::Original;
}

// A card at 0x220 and a player configured for it by hand.
struct DriverRig {
    DriverRig(std::int16_t kind, std::uint16_t dma, std::uint16_t irq = 5) : p(*fixture.pc) {
        machine::Machine& m = fixture.pc->machine;
        // The card has an 8-bit and a 16-bit DMA channel, and numbers below 4 are 8-bit. The given
        // channel fills its own slot and the other gets a stock value: dma 3 gives 3 and 5, dma 5
        // gives 1 and 5.
        m.installSoundBlaster({CardFor(kind), kBase, irq, dma < 4 ? dma : 1, dma >= 4 ? dma : 5});
        p.config.deviceKind = kind;
        p.config.outputMode = 11;
        p.config.port = kBase;
        p.config.irq = irq;
        p.config.dma = dma;
        p.config.maxRate = kind == 2 ? 22222 : 45454;
        p.outputFrameFactor = kind == 5 ? 4 : 2;
        p.deviceVector = static_cast<std::uint8_t>(irq < 8 ? irq + 8 : irq + 0x68);
    }
    template <typename F>
    Ops record(F&& f) {
        Ops log;
        fixture.pc->machine.bus.record(&log);
        f();
        // The bus holds a pointer to the local log, so it must be detached before the function
        // returns.
        fixture.pc->machine.bus.record(nullptr);
        return log;
    }
    // Must stay ahead of p: members are built in declaration order, and p is constructed from
    // fixture.pc.
    FixturePc fixture;
    player::Player p;
};

TEST(SbDriverDma, ProgramAndRearmWriteTheChannelsPorts) {
    struct Case {
        std::int16_t kind;
        std::uint16_t dma;
        Ops program;
        Ops rearm;  // at the second half
    };
    // Programming masks the channel, resets the byte flip-flop, sends mode, address, page and
    // count, and unmasks last. The mask value is 4 plus the channel's number within its
    // controller, so channels 1 and 5 both give 5, on different ports. The flip-flop reset has to
    // precede the address, or its low and high bytes could land swapped. Re-arming leaves out mode
    // and count.
    const Case cases[] = {
        {2,
         1,
         {W(0x0A, 5), W(0x0C, 0), W(0x0B, 0x49), W(0x02, 0x34), W(0x02, 0x12), W(0x83, 3), W(0x03, 0xFF), W(0x03, 0x03),
          W(0x0A, 1)},
         {W(0x0A, 5), W(0x0C, 0), W(0x02, 0x34), W(0x02, 0x16), W(0x83, 3), W(0x0A, 1)}},
        {5,
         5,
         {W(0xD4, 5), W(0xD8, 0), W(0xD6, 0x49), W(0xC4, 0x34), W(0xC4, 0x12), W(0x8B, 3), W(0xC6, 0xFF), W(0xC6, 0x07),
          W(0xD4, 1)},
         {W(0xD4, 5), W(0xD8, 0), W(0xC4, 0x34), W(0xC4, 0x16), W(0x8B, 3), W(0xD4, 1)}},
        {3,
         3,
         {W(0x0A, 7), W(0x0C, 0), W(0x0B, 0x4B), W(0x06, 0x34), W(0x06, 0x12), W(0x82, 3), W(0x07, 0xFF), W(0x07, 0x03),
          W(0x0A, 3)},
         {W(0x0A, 7), W(0x0C, 0), W(0x06, 0x34), W(0x06, 0x16), W(0x82, 3), W(0x0A, 3)}},
    };
    for (const Case& c : cases) {
        DriverRig rig(c.kind, c.dma);
        rig.p.sb.dmaPage = 3;
        rig.p.sb.dmaAddress = 0x1234;
        EXPECT_EQ(rig.record([&] { sb::DmaProgram(rig.p); }), c.program) << c.dma;
        // Selects the second half: 0x1234 + 0x400 is 0x1634, so just the high address byte differs
        // from the first programming.
        rig.p.sb.halfOffset = sb::kBlockLength;
        EXPECT_EQ(rig.record([&] { sb::DmaRearm(rig.p); }), c.rearm) << c.dma;
        EXPECT_EQ(rig.record([&] { sb::DmaMask(rig.p); }), (Ops{c.program.front()})) << c.dma;
    }
}

TEST(SbDriverDsp, CommandSequencesPerKind) {
    const std::uint16_t cmd = kBase + 0xC;
    const std::uint16_t reset = kBase + 6;
    struct Case {
        std::int16_t kind;
        std::uint16_t dma;
        Ops first, next, stop;
    };
    // The byte after 0x40 is the time constant, 256 - 45 = 0xD3 for the 45 microseconds of 22222
    // Hz; the 0xD3 that opens a stop list is a command of its own, speaker off. Lengths go low
    // byte first as the count minus one, so 0xFF, 0x03 means 1024 samples. The next block
    // acknowledges the interrupt, on +0xF for the 16-bit kind, and repeats the play command
    // without setting the rate again.
    const Case cases[] = {
        {2,
         1,
         {W(cmd, 0x40), W(cmd, 0xD3), W(cmd, 0x14), W(cmd, 0xFF), W(cmd, 0x03)},
         {R(kBase + 0xE), W(cmd, 0x14), W(cmd, 0xFF), W(cmd, 0x03)},
         {W(cmd, 0xD3), W(cmd, 0xD0), W(reset, 1), W(reset, 0)}},
        {4,
         1,
         {W(cmd, 0x40), W(cmd, 0xD3), W(cmd, 0x14), W(cmd, 0xFF), W(cmd, 0x03)},
         {R(kBase + 0xE), W(cmd, 0x14), W(cmd, 0xFF), W(cmd, 0x03)},
         {W(cmd, 0xD3), W(cmd, 0xD0), W(reset, 1), W(reset, 0)}},
        {3,
         1,
         {W(cmd, 0x40), W(cmd, 0xD3), W(cmd, 0x48), W(cmd, 0xFF), W(cmd, 0x03), W(cmd, 0x91)},
         {R(kBase + 0xE), W(cmd, 0x48), W(cmd, 0xFF), W(cmd, 0x03), W(cmd, 0x91)},
         {W(cmd, 0xD3), W(cmd, 0xD0), W(cmd, 0xDA), W(cmd, 0xD0), W(reset, 1), W(reset, 0)}},
        {5,
         5,
         {W(cmd, 0x40), W(cmd, 0xD3), W(cmd, 0xB0), W(cmd, 0x00), W(cmd, 0xFF), W(cmd, 0x03)},
         {R(kBase + 0xF), W(cmd, 0xB0), W(cmd, 0x00), W(cmd, 0xFF), W(cmd, 0x03)},
         {W(cmd, 0xD3), W(cmd, 0xD5), W(cmd, 0xD9), W(cmd, 0xD5), W(reset, 1), W(reset, 0)}},
    };
    for (const Case& c : cases) {
        DriverRig rig(c.kind, c.dma);
        rig.p.config.mixRate = 22222;
        EXPECT_EQ(DspTraffic(rig.record([&] { sb::PlayFirstBlock(rig.p); })), c.first) << c.kind;
        EXPECT_EQ(DspTraffic(rig.record([&] { sb::PlayNextBlock(rig.p); })), c.next) << c.kind;
        EXPECT_EQ(DspTraffic(rig.record([&] { sb::StopDsp(rig.p); })), c.stop) << c.kind;
    }
}

TEST(SbDriverDsp, ResetHoldsTheLineForATimerTick) {
    DriverRig rig(2, 1);
    platform::Pc& pc = *rig.fixture.pc;
    Ops log = rig.record([&] { sb::DspReset(rig.p); });
    // Emulated time passes during the reset, so the log can also hold traffic on other ports.
    std::erase_if(log, [](const PortOp& op) { return op.port != kBase + 6; });
    ASSERT_EQ(log, (Ops{W(kBase + 6, 1), W(kBase + 6, 0)}));
    const machine::Nanoseconds held = log[1].time - log[0].time;
    // The line is held until the tick count changes, which may come almost at once or after a full
    // tick of about 55 ms, hence a range. After the release the driver waits for at least about
    // one full tick.
    EXPECT_GT(held, 0);
    EXPECT_LE(held, 56000000);
    EXPECT_GE(pc.machine.clock.now() - log[1].time, 54000000);
    // The DSP has come out of reset with its ready byte waiting.
    const machine::SbDsp::State& dsp = pc.machine.soundBlaster->state();
    ASSERT_EQ(dsp.outputCount, 1u);
    EXPECT_EQ(dsp.output[0], machine::SbDsp::kReadyByte);
}

TEST(SbDriverDsp, ResetDoesNotHangWithoutTheSystemTimer) {
    DriverRig rig(2, 1);
    machine::Machine& m = rig.fixture.pc->machine;
    m.bus.write8(0x21, 0xFF);  // the timer line shut: the tick count never moves
    const machine::Nanoseconds before = m.clock.now();
    sb::DspReset(rig.p);
    // The wait has to give up by itself; a second of emulated time is the most it may take.
    EXPECT_LT(m.clock.now() - before, 1000000000);
}

TEST(SbDriverDsp, BusyDspGetsTheByteAfterTheLastPoll) {
    FixturePc fixture;  // no card: the bus reads 0xFF, busy for ever
    player::Player p(*fixture.pc);
    // Set by hand, because DriverRig would fit a card.
    p.config.port = kBase;
    Ops log;
    fixture.pc->machine.bus.record(&log);
    sb::DspWrite(p, 0xD1);
    fixture.pc->machine.bus.record(nullptr);
    std::erase_if(log, [](const PortOp& op) { return op.port != kBase + 0xC; });  // the timer's ticks go on meanwhile
    // These are 59999 polls that see the busy bit set, and then the write. The driver stops
    // waiting and sends the byte anyway, so an absent card costs a bounded wait and not a hang.
    ASSERT_EQ(log.size(), 60000u);
    EXPECT_EQ(std::count(log.begin(), log.end(), PortOp{PortOp::Kind::Read8, kBase + 0xC, 0xFF, 0}), 59999);
    EXPECT_EQ(log.back(), W(kBase + 0xC, 0xD1));
}

// The request is cut to the kind's limit and the sample time is then made whole. On kind 3, 30000
// Hz becomes 33 microseconds, which is 30303 Hz and time constant 256 - 33 = 223; on kind 2 the
// same request is cut to 22222. SbStart writes the result back to config.mixRate, so the player
// and the card agree on the rate.
TEST(SbDriverStart, RateIsCutAndRoundedToWholeMicroseconds) {
    struct Case {
        std::int16_t kind;
        std::uint16_t requested;
        std::uint16_t rate;
        std::uint8_t timeConstant;
    };
    // The first element names Case because the list's type is deduced from it; bare braces
    // throughout would not compile.
    for (const Case c : {Case{2, 30000, 22222, 0xD3},
                         {2, 22222, 22222, 0xD3},
                         {3, 40000, 40000, 231},
                         {3, 30000, 30303, 223},
                         {5, 45454, 45454, 0xEA},
                         {4, 50000, 45454, 0xEA}}) {
        DriverRig rig(c.kind, c.kind == 5 ? 5 : 1);
        rig.p.config.mixRate = c.requested;
        const Ops dsp = DspTraffic(rig.record([&] { sb::SbStart(rig.p); }));
        EXPECT_EQ(rig.p.config.mixRate, c.rate) << c.requested;
        // The first 0x40 sent is the set-rate command and its argument follows directly. The
        // assertion guards the access to the element after it.
        const auto tc = std::find(dsp.begin(), dsp.end(), W(kBase + 0xC, 0x40));
        ASSERT_NE(tc, dsp.end());
        EXPECT_EQ((tc + 1)->value, c.timeConstant) << c.requested;
        EXPECT_EQ(rig.fixture.pc->machine.soundBlaster->rate(), c.rate);
        sb::SbStop(rig.p);
    }
}

// Both acknowledge ports are read before the reset. Speaker on and the 16-bit pause follow, and
// the first block goes out last.
TEST(SbDriverStart, StartOrderDropsPendingInterruptsFirst) {
    DriverRig rig(5, 5);
    const Ops dsp = DspTraffic(rig.record([&] { sb::SbStart(rig.p); }));
    const std::uint16_t cmd = kBase + 0xC;
    const Ops expected = {R(kBase + 0xE), R(kBase + 0xF), W(kBase + 6, 1), W(kBase + 6, 0), W(cmd, 0xD1), W(cmd, 0xD5),
                          W(cmd, 0x40),   W(cmd, 0xD3),   W(cmd, 0xB0),    W(cmd, 0x00),    W(cmd, 0xFF), W(cmd, 0x03)};
    EXPECT_EQ(dsp, expected);
    // The handler has to stand at the card's vector by the end of the first block, as it is what
    // starts the next one.
    EXPECT_EQ(rig.fixture.pc->dos.getVector(rig.p.deviceVector).fn, &sb::SbInterruptHandler);
    sb::SbStop(rig.p);
}

TEST(SbDriverInterrupt, HighLinesEndOnBothControllers) {
    DriverRig rig(2, 1, 10);
    sb::SbStart(rig.p);
    const Ops writes = Writes(rig.record([&] { sb::SbInterruptHandler(&rig.p); }));
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], W(0xA0, 0x20));
    EXPECT_EQ(writes.back(), W(0x20, 0x20));
    // The handler re-arms with the old offset and flips it afterwards, so after one interrupt it
    // already names the second half.
    EXPECT_EQ(rig.p.sb.halfOffset, sb::kBlockLength);
    sb::SbStop(rig.p);
}

// The card's output, as the host would get it.
struct Collector final : machine::SoundOutput {
    void play(const std::int16_t* data, std::size_t frames, int channels, std::uint32_t hz) override {
        // The data is interleaved, so its length is frames times channels.
        samples.insert(samples.end(), data, data + frames * static_cast<std::size_t>(channels));
        rate = hz;
    }
    std::vector<std::int16_t> samples;
    std::uint32_t rate = 0;
};

// A one-pattern module: a looped sample struck on channel 0 in row 0.
std::string ToneModule() {
    player_fixture::FixtureModule mod;
    player_fixture::FixtureSample& s = mod.sample(1);
    s.lengthWords = 32;
    s.volume = 64;
    s.loopStartWords = 0;
    s.loopLengthWords = 32;
    for (int i = 0; i < 64; ++i) {
        // Sample bytes are signed: 0x60 is 96 and 0xA0 is -96. This square wave gives the wide
        // swing that the check on each later block needs.
        s.data.push_back(static_cast<std::uint8_t>(i < 32 ? 0x60 : 0xA0));
    }
    mod.cell(0, 0, 0, 428, 1, 0, 0);
    return mod.bytes();
}

// The whole path: environment, selection, start, module, song, blocks.
TEST(SbDriverSound, FixtureModulePlaysAfterTwoSilentBlocks) {
    struct Case {
        const char* blaster;
        machine::SbKind card;
        int dma8, dma16;
        std::int16_t kind;
    };
    for (const Case c : {Case{"BLASTER=A220 I5 D1 T1", machine::SbKind::Original, 1, 5, 2},
                         {"BLASTER=A220 I7 D3 T3", machine::SbKind::HighSpeed, 3, 5, 3},
                         {"BLASTER=A220 I5 D1 H5 T6", machine::SbKind::Sixteen, 1, 5, 5}}) {
        testing_pc::TempDir dir;
        dir.write("tone.mod", ToneModule());
        player_fixture::PcSetup setup;
        setup.environment = {c.blaster};
        setup.directory = dir.path().string();
        FixturePc fixture(setup);
        machine::Machine& m = fixture.pc->machine;
        Collector out;
        m.soundOutput = &out;
        const int irq = c.kind == 3 ? 7 : 5;
        m.installSoundBlaster({c.card, kBase, irq, c.dma8, c.dma16});
        player::Player p(*fixture.pc);

        ASSERT_EQ(player::SelectDevice(p, 0), c.kind) << c.blaster;
        player::InitDevice(p, p.config.deviceKind);
        Ops log;
        // Recording starts before InitPlayer so that the driver's first DMA setup is the first
        // address in the log.
        m.bus.record(&log);
        player::InitPlayer(p);
        player::LoadModule(p, "tone.mod");
        ASSERT_EQ(p.config.loadError, 0);
        player::StartMusic(p);
        // A block of 1024 samples lasts about 46 ms at 22222 Hz, so some 21 blocks end within this
        // wait.
        m.wait(1000000000);  // a second of music
        // Hands over the samples the card still holds, so that the count below includes them.
        m.soundBlaster->flush();
        m.bus.record(nullptr);

        EXPECT_EQ(out.rate, 22222u) << c.blaster;
        EXPECT_NEAR(static_cast<double>(out.samples.size()), 22222.0, 1024.0) << c.blaster;
        // The first two blocks are the silence the buffer was filled with.
        const std::int16_t silence = out.samples.front();
        EXPECT_TRUE(
            std::all_of(out.samples.begin(), out.samples.begin() + 2048, [&](std::int16_t v) { return v == silence; }));
        // Every later block sounds.
        for (std::size_t b = 2; b < out.samples.size() / sb::kBlockLength; ++b) {
            // The loop bound rounds down, so a last block cut off by the end of the wait is not
            // judged.
            const auto first = out.samples.begin() + static_cast<long>(b * sb::kBlockLength);
            const auto [lo, hi] = std::minmax_element(first, first + sb::kBlockLength);
            ASSERT_GT(*hi - *lo, 1000) << c.blaster << " block " << b;
        }
        // The first interrupt points the channel at the first half again, the second at the second.
        const std::uint16_t addressPort = static_cast<std::uint16_t>(c.kind == 5 ? 0xC4 : 2 * (p.config.dma & 3));
        std::vector<std::uint16_t> addresses;
        // The address goes out as two writes in a row to one port, low byte first. Each pair is
        // joined into one value, and the extra step skips its high byte so that the next pair is
        // not read one write out of place.
        for (std::size_t i = 0; i + 1 < log.size(); ++i) {
            if (log[i].kind == PortOp::Kind::Write8 && log[i].port == addressPort && log[i + 1].port == addressPort) {
                addresses.push_back(static_cast<std::uint16_t>(log[i].value | log[i + 1].value << 8));
                ++i;
            }
        }
        // One address from the start and three from interrupts are needed to see the halves
        // alternate and come back to the first.
        ASSERT_GE(addresses.size(), 4u);
        EXPECT_EQ(addresses[0], p.sb.dmaAddress);  // SbStart
        EXPECT_EQ(addresses[1], p.sb.dmaAddress);
        EXPECT_EQ(addresses[2], p.sb.dmaAddress + sb::kBlockLength);
        EXPECT_EQ(addresses[3], p.sb.dmaAddress);

        player::ShutdownPlayer(p);
        // A result of -1 means the handle no longer owns pages, so shutting down gave the expanded
        // memory back.
        EXPECT_EQ(p.ems.manager.pagesOf(p.ems.emsHandle), -1);
    }
}

}  // namespace
