#include "machine/machine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using machine::Machine;
using machine::Nanoseconds;
using machine::PortOp;

TEST(Clock, FiresDueEventsInTimeOrderAtTheirOwnTime) {
    machine::Clock clock;
    struct Seen {
        machine::Clock* clock;
        std::vector<std::pair<int, Nanoseconds>> log;
    } seen{&clock, {}};
    struct Ctx {
        Seen* seen;
        int id;
    } a{&seen, 1}, b{&seen, 2};
    auto fire = [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        c->seen->log.emplace_back(c->id, c->seen->clock->now());
    };
    const auto ea = clock.addEvent(fire, &a);
    const auto eb = clock.addEvent(fire, &b);
    clock.schedule(ea, 500);
    clock.schedule(eb, 200);
    clock.advance(100);
    EXPECT_TRUE(seen.log.empty());
    clock.advance(1000);
    ASSERT_EQ(seen.log.size(), 2u);
    EXPECT_EQ(seen.log[0], std::make_pair(2, Nanoseconds{200}));
    EXPECT_EQ(seen.log[1], std::make_pair(1, Nanoseconds{500}));
    EXPECT_EQ(clock.now(), 1100u);
    clock.schedule(ea, 2000);
    clock.cancel(ea);
    clock.advance(5000);
    EXPECT_EQ(seen.log.size(), 2u);
}

// The timer's interrupts fall inside charged work at the instants they fall
// inside a wait of the same length.
TEST(Processor, ChargedWorkMovesTheClockAsAWaitDoes) {
    struct Timed {
        Machine m;
        std::vector<Nanoseconds> ticks;
        Timed() {
            m.cpu.setVector(0x08, {[](void* self) {
                                       auto* t = static_cast<Timed*>(self);
                                       t->ticks.push_back(t->m.clock.now());
                                       t->m.bus.write8(0x20, 0x20);
                                   },
                                   this});
            m.bus.write8(0x21, 0xFE);
            m.bus.write8(0x43, 0x36);
            m.bus.write8(0x40, 0xA9);  // divisor 1193: about 1 kHz
            m.bus.write8(0x40, 0x04);
        }
    };
    Timed charged, waited;
    const machine::ProcessorModel& dx2 = *machine::FindProcessor("486dx2-66");
    charged.m.processor.select(dx2);
    // Nearly 10 ms at 66.667 MHz in 1000 charges of 666 or 667 cycles: the
    // fraction of a nanosecond each leaves over is kept.
    for (int i = 0; i < 1000; ++i) {
        charged.m.processor.charge(i % 3 == 0 ? 666 : 667);
    }
    EXPECT_EQ(charged.m.processor.charged(), 666666u);
    waited.m.wait(charged.m.processor.duration(666666));
    EXPECT_EQ(charged.ticks.size(), 10u);
    EXPECT_EQ(charged.ticks, waited.ticks);
    // A handler's own port time overlaps the work, as it overlaps a wait or
    // a port access; how much of it spills past the end depends on where the
    // charges end, by at most its 0.75 us each.
    EXPECT_GE(charged.m.clock.now(), waited.m.clock.now());
    EXPECT_LE(charged.m.clock.now(), waited.m.clock.now() + 10 * machine::PortBus::kWriteCost);
    // One charge or many: the same time.
    Machine once;
    once.processor.select(dx2);
    once.processor.charge(66667 * 3);
    Machine many;
    many.processor.select(dx2);
    for (int i = 0; i < 66667 * 3; ++i) {
        many.processor.charge(1);
    }
    EXPECT_EQ(once.clock.now(), 3000000u);
    EXPECT_EQ(many.clock.now(), 3000000u);
}

// Each form is priced by the chosen processor's family.
TEST(Processor, PricesAMixByTheModelsTimings) {
    machine::Clock clock;
    machine::Processor p(clock);
    const machine::Mix mix = 2 * machine::Mix{{machine::Op::Mul, 1}, {machine::Op::Branch, 1}} +
                             machine::Mix{{machine::Op::RepMovsElement, 100}};
    const std::pair<const char*, machine::Cycles> cases[] = {
        {"386dx33", 2 * (22 + 9) + 400}, {"486dx2-66", 2 * (26 + 3) + 300}, {"pentium100", 2 * (11 + 1) + 100}};
    for (const auto& [name, cycles] : cases) {
        p.select(*machine::FindProcessor(name));
        EXPECT_EQ(p.cycles(mix), cycles) << name;
    }
    EXPECT_EQ(machine::FindProcessor("80486"), nullptr);
    EXPECT_EQ(&Machine().processor.model(), &machine::DefaultProcessor());
}

