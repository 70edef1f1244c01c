/*
 * Drives an emulated Sound Blaster through port reads and writes, as a DOS program would, and
 * checks what is heard and when the interrupts come. A rig joins the machine, a collector for the
 * played samples and an interrupt handler that logs the clock. The usual order is to program a DMA
 * channel, send the DSP command bytes, then move the clock and compare samples and interrupt
 * times, often to the nanosecond. The channel comes first because the card fetches from it as soon
 * as a block starts.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "machine/machine.h"

namespace {

using machine::Nanoseconds;
using machine::SbKind;

constexpr std::uint16_t kBase = 0x220;
constexpr std::uint16_t kReset = kBase + 0x6;
constexpr std::uint16_t kReadData = kBase + 0xA;
constexpr std::uint16_t kWrite = kBase + 0xC;
constexpr std::uint16_t kStatus = kBase + 0xE;
constexpr std::uint16_t kAck16 = kBase + 0xF;
constexpr Nanoseconds kUs = 1000;

struct Collector final : machine::SoundOutput {
    // The data is interleaved, so a stereo call with 2 frames appends 4 values. Successive calls
    // run together in one vector, while channels and rate keep just the latest call's figures.
    void play(const std::int16_t* data, std::size_t frames, int channelCount, std::uint32_t hz) override {
        samples.insert(samples.end(), data, data + frames * static_cast<std::size_t>(channelCount));
        channels = channelCount;
        rate = hz;
    }
    std::vector<std::int16_t> samples;
    int channels = 0;
    std::uint32_t rate = 0;
};

// A machine with a card at 0x220, IRQ 5, DMA 1 and 5, its line open at the
// interrupt controller and a handler that notes when it ran. The timer line
// is closed: nothing here answers it.
struct SbRig {
    explicit SbRig(SbKind kind) {
        m.soundOutput = &out;
        m.installSoundBlaster({kind, kBase, 5, 1, 5});
        // Bit 0 is set to close the timer line and bit 5 is cleared to open IRQ 5; the other lines
        // keep their state. A mask of 0xB8, for example, becomes 0x99.
        m.bus.write8(0x21, static_cast<std::uint8_t>((m.pic.master().mask | 1u) & ~(1u << 5)));
        // The master controller's lines start at vector 8, so IRQ 5 arrives at vector 13.
        m.cpu.setVector(8 + 5, {&SbRig::OnIrq, this});
    }
    // The time is noted before anything else. The write of 0x20 to port 0x20 is the
    // end-of-interrupt, without which the controller would hold back further interrupts on this
    // line. Acknowledging the card is a separate step, left to the test unless ackInHandler is
    // set.
    static void OnIrq(void* self) {
        SbRig& rig = *static_cast<SbRig*>(self);
        rig.irqs.push_back(rig.m.clock.now());
        if (rig.ackInHandler) {
            rig.m.bus.read8(kStatus);
        }
        rig.m.bus.write8(0x20, 0x20);
    }
    // Bytes go out without polling the busy bit, so a test can also write while the card is not
    // taking commands.
    void dsp(std::initializer_list<std::uint8_t> bytes) {
        for (const std::uint8_t b : bytes) {
            m.bus.write8(kWrite, b);
        }
    }
    // Single transfers, memory to device, `count` + 1 transfers.
    void programDma(int channel, std::uint32_t physical, std::uint16_t count, std::uint8_t extraMode = 0) {
        const bool word = channel >= 4;
        const int sub = channel & 3;
        // Word channels hold the address in words, so the byte address is halved before it is cut
        // to 16 bits. The page still comes from the byte address: 0x40000 gives page 4 and address
        // 0.
        const std::uint16_t address = static_cast<std::uint16_t>(word ? physical >> 1 : physical);
        const std::uint8_t page = static_cast<std::uint8_t>(physical >> 16);
        // Byte channels have address and count ports one apart, word channels two apart. Channel 1
        // gets ports 2 and 3, channel 5 gets 0xC4 and 0xC6.
        const std::uint16_t addrPort = static_cast<std::uint16_t>(word ? 0xC0 + sub * 4 : sub * 2);
        const std::uint16_t countPort = static_cast<std::uint16_t>(word ? addrPort + 2 : addrPort + 1);
        const std::uint16_t pagePort = word ? 0x8B : 0x83;  // channels 5 and 1
        const std::uint16_t maskPort = word ? 0xD4 : 0x0A;
        // The channel is masked while its registers change and opened again by the last write, so
        // no transfer can see a half-written address or count.
        m.bus.write8(maskPort, static_cast<std::uint8_t>(4 | sub));
        // Clears the byte flip-flop, so that the next write to the address port is taken as the
        // low byte. The address and count pairs then keep it in step.
        m.bus.write8(word ? 0xD8 : 0x0C, 0);
        m.bus.write8(word ? 0xD6 : 0x0B, static_cast<std::uint8_t>(0x48 | extraMode | sub));
        m.bus.write8(addrPort, static_cast<std::uint8_t>(address));
        m.bus.write8(addrPort, static_cast<std::uint8_t>(address >> 8));
        m.bus.write8(pagePort, page);
        m.bus.write8(countPort, static_cast<std::uint8_t>(count));
        m.bus.write8(countPort, static_cast<std::uint8_t>(count >> 8));
        m.bus.write8(maskPort, static_cast<std::uint8_t>(sub));
    }
    void fill(std::uint32_t at, std::initializer_list<std::uint8_t> bytes) {
        for (const std::uint8_t b : bytes) {
            *m.memory.at(at++) = b;
        }
    }
    const machine::SbDsp& card() const { return *m.soundBlaster; }

    machine::Machine m;
    Collector out;
    std::vector<Nanoseconds> irqs;
    // While this is false the card's interrupt stays pending after the handler returns, which lets
    // a test look at the unacknowledged state.
    bool ackInHandler = false;
};

TEST(SbDsp, NoCardUnlessOneIsInstalled) {
    machine::Machine m;
    EXPECT_EQ(m.soundBlaster, nullptr);
    // A port that nobody answers reads as 0xFF.
    EXPECT_EQ(m.bus.read8(kStatus), 0xFF);
}

TEST(SbDsp, ResetGivesTheReadyByteAboutTwentyMicrosecondsAfterTheLineFalls) {
    SbRig rig(SbKind::Original);
    machine::PortBus& bus = rig.m.bus;
    bus.write8(kReset, 1);
    EXPECT_NE(bus.read8(kWrite) & 0x80, 0) << "busy while in reset";
    bus.write8(kReset, 0);
    EXPECT_EQ(bus.read8(kStatus) & 0x80, 0);
    // Bit 7 of the status port tells that a byte is waiting, and bit 7 of the write port that the
    // card is busy. Both are checked on either side of the reset delay.
    rig.m.wait(machine::SbDsp::kResetDelay);
    EXPECT_NE(bus.read8(kStatus) & 0x80, 0);
    EXPECT_EQ(bus.read8(kWrite) & 0x80, 0);
    EXPECT_EQ(bus.read8(kReadData), 0xAA);
    EXPECT_EQ(bus.read8(kStatus) & 0x80, 0) << "the byte has been taken";
}

// The time constant gives 1000000 / (256 - constant), rounded down: 211 leaves 45 us a sample and
// 22222 Hz, 234 leaves 22 us and 45454 Hz, 0 leaves 256 us and 3906 Hz.
TEST(SbDsp, RateFollowsTheTimeConstantOrTheSixteenBitRateCommand) {
    struct Case {
        std::uint8_t timeConstant;
        std::uint32_t rate;
    };
    for (const Case c : {Case{211, 22222}, Case{234, 45454}, Case{156, 10000}, Case{0, 3906}}) {
        SbRig rig(SbKind::HighSpeed);
        rig.dsp({0x40, c.timeConstant});
        EXPECT_EQ(rig.card().rate(), c.rate) << int{c.timeConstant};
    }
    SbRig sixteen(SbKind::Sixteen);
    sixteen.dsp({0x41, 0xAC, 0x44});  // high byte first
    EXPECT_EQ(sixteen.card().rate(), 44100u);
    sixteen.dsp({0x41, 0x00, 0x00});
    EXPECT_EQ(sixteen.card().rate(), 5000u) << "kept inside the card's range";
    sixteen.dsp({0x40, 234});
    EXPECT_EQ(sixteen.card().rate(), 45454u);

    // The first cards do not know 0x41: it and its two bytes are passed over.
    SbRig original(SbKind::Original);
    // If 0x41 were dropped without its two bytes, 0x40 0x9C would be read as a new time constant
    // of 156 and the rate would become 10000.
    original.dsp({0x40, 211, 0x41, 0x40, 0x9C});
    EXPECT_EQ(original.card().rate(), 22222u);
}

TEST(SbDsp, SingleCycleBlockIsFetchedAtOncePlaysItsLengthAndInterruptsOnce) {
    SbRig rig(SbKind::Original);
    for (std::uint32_t i = 0; i < 1024; ++i) {
        *rig.m.memory.at(0x30000 + i) = static_cast<std::uint8_t>(i);
    }
    rig.programDma(1, 0x30000, 1023);
    // 0xD1 turns the speaker on, and 0x14 takes the block length less one, low byte first: 0x03FF
    // means 1024 samples. The DMA count of 1023 follows the same convention, so channel and block
    // end together.
    rig.dsp({0xD1, 0x40, 211, 0x14, 0xFF, 0x03});
    const Nanoseconds start = rig.m.clock.now();
    // Overwriting the source after the command shows that playback uses bytes fetched at the
    // start. Bytes read later would be 0x80 and come out as 0.
    std::fill(rig.m.memory.at(0x30000), rig.m.memory.at(0x30000) + 1024, std::uint8_t{0x80});
    EXPECT_TRUE(rig.m.dma.masked(1)) << "the whole block came through at the start";

    const Nanoseconds length = 1024 * 45 * kUs;  // 45 us a sample at time constant 211
    // One nanosecond before the end the last sample has not run its full 45 us, so the flush hands
    // over 1023 samples and no interrupt has come.
    rig.m.clock.advanceTo(start + length - 1);
    rig.m.soundBlaster->flush();
    EXPECT_TRUE(rig.irqs.empty());
    EXPECT_EQ(rig.out.samples.size(), 1023u);

    rig.m.clock.advanceTo(start + length);
    ASSERT_EQ(rig.irqs, std::vector<Nanoseconds>{start + length});
    ASSERT_EQ(rig.out.samples.size(), 1024u);
    for (std::size_t i = 0; i < 1024; ++i) {
        // Unsigned bytes are centred on 128 and scaled to 16 bits: byte 0 gives -32768, byte 255
        // gives 32512, and the pattern starts over at index 256.
        ASSERT_EQ(rig.out.samples[i], ((static_cast<int>(i) & 0xFF) - 128) * 256) << i;
    }
    EXPECT_EQ(rig.out.rate, 22222u);
    EXPECT_EQ(rig.out.channels, 1);

    // No second interrupt while the first is unacknowledged; reading +0xE acknowledges.
    rig.dsp({0xF2});
    // 0xF2 asks for an 8-bit interrupt directly. The block's own interrupt is still pending here,
    // so the request adds no new one.
    EXPECT_EQ(rig.irqs.size(), 1u);
    rig.m.bus.read8(kStatus);
    rig.dsp({0xF2});
    EXPECT_EQ(rig.irqs.size(), 2u);
    rig.m.wait(10 * length);
    EXPECT_EQ(rig.irqs.size(), 2u) << "single cycle stops after its block";
}

// No 0xD1 is sent, so the speaker is still off. The byte 0xC0 stands for (192 - 128) * 256 =
// 0x4000, which just the 16-bit card lets through; the others play zeros for the same time.
TEST(SbDsp, SpeakerSwitchSilencesTheEightBitCardsOnly) {
    struct Case {
        SbKind kind;
        std::int16_t heard;
    };
    for (const Case c : {Case{SbKind::Original, 0}, Case{SbKind::HighSpeed, 0}, Case{SbKind::Sixteen, 0x4000}}) {
        SbRig rig(c.kind);
        rig.fill(0x30000, {0xC0, 0xC0, 0xC0, 0xC0});
        rig.programDma(1, 0x30000, 3);
        rig.dsp({0x40, 211, 0x14, 0x03, 0x00});
        rig.m.wait(1000 * kUs);
        EXPECT_EQ(rig.out.samples, std::vector<std::int16_t>(4, c.heard)) << static_cast<int>(c.kind);
        EXPECT_EQ(rig.irqs.size(), 1u) << "the block still takes its time and interrupts";
    }
}

TEST(SbDsp, SixteenBitBlocksComeThroughTheWordChannelAndAreAcknowledgedAtPortF) {
    SbRig rig(SbKind::Sixteen);
    rig.m.memory.write16(0x40000, 0x0000);
    rig.m.memory.write16(0x40002, 0x8000);
    rig.m.memory.write16(0x40004, 0xFFFF);
    rig.m.memory.write16(0x40006, 0x1234);
    rig.programDma(5, 0x40000, 3);
    rig.dsp({0x40, 234, 0xB0, 0x00, 0x03, 0x00});  // mono unsigned, four samples
    const Nanoseconds start = rig.m.clock.now();
    rig.m.clock.advanceTo(start + 4 * 22 * kUs);
    ASSERT_EQ(rig.irqs, std::vector<Nanoseconds>{start + 4 * 22 * kUs});
    // With mode byte 0x00 the words are unsigned, so 0x8000 is taken off each: 0x8000 becomes 0
    // and 0xFFFF becomes 32767.
    EXPECT_EQ(rig.out.samples, (std::vector<std::int16_t>{-32768, 0, 32767, 0x1234 - 32768}));
    EXPECT_EQ(rig.out.rate, 45454u);

    rig.m.bus.read8(kStatus);
    rig.dsp({0xF3});
    EXPECT_EQ(rig.irqs.size(), 1u) << "+0xE does not acknowledge a 16-bit interrupt";
    rig.m.bus.read8(kAck16);
    rig.dsp({0xF3});
    EXPECT_EQ(rig.irqs.size(), 2u);
    // Clears the interrupt raised by the second 0xF3. Left pending, it would hide the one from the
    // stereo block below.
    rig.m.bus.read8(kAck16);

    // Signed stereo: the length counts samples, two to a frame.
    rig.out.samples.clear();
    rig.programDma(5, 0x40000, 3);
    rig.dsp({0xB0, 0x30, 0x03, 0x00});
    // Length 3 means four samples, which is two stereo frames of 22 us; the wait adds 10 us of
    // margin. Mode 0x30 leaves the words as they are, so 0xFFFF is now -1.
    rig.m.wait(2 * 22 * kUs + 10 * kUs);
    EXPECT_EQ(rig.out.samples, (std::vector<std::int16_t>{0, -32768, -1, 0x1234}));
    EXPECT_EQ(rig.out.channels, 2);
    EXPECT_EQ(rig.irqs.size(), 3u);
}

TEST(SbDsp, HighSpeedBlockTakesTheSizeOf48AndNoCommandsUntilItEnds) {
    SbRig rig(SbKind::HighSpeed);
    rig.programDma(1, 0x30000, 1023);
    // 0x48 only stores the size, 0x03FF for 1024 samples, and 0x91 starts the high-speed block
    // with it. Taken as a command, the 0x40 0x00 sent during the block would set 3906 Hz.
    rig.dsp({0xD1, 0x40, 234, 0x48, 0xFF, 0x03, 0x91});
    const Nanoseconds start = rig.m.clock.now();
    rig.dsp({0x40, 0x00});  // swallowed: the rate stays
    EXPECT_EQ(rig.card().rate(), 45454u);
    rig.m.clock.advanceTo(start + 1024 * 22 * kUs);
    EXPECT_EQ(rig.irqs, std::vector<Nanoseconds>{start + 1024 * 22 * kUs});
    EXPECT_EQ(rig.out.samples.size(), 1024u);
    rig.dsp({0x40, 211});
    EXPECT_EQ(rig.card().rate(), 22222u) << "commands are taken again after the block";
}

TEST(SbDsp, CommandsACardDoesNotKnowAreIgnoredWithTheirArguments) {
    SbRig rig(SbKind::Original);
    rig.programDma(1, 0x30000, 3);
    // Each unknown command's arguments would start a block if they were taken
    // for commands: 0x14 0x03 0x00 hides inside them.
    rig.dsp(
        {0x40, 211, 0x05, 0xB0, 0x14, 0x03, 0x00, 0x48, 0x14, 0x00, 0x91, 0x10, 0x14, 0xE4, 0x14, 0x16, 0x03, 0x00});
    rig.m.wait(1000 * kUs);
    EXPECT_TRUE(rig.irqs.empty());
    EXPECT_TRUE(rig.out.samples.empty());
    // The channel was set up for four transfers. It would have masked itself if a stray block had
    // used them up, so an open channel means the bytes are still there for the real block below.
    EXPECT_FALSE(rig.m.dma.masked(1));

    rig.dsp({0x14, 0x03, 0x00});
    rig.m.wait(1000 * kUs);
    EXPECT_EQ(rig.irqs.size(), 1u);
    EXPECT_EQ(rig.out.samples.size(), 4u);
}

TEST(SbDsp, HaltHoldsTheBlockAndContinueFinishesItsRest) {
    SbRig rig(SbKind::Original);
    rig.programDma(1, 0x30000, 99);
    rig.dsp({0x40, 156, 0x14, 99, 0x00});  // 100 samples of 100 us
    // At 100 us a sample, 3050 us is 30 whole samples and half of the 31st.
    rig.m.wait(3050 * kUs);
    rig.dsp({0xD0});
    const std::size_t before = rig.out.samples.size();
    EXPECT_EQ(before, 30u);
    rig.m.wait(50000 * kUs);
    EXPECT_TRUE(rig.irqs.empty());
    EXPECT_EQ(rig.out.samples.size(), before);
    rig.dsp({0xD4});
    const Nanoseconds resumed = rig.m.clock.now();
    rig.m.wait(20000 * kUs);
    // The interrupted 31st sample is played over in full, so 70 samples of 100 us remain after the
    // continue command and the half already spent does not count.
    EXPECT_EQ(rig.irqs, std::vector<Nanoseconds>{resumed + 70 * 100 * kUs});
    EXPECT_EQ(rig.out.samples.size(), 100u);
}

TEST(SbDsp, AutoInitialiseRepeatsUntilTheExitCommand) {
    SbRig rig(SbKind::HighSpeed);
    // The handler has to acknowledge, or the first block's pending interrupt would hide those of
    // the blocks after it.
    rig.ackInHandler = true;
    rig.programDma(1, 0x30000, 3, machine::Dma::kModeAutoInit);
    rig.dsp({0x40, 156, 0x48, 0x03, 0x00, 0x1C});  // blocks of 4 samples of 100 us
    const Nanoseconds start = rig.m.clock.now();
    rig.m.clock.advanceTo(start + 1000 * kUs);
    EXPECT_EQ(rig.irqs.size(), 2u);
    // At 1000 us the third block is half played. The exit command lets it finish, so a last
    // interrupt comes at 1200 us and 12 samples are heard in total.
    rig.dsp({0xDA});
    rig.m.wait(5000 * kUs);
    EXPECT_EQ(rig.irqs, (std::vector<Nanoseconds>{start + 400 * kUs, start + 800 * kUs, start + 1200 * kUs}));
    EXPECT_EQ(rig.out.samples.size(), 12u);
}

TEST(SbDsp, AChannelThatRunsDryLeavesTheDspWaitingWithoutAnInterrupt) {
    SbRig rig(SbKind::Original);
    rig.fill(0x30000, {0x90, 0x90, 0x90, 0x90, 0x90});
    rig.programDma(1, 0x30000, 4);
    // The block asks for 20 samples but the channel supplies 5. The end of the DMA transfer does
    // not count as the end of the block, so no interrupt follows. Byte 0x90 is heard as (144 -
    // 128) * 256 = 0x1000.
    rig.dsp({0xD1, 0x40, 211, 0x14, 19, 0x00});
    rig.m.wait(10000 * kUs);
    EXPECT_TRUE(rig.irqs.empty());
    EXPECT_EQ(rig.out.samples, std::vector<std::int16_t>(5, 0x1000));
}

TEST(SbDsp, ResetStopsABlockWhereItIsAndDropsItsInterrupt) {
    SbRig rig(SbKind::Sixteen);
    rig.programDma(1, 0x30000, 99);
    rig.dsp({0x40, 156, 0x14, 99, 0x00});
    rig.m.wait(1050 * kUs);
    rig.m.bus.write8(kReset, 1);
    rig.m.bus.write8(kReset, 0);
    rig.m.wait(20000 * kUs);
    EXPECT_TRUE(rig.irqs.empty());
    // The reset comes 1050 us into a block of 100 us samples, so ten whole ones were heard. The
    // wait runs well past the 10000 us at which the block would have ended.
    EXPECT_EQ(rig.out.samples.size(), 10u);
    EXPECT_EQ(rig.m.bus.read8(kReadData), 0xAA);
}

// Double buffering as a driver does it: the channel is programmed once with
// a count of one or two blocks; at each block's end the handler only points
// it at the other half and unmasks it, and starts the next block. The count
// runs out (and wraps) on block boundaries, so no block is ever cut short,
// past the 64th block too.
TEST(SbDsp, BlocksKeepComingWhenTheHandlerOnlyRearmsTheChannel) {
    struct Case {
        SbKind kind;
        int channel;
        std::vector<std::uint8_t> start;  // the block command after the time constant
        std::uint16_t ackPort;
    };
    const Case cases[] = {
        {SbKind::Original, 1, {0x14, 0xFF, 0x03}, kStatus},
        {SbKind::Sixteen, 5, {0xB0, 0x00, 0xFF, 0x03}, kAck16},
    };
    for (const Case& c : cases) {
        SbRig rig(c.kind);
        const bool word = c.channel >= 4;
        const std::uint32_t buffer = 0x50000;
        const std::uint32_t halfBytes = word ? 2048 : 1024;
        // Words are little-endian, so the odd byte carries the level: 0x00 then 0xA0 is 0xA000. A
        // half holds 1024 samples in either width.
        for (std::uint32_t i = 0; i < halfBytes; ++i) {
            *rig.m.memory.at(buffer + i) = word ? (i & 1 ? 0xA0 : 0x00) : 0xA0;
            *rig.m.memory.at(buffer + halfBytes + i) = word ? (i & 1 ? 0x60 : 0x00) : 0x60;
        }
        // Stands in for a playback driver. The member half names the part of the buffer that the
        // next interrupt will queue, and OnIrq flips it after the restart.
        struct Driver {
            SbRig* rig;
            const Case* c;
            std::uint32_t buffer, halfBytes;
            int half = 0;
            void start() {
                for (const std::uint8_t b : c->start) {
                    rig->m.bus.write8(kWrite, b);
                }
            }
            static void OnIrq(void* self) {
                Driver& d = *static_cast<Driver*>(self);
                machine::PortBus& bus = d.rig->m.bus;
                const bool word = d.c->channel >= 4;
                const std::uint32_t at = d.buffer + static_cast<std::uint32_t>(d.half) * d.halfBytes;
                const std::uint16_t address = static_cast<std::uint16_t>(word ? at >> 1 : at);
                const std::uint8_t sub = static_cast<std::uint8_t>(d.c->channel & 3);
                bus.write8(word ? 0xD4 : 0x0A, static_cast<std::uint8_t>(4 | sub));
                bus.write8(word ? 0xD8 : 0x0C, 0);
                bus.write8(word ? 0xC4 : 0x02, static_cast<std::uint8_t>(address));
                bus.write8(word ? 0xC4 : 0x02, static_cast<std::uint8_t>(address >> 8));
                bus.write8(word ? 0x8B : 0x83, static_cast<std::uint8_t>(at >> 16));
                // The channel must be open and point at the new half before start(), since the
                // block command fetches its data at once. Count and mode are left alone on
                // purpose.
                bus.write8(word ? 0xD4 : 0x0A, sub);
                // The finished block is acknowledged before the next one starts, so that the next
                // one's end can interrupt again.
                bus.read8(d.c->ackPort);
                d.start();
                d.half ^= 1;
                d.rig->irqs.push_back(d.rig->m.clock.now());
                bus.write8(0x20, 0x20);
            }
        } driver{&rig, &c, buffer, halfBytes};
        // Replaces the rig's own handler. The driver still logs into rig.irqs, so the checks below
        // read the same list.
        rig.m.cpu.setVector(8 + 5, {&Driver::OnIrq, &driver});
        rig.programDma(c.channel, buffer, static_cast<std::uint16_t>(word ? 2047 : 1023));
        driver.half = 0;  // the first block is played twice, as a driver's first interrupt does
        rig.dsp({0xD1, 0x40, 234});
        driver.start();
        // After the first run-out the count wraps to 0xFFFF, good for 65536 transfers or 64
        // blocks. It runs out again after block 65 on the byte channel (1 + 64) and after block 66
        // on the word channel (2 + 64), so 70 blocks pass both.
        constexpr std::size_t kBlocks = 70;
        rig.m.wait(kBlocks * 1024 * 22 * kUs + 1000 * kUs);
        ASSERT_GE(rig.irqs.size(), kBlocks) << static_cast<int>(c.kind);
        rig.m.soundBlaster->flush();
        ASSERT_GE(rig.out.samples.size(), kBlocks * 1024);
        // Bytes 0xA0 and 0x60, or words 0xA000 and 0x6000, both unsigned.
        constexpr std::int16_t kFirstHalf = 0x2000;
        constexpr std::int16_t kSecondHalf = -0x2000;
        for (std::size_t block = 0; block < kBlocks; ++block) {
            // The first half is played as blocks 0 and 1, then the halves alternate: block 2 is
            // the second half, block 3 the first, and so on.
            const std::int16_t want = block == 0 || block % 2 == 1 ? kFirstHalf : kSecondHalf;
            for (std::size_t i = 0; i < 1024; ++i) {
                ASSERT_EQ(rig.out.samples[block * 1024 + i], want)
                    << "block " << block << " kind " << static_cast<int>(c.kind);
            }
        }
    }
}

TEST(SbDsp, VersionAndInvertAnswerThroughTheReadDataPort) {
    struct Case {
        SbKind kind;
        std::uint8_t major, minor;
    };
    for (const Case c : {Case{SbKind::Original, 1, 5}, Case{SbKind::HighSpeed, 3, 2}, Case{SbKind::Sixteen, 4, 5}}) {
        SbRig rig(c.kind);
        // The answers queue up in command order: two version bytes for 0xE1, then the complement
        // of 0x5A for 0xE0.
        rig.dsp({0xE1, 0xE0, 0x5A});
        EXPECT_EQ(rig.m.bus.read8(kReadData), c.major);
        EXPECT_EQ(rig.m.bus.read8(kReadData), c.minor);
        EXPECT_EQ(rig.m.bus.read8(kReadData), 0xA5);
    }
}

}  // namespace
