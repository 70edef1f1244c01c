/*
 * Checks how the player keeps time from either of two interrupt sources: the card's own timer when
 * the configuration names an IRQ, or the system timer when the IRQ is 0. Both run at 1.6 ms and
 * take 16 units per interrupt off a countdown to the next song tick, so most tests run the same
 * expectations over both. Some tests record port writes around a single call, others let virtual
 * time pass and watch the song position or the BIOS tick count. Start, stop and shutdown are also
 * checked for the state they leave in the card, the timer and the interrupt vector.
 */
#include "gus/gus_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/interrupts.h"
#include "player/music.h"
#include "player_state/gus_state.h"
#include "tests/gus_fixture.h"

namespace {

using gus_fixture::CardOps;
using gus_fixture::GusRig;
using gus_fixture::RegisterWrite;
using gus_fixture::RegisterWrites;
using gus_fixture::SongRig;
using gus_fixture::W8;
using machine::Nanoseconds;
using player_fixture::FixtureModule;

constexpr Nanoseconds kInterrupt = 1'600'000;

FixtureModule EmptySong(int channels = 4) {
    FixtureModule m;
    m.channels = channels;
    m.signature = channels == 4 ? "M.K." : std::to_string(channels) + "CH";
    m.cell(0, 0, 0, 0, 0, 0, 0);
    return m;
}

// The run has to appear unbroken and in order; another port write in between makes the search
// fail.
bool Contains(const std::vector<machine::PortOp>& log, const std::vector<machine::PortOp>& run) {
    return std::search(log.begin(), log.end(), run.begin(), run.end()) != log.end();
}

TEST(GusTiming, IrqLatchCodes) {
    // IRQs 10, 9 and 0 yield 5, the code of IRQ 11, so a number without a code of its own still
    // gets a usable value.
    const std::pair<int, int> cases[] = {{2, 1},  {5, 2},  {3, 3},  {7, 4}, {11, 5},
                                         {12, 6}, {15, 7}, {10, 5}, {9, 5}, {0, 5}};
    for (const auto& [irq, code] : cases) {
        EXPECT_EQ(gus::IrqLatchValue(static_cast<std::uint16_t>(irq)), code) << irq;
    }
}

TEST(GusTiming, StartProgramsTheInterruptSource) {
    struct Case {
        std::uint8_t irq;
        std::uint8_t vector;
    };
    // IRQs 0 to 7 sit at vector 0x08 plus the number, and 8 to 15 at 0x70 plus the number less 8,
    // so 11 gives 0x73.
    for (const Case c : {Case{5, 0x0D}, Case{0, 0x08}, Case{11, 0x73}}) {
        const bool card = c.irq != 0;
        GusRig rig(gus_fixture::WithCard(0x240, c.irq));
        rig.startRecording();
        player::InitPlayer(rig.player);
        rig.stopRecording();
        EXPECT_EQ(rig.player.deviceVector, c.vector);
        // The comparison covers the context pointer too: the handler has to be installed with this
        // very player.
        const machine::InterruptHandler installed{card ? &gus::GusTimerHandler : &gus::PitTimerHandler, &rig.player};
        EXPECT_EQ(rig.m.cpu.vector(c.vector), installed);
        // Mode byte for channel 0, then the divisor 1909 = 0x0775 with its low byte first. With a
        // card IRQ this run must be absent, since the system timer then keeps its own rate.
        const std::vector<machine::PortOp> pit = {W8(0x43, 0x36), W8(0x40, 0x75), W8(0x40, 0x07)};
        EXPECT_EQ(Contains(rig.log, pit), !card) << int{c.irq};
        if (card) {
            const auto ops = CardOps(rig.log, 0x240);
            EXPECT_TRUE(Contains(ops, {W8(0x240, 0x49), W8(0x24B, gus::IrqLatchValue(c.irq))})) << int{c.irq};
            EXPECT_EQ(rig.card->state().irqLatch, gus::IrqLatchValue(c.irq));
            EXPECT_TRUE(rig.card->state().timer1Running);
            EXPECT_EQ(rig.card->state().timer1Count, 236);
        } else {
            EXPECT_EQ(rig.m.pit.divisor(), 1909u);
        }
        EXPECT_EQ(rig.player.play.song.timerUnitsPerTick, 200);
        // The divisor is noted in the player's state on both paths, though only the system timer
        // path programs it.
        EXPECT_EQ(rig.player.gus.pitDivisor, 1909);
    }
}

// Start times of the replayer's ticks over `span` of virtual time, seen
// through the song position moving.
std::vector<Nanoseconds> TickTimes(SongRig& s, Nanoseconds span) {
    std::vector<Nanoseconds> times;
    const replay::SongState& song = s.player().play.song;
    auto position = [&] { return std::pair{song.row, song.tick}; };
    auto last = position();
    const Nanoseconds start = s.m().clock.now();
    while (s.m().clock.now() - start < span) {
        // A time is taken at the first poll after a change, so it is about 50 µs late at most.
        // That is a thirty-second of an interrupt, well within the 0.1 that Spacing allows.
        s.m().wait(50'000);
        if (position() != last) {
            last = position();
            times.push_back(s.m().clock.now() - start);
        }
    }
    return times;
}

// Interrupts between consecutive ticks.
std::vector<int> Spacing(const std::vector<Nanoseconds>& times) {
    // Fewer than two times leave no gap, and the result is empty.
    std::vector<int> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double interrupts = static_cast<double>(times[i] - times[i - 1]) / kInterrupt;
        EXPECT_NEAR(interrupts, std::round(interrupts), 0.1);
        gaps.push_back(static_cast<int>(std::lround(interrupts)));
    }
    return gaps;
}

TEST(GusTiming, TicksFallOnTheInterruptBeforeTheirTime) {
    struct Case {
        std::uint8_t irq;
        std::uint8_t tempo;  // 0: the initial 125
        int shortGap;
    };
    // 200 units are 12 interrupts with 8 units over. The tick comes at the 12th and the 8 carry
    // on, so the next countdown is 208, exactly 13 interrupts. Tempo 150 gives 200 * 125 / 150,
    // about 167 units or 10.4 interrupts, hence gaps of 10 and 11.
    for (const Case c : {Case{11, 0, 12}, Case{0, 0, 12}, Case{11, 150, 10}, Case{0, 150, 10}}) {
        FixtureModule module = EmptySong();
        if (c.tempo != 0) {
            module.cell(0, 0, 1, 0, 0, 0xF, c.tempo);
        }
        SongRig s(module, c.irq);
        player::StartMusic(s.player());
        const std::vector<Nanoseconds> times = TickTimes(s, 1'000'000'000);
        ASSERT_GT(times.size(), 40u) << int{c.irq};
        // From 200 units the first tick is due at the 12th interrupt.
        EXPECT_GT(times[0], 11 * kInterrupt) << int{c.irq};
        EXPECT_LE(times[0], 12 * kInterrupt + 100'000) << int{c.irq};
        std::vector<int> gaps = Spacing(times);
        gaps.erase(gaps.begin(), gaps.begin() + 2);  // the tempo is set on the first tick
        const long shorts = std::count(gaps.begin(), gaps.end(), c.shortGap);
        const long longs = std::count(gaps.begin(), gaps.end(), c.shortGap + 1);
        // Fails if there is a gap of any length other than the two expected ones.
        EXPECT_EQ(shorts + longs, static_cast<long>(gaps.size())) << int{c.irq} << " " << int{c.tempo};
        // The mean gap turned back into units: as many 12s as 13s average 12.5, times 16 is 200.
        const double units = static_cast<double>(shorts * c.shortGap + longs * (c.shortGap + 1)) * 16.0 /
                             static_cast<double>(gaps.size());
        EXPECT_NEAR(units, c.tempo == 0 ? 200.0 : 167.0, 1.0) << int{c.irq};
        // Strict alternation follows from the half interrupt in 12.5. At 167 units the short gap
        // is the more frequent one, so two may follow each other.
        if (c.tempo == 0) {
            for (std::size_t i = 1; i < gaps.size(); ++i) {
                EXPECT_NE(gaps[i], gaps[i - 1]) << "12 and 13 alternate, at " << i;
            }
        }
    }
}

TEST(GusTiming, PitHandlerChainsToTheBiosEveryWrap) {
    GusRig rig(gus_fixture::WithCard(0x240, 0));
    platform::MaskLine(rig.m, 0);  // only the calls below run the handler
    player::Player& p = rig.player;
    // InitPlayer is not called here, so the handler's state is set by hand: the BIOS handler to
    // chain to, the amount added per call, and no voices to update.
    p.savedVector = rig.pc.pc->bios.timerHandler();
    p.gus.pitDivisor = 1909;
    p.gus.biosTickAccumulator = 0;
    p.play.song.lastVoice = -1;
    const std::uint32_t ticks = rig.pc.pc->bios.tickCount();
    std::vector<int> chained;
    for (int i = 1; i <= 103; ++i) {
        rig.startRecording();
        gus::PitTimerHandler(&p);
        rig.stopRecording();
        const long eois = std::count(rig.log.begin(), rig.log.end(), W8(0x20, 0x20));
        // One end of interrupt per call, chained or not; a chained call must not end it a second
        // time.
        EXPECT_EQ(eois, 1) << i;
        if (rig.pc.pc->bios.tickCount() != ticks + chained.size()) {
            chained.push_back(i);
        }
    }
    // The accumulator passes 65536 at call 35 (66815) and keeps the 1279 left over. That brings
    // the later wraps to 69 and 103; clearing it each time would give 70 and 105.
    EXPECT_EQ(chained, (std::vector<int>{35, 69, 103}));
}

TEST(GusTiming, SystemClockKeepsTimeOnBothPaths) {
    for (const std::uint8_t irq : {std::uint8_t{0}, std::uint8_t{11}}) {
        SongRig s(EmptySong(), irq);
        player::StartMusic(s.player());
        const std::uint32_t before = s.rig->pc.pc->bios.tickCount();
        s.m().wait(2'000'000'000);
        const std::uint32_t ticks = s.rig->pc.pc->bios.tickCount() - before;
        // The BIOS clock runs at about 18.2 ticks a second, so two seconds hold 36.4. On IRQ 0 the
        // faster timer reaches this rate only through the chaining.
        EXPECT_GE(ticks, 36u) << int{irq};
        EXPECT_LE(ticks, 37u) << int{irq};
    }
}

TEST(GusTiming, StartAndStopMusicSetTheVoiceCount) {
    for (const std::uint8_t irq : {std::uint8_t{0}, std::uint8_t{11}}) {
        SongRig s(EmptySong(16), irq);
        player::Player& p = s.player();
        ASSERT_EQ(p.config.loadError, 0);
        player::StartMusic(p);
        EXPECT_EQ(s.rig->card->state().activeVoices, 16);
        // 16 voices run at about 38587 Hz; 385 whole hundreds times 16 is 6160. Back at 14 voices,
        // 441 hundreds give 7056.
        EXPECT_EQ(p.gus.gusRate, 6160);
        s.m().wait(50'000'000);
        // The last voice is programmed although the song has no notes. 1540 is 6160 / 4, and the
        // quotient is cut to 222.
        EXPECT_EQ(s.rig->card->state().voices[15].frequency, 586580935u / (1540u * 1712u));
        player::StopMusic(p);
        EXPECT_EQ(s.rig->card->state().activeVoices, 14);
        EXPECT_EQ(p.gus.gusRate, 7056);
        EXPECT_EQ(p.play.song.timerUnitsPerTick, 200);
        // Stopping the music leaves the card's timer running, unlike GusStop, which ends it.
        EXPECT_EQ(s.rig->card->state().timer1Running, irq != 0);
    }
}

TEST(GusTiming, StopParksTheSongsVoicesAndResetsTheCard) {
    for (const std::int16_t last : {std::int16_t{-1}, std::int16_t{3}}) {
        for (const std::uint8_t irq : {std::uint8_t{0}, std::uint8_t{11}}) {
            GusRig rig(gus_fixture::WithCard(0x240, irq));
            player::InitPlayer(rig.player);
            rig.player.play.song.lastVoice = last;
            rig.startRecording();
            gus::GusStop(rig.player);
            rig.stopRecording();
            int parked = 0;
            for (const RegisterWrite& w : RegisterWrites(rig.log, 0x240)) {
                parked += w.reg == 0x04;  // end address: only a parked voice gets one
            }
            // A last voice of -1 means no voices, so nothing is parked; 3 means four.
            EXPECT_EQ(parked, last + 1);
            EXPECT_EQ(rig.card->state().mixControl, 8);
            EXPECT_EQ(rig.card->state().reset, 7);
            EXPECT_EQ(rig.player.gus.pitDivisor, 0xFFFF);
            EXPECT_FALSE(rig.card->state().timer1Running);
            if (irq == 0) {
                EXPECT_EQ(rig.m.pit.divisor(), 0xFFFFu);
            }
        }
    }
}

TEST(GusTiming, InitPlayerClearsTheStartOfCardMemory) {
    GusRig rig;
    // Filled past the 32 bytes to be cleared, so that a clear running too far shows up at address
    // 32.
    for (std::uint32_t a = 0; a < 40; ++a) {
        rig.card->poke(a, 0x99);
    }
    player::InitPlayer(rig.player);
    for (std::uint32_t a = 0; a < 32; ++a) {
        EXPECT_EQ(rig.card->peek(a), 0) << a;
    }
    EXPECT_EQ(rig.card->peek(32), 0x99);
}

TEST(GusTiming, ShutdownGivesTheVectorBack) {
    for (const std::uint8_t irq : {std::uint8_t{0}, std::uint8_t{11}}) {
        SongRig s(EmptySong(), irq);
        // Copied before the music starts, so the comparison does not depend on what later calls do
        // to the field.
        const machine::InterruptHandler saved = s.player().savedVector;
        player::StartMusic(s.player());
        player::ShutdownPlayer(s.player());
        EXPECT_EQ(s.m().cpu.vector(s.player().deviceVector), saved);
        EXPECT_EQ(s.rig->card->state().mixControl, 8);
    }
}

}  // namespace

namespace {

TEST(GusTiming, CardInterruptWithoutTheTimerBitIsOnlyEnded) {
    struct Case {
        std::uint8_t irq;
        std::vector<machine::PortOp> ends;
    };
    // IRQ 11 comes through the second interrupt controller, so both are ended, the second before
    // the first. IRQ 5 needs the first alone.
    for (const Case& c : {Case{11, {W8(0xA0, 0x20), W8(0x20, 0x20)}}, Case{5, {W8(0x20, 0x20)}}}) {
        GusRig rig(gus_fixture::WithCard(0x240, c.irq));
        player::InitPlayer(rig.player);
        // With the timer stopped, the handler called by hand below finds no timer interrupt
        // pending and must leave the tick countdown as it is.
        gus::GusTimerStop(rig.player);
        const std::uint16_t left = rig.player.gus.tickUnitsLeft;
        rig.startRecording();
        gus::GusTimerHandler(&rig.player);
        rig.stopRecording();
        EXPECT_EQ(rig.player.gus.tickUnitsLeft, left) << int{c.irq};
        std::vector<machine::PortOp> controllerOps;
        for (const machine::PortOp& op : rig.log) {
            if (op.port == 0x20 || op.port == 0xA0) {
                controllerOps.push_back(op);
            }
        }
        EXPECT_EQ(controllerOps, c.ends) << int{c.irq};
        EXPECT_TRUE(RegisterWrites(rig.log, 0x240).empty()) << "no acknowledge, no voice update";
    }
}

}  // namespace