TEST(PortBus, RecordsOperationsSplitsWordsAndChargesTime) {
    Machine m;
    std::vector<PortOp> log;
    m.bus.record(&log);
    const Nanoseconds start = m.clock.now();
    m.bus.write16(0x3C8, 0x0507);          // 16-bit write to a byte device: index 7, then a data byte
    EXPECT_EQ(m.bus.read8(0x1234), 0xFF);  // nothing there
    m.bus.record(nullptr);
    EXPECT_EQ(m.clock.now() - start, machine::PortBus::kWriteCost + machine::PortBus::kReadCost);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (PortOp{PortOp::Kind::Write16, 0x3C8, 0x0507, 0}));
    EXPECT_EQ(log[1], (PortOp{PortOp::Kind::Read8, 0x1234, 0xFF, 0}));
    EXPECT_EQ(m.vga.state().dacWriteIndex, 7);
    EXPECT_EQ(m.vga.state().dacWriteComponent, 1);
}

// Records the vectors that run; each handler optionally ends its interrupt.
struct InterruptLog {
    Machine* m;
    std::vector<int> vectors;
    bool sendEoi = true;
};

void InstallLoggers(Machine& m, InterruptLog& log, std::vector<std::pair<InterruptLog*, int>>& contexts) {
    contexts.clear();
    contexts.reserve(32);
    for (int v : {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77}) {
        contexts.emplace_back(&log, v);
        m.cpu.setVector(static_cast<std::uint8_t>(v), {[](void* p) {
                                                           auto* c = static_cast<std::pair<InterruptLog*, int>*>(p);
                                                           c->first->vectors.push_back(c->second);
                                                           if (c->first->sendEoi) {
                                                               if (c->second >= 0x70) {
                                                                   c->first->m->bus.write8(0xA0, 0x20);
                                                               }
                                                               c->first->m->bus.write8(0x20, 0x20);
                                                           }
                                                       },
                                                       &contexts.back()});
    }
}

TEST(Pic, VectorsMasksAndInterruptFlag) {
    Machine m;
    InterruptLog log{&m, {}};
    std::vector<std::pair<InterruptLog*, int>> ctx;
    InstallLoggers(m, log, ctx);
    m.bus.write8(0x21, 0x00);
    m.bus.write8(0xA1, 0x00);

    m.pic.raise(5);
    m.pic.raise(10);
    EXPECT_EQ(log.vectors, (std::vector<int>{0x0D, 0x72}));

    m.bus.write8(0x21, 0x20);  // mask line 5
    m.pic.raise(5);
    EXPECT_EQ(log.vectors.size(), 2u);
    m.bus.write8(0x21, 0x00);  // unmasking delivers the held request
    EXPECT_EQ(log.vectors.back(), 0x0D);

    m.cpu.cli();
    m.pic.raise(3);
    m.pic.raise(0);
    EXPECT_EQ(log.vectors.size(), 3u);
    m.cpu.sti();  // both were pending: the higher priority goes first
    EXPECT_EQ(log.vectors, (std::vector<int>{0x0D, 0x72, 0x0D, 0x08, 0x0B}));
}

