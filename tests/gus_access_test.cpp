#include "gus/gus_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "player/selection.h"
#include "tests/gus_fixture.h"

namespace {

using gus_fixture::CardOps;
using gus_fixture::CardSetup;
using gus_fixture::GusRig;
using gus_fixture::R8;
using gus_fixture::RegisterWrite;
using gus_fixture::RegisterWrites;
using gus_fixture::W16;
using gus_fixture::W8;
using gus_fixture::WithCard;

TEST(GusAccess, PortFromUltraSndIsTakenWithoutProbing) {
    GusRig rig(WithCard(0x220, 11, {"ULTRASND=220,1,1,7,5"}), false);
    ASSERT_EQ(player::SelectDevice(rig.player, 1), 1);
    rig.startRecording();
    gus::FindUltraSound(rig.player);
    EXPECT_TRUE(rig.log.empty());
    const gus::GusPorts& t = rig.player.gus.ports;
    EXPECT_EQ(t.voiceSelectPort, 0x322);
    EXPECT_EQ(t.registerSelectPort, 0x323);
    EXPECT_EQ(t.dataLowPort, 0x324);
    EXPECT_EQ(t.dataHighPort, 0x325);
    EXPECT_EQ(t.dramDataPort, 0x327);
}

// Which base ports the search touched, in order of first touch.
std::vector<std::uint16_t> ProbedBases(const std::vector<machine::PortOp>& log) {
    std::vector<std::uint16_t> bases;
    for (const machine::PortOp& op : log) {
        const auto base = static_cast<std::uint16_t>(op.port - 0x103);
        if (op.port >= 0x313 && op.port <= 0x373 && (base & 0xF) == 0 && (bases.empty() || bases.back() != base)) {
            bases.push_back(base);
        }
    }
    return bases;
}

TEST(GusAccess, SearchStopsAtTheFirstCardThatAnswers) {
    struct Case {
        std::uint16_t card;
        std::int16_t selected;
        std::uint16_t port;
        std::vector<std::uint16_t> probed;
    };
    const std::vector<std::uint16_t> all = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270};
    const Case cases[] = {
        {0x240, 1, 0x240, {0x210, 0x220, 0x230, 0x240}},
        {0x210, 1, 0x210, {0x210}},
        {0x260, 1, 0x260, {0x210, 0x220, 0x230, 0x240, 0x250, 0x260}},
        {0x270, -1, 0x270, all},  // found only through ULTRASND
        {0, -1, 0x270, all},
    };
    for (const Case& c : cases) {
        GusRig rig(WithCard(c.card), false);
        rig.startRecording();
        EXPECT_EQ(player::SelectDevice(rig.player, 1), c.selected) << std::hex << c.card;
        EXPECT_EQ(rig.player.config.port, c.port) << std::hex << c.card;
        EXPECT_EQ(ProbedBases(rig.log), c.probed) << std::hex << c.card;
        EXPECT_EQ(rig.player.gus.ports.registerSelectPort, c.port + 0x103);
    }
}

TEST(GusAccess, ProbeWritesTwoTestBytesAndRestoresTheBasePort) {
    GusRig rig(WithCard(0x230), false);
    rig.player.config.port = 0x1234;
    EXPECT_TRUE(gus::GusProbe(rig.player, 0x230));
    EXPECT_FALSE(gus::GusProbe(rig.player, 0x240));
    EXPECT_EQ(rig.player.config.port, 0x1234);
    EXPECT_EQ(rig.card->peek(0), 0xAA);
    EXPECT_EQ(rig.card->peek(0x100), 0x55);
}

TEST(GusAccess, ActiveVoicesNeverBelowFourteen) {
    struct Case {
        std::int16_t highest;
        std::uint8_t reg;
        int voices;
    };
    for (const Case c :
         {Case{3, 0xCD, 14}, Case{-1, 0xCD, 14}, Case{13, 0xCD, 14}, Case{20, 0xD4, 21}, Case{31, 0xDF, 32}}) {
        GusRig rig;
        rig.startRecording();
        gus::GusSetActiveVoices(rig.player, c.highest);
        const auto writes = RegisterWrites(rig.log, 0x240);
        std::vector<std::uint16_t> active;
        for (const RegisterWrite& w : writes) {
            if (w.reg == 0x0E) {
                active.push_back(w.value);
            }
        }
        EXPECT_EQ(active, std::vector<std::uint16_t>{c.reg}) << c.highest;
        EXPECT_EQ(rig.card->state().activeVoices, c.voices) << c.highest;
        // Every voice is stopped and silenced, before and after.
        int stops = 0;
        for (const RegisterWrite& w : writes) {
            stops += w.reg == 0x00 && w.value == 2;
        }
        EXPECT_EQ(stops, 64);
    }
}

