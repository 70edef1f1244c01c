/*
 * Checks that player initialisation hooks the device's interrupt line and resets the song state,
 * and that the player's exit handler undoes the hook. Each test builds a virtual PC, seeds it with
 * values that differ from the expected ones, and then calls the player on it. The exit test runs
 * the player inside RunProgram, so that ending the program goes through the chain of exit handlers
 * and the checks after it see the final vector and the terminal's output.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/pc.h"
#include "player/control.h"
#include "player_state/player.h"
#include "tests/player_fixture.h"

namespace {

using machine::PortOp;
using player_fixture::FixturePc;

// The context must point to an int, which gains one for each run, so a handler set with a null
// context must not be called.
void Marker(void* context) { ++*static_cast<int*>(context); }

TEST(PlayerControl, InitPlayerHooksTheLineOfTheDevice) {
    struct Case {
        std::uint16_t irq;
        std::uint8_t vector;
        std::vector<PortOp> ops;  // the mask changes, each read then written back
    };
    const Case cases[] = {
        {10,
         0x72,
         {{PortOp::Kind::Read8, 0xA1, 0xFF, 0},
          {PortOp::Kind::Write8, 0xA1, 0xFB, 0},
          {PortOp::Kind::Read8, 0x21, 0xBC, 0},
          {PortOp::Kind::Write8, 0x21, 0xB8, 0}}},
        {5, 0x0D, {{PortOp::Kind::Read8, 0x21, 0xBC, 0}, {PortOp::Kind::Write8, 0x21, 0x9C, 0}}},
        {0, 0x08, {{PortOp::Kind::Read8, 0x21, 0xBD, 0}, {PortOp::Kind::Write8, 0x21, 0xBC, 0}}},
    };
    for (const Case& c : cases) {
        FixturePc pc;
        machine::Machine& m = pc.pc->machine;
        // A known mask on both controllers, the device's line and the cascade shut.
        m.bus.write8(0x21, c.irq == 0 ? 0xBD : 0xBC);
        m.bus.write8(0xA1, 0xFF);
        int before = 0;
        const machine::InterruptHandler old{Marker, &before};
        m.cpu.setVector(c.vector, old);
        player::Player p(*pc.pc);
        p.config.irq = c.irq;
        std::vector<PortOp> log;
        // Recording starts after the masks are seeded, so the log holds just the port accesses of
        // InitPlayer.
        m.bus.record(&log);
        player::InitPlayer(p);
        m.bus.record(nullptr);
        EXPECT_EQ(log, c.ops) << c.irq;
        EXPECT_EQ(p.deviceVector, c.vector);
        EXPECT_EQ(p.savedVector, old);
        EXPECT_TRUE(m.cpu.interruptsEnabled());
    }
}

TEST(PlayerControl, InitPlayerResetsSongAndRecords) {
    FixturePc pc;
    player::Player p(*pc.pc);
    p.song.orderList[7] = 3;
    p.song.samples[131].used = true;
    p.song.samples[4].c2Rate = 1;
    p.song.header.channelCount = 8;
    p.song.nextSamplePosition = 999;
    p.play.song.row = 12;
    p.play.song.lastVoice = 5;
    p.moduleLoaded = true;
    player::InitPlayer(p);
    EXPECT_EQ(p.song.orderList[7], 0);
    EXPECT_FALSE(p.song.samples[131].used);
    EXPECT_EQ(p.song.samples[4].c2Rate, 8363);
    EXPECT_EQ(p.song.header.channelCount, 4);
    EXPECT_EQ(p.song.header.playChannelCount, 4);
    EXPECT_EQ(p.song.nextSamplePosition, 16u);
    EXPECT_EQ(p.play.song.row, 0);
    EXPECT_EQ(p.play.song.lastVoice, 0);
    EXPECT_FALSE(p.moduleLoaded);
}

// The exit chain: what a program end does before and after the shutdown.
TEST(PlayerControl, ExitHandlerRestoresAndBeepsUntilShutdown) {
    const std::string alarm(player::kAlarmBells, '\a');
    struct Case {
        const char* what;
        bool shutDown;
        std::string out;
    };
    const Case cases[] = {{"end after InitPlayer", false, alarm}, {"end after ShutdownPlayer", true, ""}};
    for (const Case& c : cases) {
        FixturePc pc;
        platform::Pc& machinePc = *pc.pc;
        int earlierHandlerRuns = 0;
        machinePc.dos.setExitHandler(platform::ExitHandler{Marker, &earlierHandlerRuns});
        int vectorMark = 0;
        const machine::InterruptHandler old{Marker, &vectorMark};
        machinePc.machine.cpu.setVector(0x0D, old);
        player::Player p(machinePc);
        p.config.irq = 5;
        const int code = platform::RunProgram(machinePc, [&] {
            player::InitPlayer(p);
            EXPECT_EQ(machinePc.dos.exitHandler().fn, &player::PlayerExitHandler);
            // The device's handler would be installed here by the back end.
            machinePc.machine.cpu.setVector(0x0D, machine::InterruptHandler{Marker, nullptr});
            if (c.shutDown) {
                player::ShutdownPlayer(p);
                // Checked inside the program, before the exit handler can run, so this shows that
                // ShutdownPlayer itself put the vector back.
                EXPECT_EQ(machinePc.machine.cpu.vector(0x0D), old) << c.what;
            }
            machinePc.dos.terminate(1);
        });
        EXPECT_EQ(code, 1);
        EXPECT_EQ(pc.terminal.outText(), c.out) << c.what;
        EXPECT_EQ(machinePc.machine.cpu.vector(0x0D), old) << c.what;
        EXPECT_EQ(earlierHandlerRuns, 1) << c.what << ": the chain goes on";
    }
}

}  // namespace