TEST(Pic, InServiceLineHoldsBackItselfAndLowerPrioritiesUntilEoi) {
    Machine m;
    InterruptLog log{&m, {}, false};
    std::vector<std::pair<InterruptLog*, int>> ctx;
    InstallLoggers(m, log, ctx);
    m.bus.write8(0x21, 0x00);
    m.bus.write8(0xA1, 0x00);

    m.pic.raise(3);   // served, never ended
    m.pic.raise(3);   // held back by itself
    m.pic.raise(12);  // the slave ranks above line 3: delivered
    m.pic.raise(5);   // lower than 3: held back
    EXPECT_EQ(log.vectors, (std::vector<int>{0x0B, 0x74}));
    m.pic.raise(1);  // higher than everything in service
    EXPECT_EQ(log.vectors.back(), 0x09);

    // The slave's line needs its end of interrupt on both controllers.
    m.bus.write8(0x20, 0x20);  // ends line 1 (the highest in service)
    m.bus.write8(0xA0, 0x20);
    m.bus.write8(0x20, 0x20);  // ends the cascade line 2
    EXPECT_EQ(log.vectors.size(), 3u);
    m.bus.write8(0x20, 0x20);  // ends line 3: its second request, then line 5
    EXPECT_EQ(log.vectors, (std::vector<int>{0x0B, 0x74, 0x09, 0x0B}));
    m.bus.write8(0x20, 0x20);
    EXPECT_EQ(log.vectors.back(), 0x0D);
}

TEST(Keyboard, LatchesScanCodesAndRaisesLineOne) {
    Machine m;
    InterruptLog log{&m, {}};
    std::vector<std::pair<InterruptLog*, int>> ctx;
    InstallLoggers(m, log, ctx);
    m.keyboard.pressKey(machine::Keyboard::kEscMake);
    EXPECT_EQ(log.vectors, std::vector<int>{0x09});
    EXPECT_EQ(m.bus.read8(0x60), 0x01);
    EXPECT_EQ(m.bus.read8(0x60), 0x01);  // stays latched
    m.keyboard.releaseKey(machine::Keyboard::kEscMake);
    EXPECT_EQ(m.bus.read8(0x60), 0x81);
    m.bus.write8(0x21, 0x02);
    m.keyboard.pressKey(0x1C);
    EXPECT_EQ(log.vectors.size(), 2u);  // masked: no handler, the port still shows it
    EXPECT_EQ(m.bus.read8(0x60), 0x1C);
}

TEST(Vga, RetraceBitFollowsTheFrameInVirtualTime) {
    Machine m;
    const Nanoseconds retraceStart = machine::Vga::kRetraceFirstLine * machine::Vga::kLine;
    const Nanoseconds retraceEnd = machine::Vga::kRetraceEndLine * machine::Vga::kLine;
    auto statusAt = [&](Nanoseconds t) {
        m.clock.advanceTo(t - machine::PortBus::kReadCost);
        return m.bus.read8(0x3DA);
    };
    EXPECT_EQ(statusAt(1000) & 0x08, 0);
    EXPECT_EQ(statusAt(retraceStart - 1) & 0x08, 0);
    EXPECT_EQ(statusAt(retraceStart) & 0x09, 0x09);
    EXPECT_EQ(statusAt(retraceEnd - 1) & 0x08, 0x08);
    EXPECT_EQ(statusAt(retraceEnd) & 0x08, 0);
    EXPECT_EQ(statusAt(machine::Vga::kFrame + retraceStart) & 0x08, 0x08);
    EXPECT_NEAR(1e9 / static_cast<double>(machine::Vga::kFrame), 70.086, 0.001);
}