TEST(GusAccess, TimerStartAndStopSequences) {
    GusRig rig;
    rig.startRecording();
    gus::GusTimerStart(rig.player, 20);
    EXPECT_EQ(CardOps(rig.log, 0x240),
              (std::vector<machine::PortOp>{R8(0x246), W8(0x343, 0x46), W8(0x345, 236), W8(0x343, 0x45), W8(0x345, 4),
                                            W8(0x248, 4), W8(0x249, 1), W8(0x343, 0x45), W8(0x345, 0), W8(0x345, 4)}));
    EXPECT_TRUE(rig.card->state().timer1Running);
    rig.startRecording();
    gus::GusTimerStop(rig.player);
    EXPECT_EQ(CardOps(rig.log, 0x240), (std::vector<machine::PortOp>{R8(0x246), W8(0x343, 0x45), W8(0x345, 0),
                                                                     W8(0x248, 4), W8(0x249, 0x80), R8(0x246)}));
    EXPECT_EQ(rig.card->state().timerControl, 0);
}

TEST(GusAccess, TimerOperationsKeepTheCallersInterruptFlag) {
    GusRig rig;
    for (const bool enabled : {true, false}) {
        rig.m.cpu.restoreFlags(enabled);
        gus::GusTimerStart(rig.player, 20);
        EXPECT_EQ(rig.m.cpu.interruptsEnabled(), enabled);
        gus::GusTimerStop(rig.player);
        EXPECT_EQ(rig.m.cpu.interruptsEnabled(), enabled);
    }
    rig.m.cpu.sti();
}

TEST(GusAccess, PeekAndPokeReachDram) {
    GusRig rig;
    gus::GusPoke(rig.player, 0x0ABCDE, 0x5A);
    EXPECT_EQ(rig.card->peek(0x0ABCDE), 0x5A);
    rig.card->poke(0x012345, 0x77);
    EXPECT_EQ(gus::GusPeek(rig.player, 0x012345), 0x77);
}

TEST(GusAccess, UploadCrossesA64KBoundaryWithTheTimerHeldOff) {
    for (const std::uint8_t irq : {std::uint8_t{0}, std::uint8_t{11}}) {
        GusRig rig(WithCard(0x240, irq));
        const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
        rig.startRecording();
        gus::UploadToDram(rig.player, bytes, 0x1FFFD, 5);
        rig.stopRecording();
        for (std::uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(rig.card->peek(0x1FFFD + i), bytes[i]) << i;
        }
        std::vector<std::uint16_t> highWrites;
        for (const RegisterWrite& w : RegisterWrites(rig.log, 0x240)) {
            if (w.reg == 0x44) {
                highWrites.push_back(w.value);
            }
        }
        EXPECT_EQ(highWrites, (std::vector<std::uint16_t>{1, 2}));
        const bool timerTouched =
            std::any_of(rig.log.begin(), rig.log.end(), [](const machine::PortOp& op) { return op.port == 0x249; });
        EXPECT_EQ(timerTouched, irq != 0);
        if (irq != 0) {
            EXPECT_EQ(rig.card->state().timer1Count, 236);
            EXPECT_EQ(rig.card->state().timerControl, 4);
        }
    }
}

TEST(GusAccess, ResetLeavesFourteenSilentVoicesWithLineOut) {
    GusRig rig;
    rig.card->poke(0, 9);
    rig.card->poke(1, 9);
    gus::GusReset(rig.player);
    const machine::Gus::State& s = rig.card->state();
    EXPECT_EQ(s.reset, 7);
    EXPECT_EQ(s.mixControl, 9);
    EXPECT_EQ(s.activeVoices, 14);
    EXPECT_EQ(s.dmaLatch, 0);
    EXPECT_EQ(rig.card->peek(0), 0);
    EXPECT_EQ(rig.card->peek(1), 0);
    for (const machine::Gus::Voice& v : s.voices) {
        EXPECT_EQ(v.volume, 0u);
        EXPECT_NE(v.control & machine::Gus::kStopped, 0);
    }
    EXPECT_TRUE(rig.m.cpu.interruptsEnabled());
    gus::GusResetForExit(rig.player);
    EXPECT_EQ(rig.card->state().mixControl, 8);
}

}  // namespace
