#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/machine.h"
#include "test_pc.h"

namespace {

using machine::Machine;
using machine::Nanoseconds;

constexpr Nanoseconds kSecond = 1000000000;

// Records when each IRQ 0 reaches vector 8 and ends the interrupt.
struct TimerLog {
    Machine* m;
    std::vector<Nanoseconds> times;
    static void Handler(void* self) {
        auto& log = *static_cast<TimerLog*>(self);
        log.times.push_back(log.m->clock.now());
        log.m->bus.write8(0x20, 0x20);
    }
};

TEST(Pit, DivisorSetsTheRateAndSpacingOfIrq0) {
    struct Case {
        bool program;
        std::uint16_t divisor;
        std::size_t perSecond;
        std::uint32_t ticksPerPeriod;
    };
    for (const Case c : {Case{false, 0, 18, 65536}, Case{true, 0, 18, 65536}, Case{true, 1909, 625, 1909},
                         Case{true, 0xFFFF, 18, 65535}}) {
        SCOPED_TRACE(c.divisor);
        Machine m;
        TimerLog log{&m, {}};
        m.cpu.setVector(0x08, {&TimerLog::Handler, &log});
        Nanoseconds start = 0;
        if (c.program) {
            m.bus.write8(0x43, 0x36);
            m.bus.write8(0x40, static_cast<std::uint8_t>(c.divisor & 0xFF));
            m.bus.write8(0x40, static_cast<std::uint8_t>(c.divisor >> 8));
            start = m.clock.now();  // counting restarts when the high byte arrives
        }
        EXPECT_EQ(m.pit.divisor(), c.ticksPerPeriod);
        m.wait(kSecond);
        EXPECT_EQ(log.times.size(), c.perSecond);
        ASSERT_GE(log.times.size(), 2u);
        const Nanoseconds period = c.ticksPerPeriod * kSecond / machine::Pit::kInputHz;
        EXPECT_NEAR(static_cast<double>(log.times[0] - start), static_cast<double>(period), 1.0);
        // Periods are measured from the start, so rounding does not pile up.
        const std::size_t last = log.times.size() - 1;
        EXPECT_NEAR(
            static_cast<double>(log.times[last] - start),
            static_cast<double>(c.ticksPerPeriod) * static_cast<double>(last + 1) * 1e9 / machine::Pit::kInputHz, 1.0);
    }
}

TEST(Pit, NewDivisorTakesEffectOnlyWithItsHighByte) {
    Machine m;
    TimerLog log{&m, {}};
    m.cpu.setVector(0x08, {&TimerLog::Handler, &log});
    m.bus.write8(0x43, 0x36);
    m.bus.write8(0x40, 0x75);
    EXPECT_EQ(m.pit.divisor(), 65536u);
    m.bus.write8(0x40, 0x07);
    EXPECT_EQ(m.pit.divisor(), 1909u);
    m.bus.write8(0x43, 0xB6);  // channel 2 (the speaker) leaves channel 0 alone
    EXPECT_EQ(m.pit.divisor(), 1909u);
}

TEST(Pit, BiosHandlerCountsEighteenTicksInAVirtualSecond) {
    testing_pc::TestPc t;
    platform::Pc& pc = *t.pc;
    const std::uint32_t before = pc.bios.tickCount();
    pc.machine.wait(kSecond);
    EXPECT_EQ(pc.bios.tickCount() - before, 18u);
    EXPECT_EQ(pc.machine.pic.master().inService, 0);  // every tick was ended
}

}  // namespace