// A poll of the status port ends at the same instant, with the same value,
// and with every event run at the same time whether its idle reads are
// skipped or made one by one; also when an event's handler spends port time
// of its own in the middle of the poll.
TEST(PortBus, PollThatSkipsIdleReadsEndsAsTheReadByReadPoll) {
    using machine::Vga;
    struct Run {
        Nanoseconds end;
        std::uint8_t value;
        std::vector<Nanoseconds> handled;
        bool operator==(const Run&) const = default;
    };
    struct Case {
        Nanoseconds start;
        Nanoseconds event;  // Clock::kNever: none
        std::uint8_t mask;
        std::uint8_t want;
    };
    const Nanoseconds retrace = Vga::kRetraceFirstLine * Vga::kLine;
    const Nanoseconds retraceEnd = Vga::kRetraceEndLine * Vga::kLine;
    const Case cases[] = {
        {0, machine::Clock::kNever, 0x08, 0x08},
        {123, machine::Clock::kNever, 0x08, 0x08},
        {retrace - 1, machine::Clock::kNever, 0x08, 0x08},
        {retrace + 10, machine::Clock::kNever, 0x08, 0x08},      // inside: the first read ends it
        {retrace + 10, machine::Clock::kNever, 0x08, 0x00},      // waits for the end
        {retraceEnd - 999, machine::Clock::kNever, 0x08, 0x08},  // just past it: the next frame's
        {777, 5000000, 0x08, 0x08},
        {777, retrace - 400, 0x08, 0x08},  // the handler runs into the retrace
        {Vga::kFrame - 5, Vga::kFrame + 1, 0x08, 0x08},
        {1000, 200000, 0x01, 0x01},  // a bit the device does not reckon ahead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " event " << c.event << " mask " << int{c.mask}
                                        << " want " << int{c.want});
        auto run = [&](bool skipping) {
            Machine m;
            m.bus.setPollSkipping(skipping);
            struct Ctx {
                Machine* m;
                std::vector<Nanoseconds> handled;
            } ctx{&m, {}};
            const auto id = m.clock.addEvent(
                [](void* p) {
                    auto* x = static_cast<Ctx*>(p);
                    x->handled.push_back(x->m->clock.now());
                    for (int i = 0; i < 100; ++i) {
                        x->m->bus.write8(0x80, 0);  // 75 us of port time
                    }
                },
                &ctx);
            m.clock.advanceTo(c.start);
            if (c.event != machine::Clock::kNever) {
                m.clock.schedule(id, c.event);
            }
            const std::uint8_t value = m.bus.pollUntil(0x3DA, c.mask, c.want);
            return Run{m.clock.now(), value, ctx.handled};
        };
        const Run skipped = run(true);
        const Run readByRead = run(false);
        EXPECT_EQ(skipped, readByRead);
        EXPECT_EQ(skipped.value & c.mask, c.want);
    }
}

TEST(Vga, DacTakesSixBitComponentsAndMovesOnAfterBlue) {
    Machine m;
    m.bus.write8(0x3C8, 10);
    for (const std::uint8_t v : std::initializer_list<std::uint8_t>{0xFF, 0x20, 0x01, 0x3F, 0x00, 0x15}) {
        m.bus.write8(0x3C9, v);
    }
    const auto& dac = m.vga.dac();
    EXPECT_EQ(dac[30], 0x3F);
    EXPECT_EQ(dac[31], 0x20);
    EXPECT_EQ(dac[32], 0x01);
    EXPECT_EQ(dac[33], 0x3F);
    EXPECT_EQ(dac[35], 0x15);
    EXPECT_EQ(m.vga.state().dacWriteIndex, 12);
}

TEST(Vga, FrameListenerSeesEveryRetraceStart) {
    Machine m;
    struct Listener : machine::FrameListener {
        std::vector<std::pair<std::uint64_t, Nanoseconds>> frames;
        machine::Clock* clock;
        void onFrame(const machine::Vga&, std::uint64_t n) override { frames.emplace_back(n, clock->now()); }
    } listener;
    listener.clock = &m.clock;
    m.vga.setFrameListener(&listener);
    m.wait(3 * machine::Vga::kFrame);
    m.vga.setFrameListener(nullptr);
    ASSERT_EQ(listener.frames.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listener.frames[i].first, i + 1);
        EXPECT_EQ(listener.frames[i].second,
                  i * machine::Vga::kFrame + machine::Vga::kRetraceFirstLine * machine::Vga::kLine);
    }
}

}  // namespace

namespace {

// Debug builds stop at an address past the memory; the last word in it is fine.
TEST(MemoryDeathTest, DebugBuildsStopAtAnAddressPastTheEnd) {
#ifdef NDEBUG
    GTEST_SKIP() << "the bound checks are in debug builds only";
#else
    machine::Memory memory;
    memory.write16(machine::Memory::kSize - 2, 0x1234);
    EXPECT_EQ(memory.read16(machine::Memory::kSize - 2), 0x1234);
    EXPECT_DEATH(memory.read16(machine::Memory::kSize - 1), "");
    EXPECT_DEATH(memory.write16(machine::Memory::kSize - 1, 0), "");
    EXPECT_DEATH(memory.at(machine::Memory::kSize), "");
    EXPECT_DEATH(memory.view(machine::Memory::kSize - 4, 8), "");
#endif
}

}  // namespace
