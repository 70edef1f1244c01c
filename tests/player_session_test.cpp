#include <gtest/gtest.h>

#include <string>

#include "platform/pc.h"
#include "player/control.h"
#include "player/session.h"
#include "tests/player_fixture.h"

namespace {

using player_fixture::FixturePc;

void Marker(void* context) { ++*static_cast<int*>(context); }

// However a session ends, the player is shut down once, its memory is given
// back, and the exit handler before it is in place again; a program that
// ends through the exit chain with the session open has its end there, and
// the session then touches nothing.
TEST(PlayerSession, EndsThePlayerOnceInItsOrder) {
    enum class End { ScopeExit, EndCall, ExitChain };
    struct Case {
        const char* what;
        End end;
    };
    const Case cases[] = {{"the session goes out of scope", End::ScopeExit},
                          {"end() before the program ends", End::EndCall},
                          {"the program ends with the session open", End::ExitChain}};
    const std::string alarm(player::kAlarmBells, '\a');
    for (const Case& c : cases) {
        testing_pc::TempDir dir;
        dir.write("song.mod", player_fixture::FixtureModule{}.bytes());
        player_fixture::PcSetup setup;
        setup.directory = dir.path().string();
        FixturePc pc(setup);
        platform::Pc& machinePc = *pc.pc;
        int earlierHandlerRuns = 0;
        machinePc.dos.setExitHandler(platform::ExitHandler{Marker, &earlierHandlerRuns});
        const std::uint32_t heap = machinePc.dos.heapLargestFree();
        const std::uint16_t xmsFree = machinePc.xms.queryFree().dx;
        const int code = platform::RunProgram(machinePc, [&] {
            {
                player::Session session(machinePc);
                session.initPlayer();
                session.installXmsStore();
                ASSERT_TRUE(session.load("song.mod")) << c.what;
                EXPECT_LT(machinePc.xms.queryFree().dx, xmsFree) << c.what << ": the patterns are in XMS";
                if (c.end == End::EndCall) {
                    session.end();
                    EXPECT_EQ(machinePc.dos.exitHandler().fn, &Marker) << c.what;
                    session.end();
                }
                if (c.end == End::ExitChain) {
                    machinePc.dos.terminate(1);
                }
            }
            EXPECT_EQ(machinePc.dos.exitHandler().fn, &Marker) << c.what;
            EXPECT_EQ(machinePc.dos.heapLargestFree(), heap) << c.what;
            EXPECT_EQ(machinePc.xms.queryFree().dx, xmsFree) << c.what;
            machinePc.dos.terminate(1);
        });
        EXPECT_EQ(code, 1) << c.what;
        EXPECT_EQ(earlierHandlerRuns, 1) << c.what << ": the chain goes on, once";
        EXPECT_EQ(pc.terminal.outText(), c.end == End::ExitChain ? alarm : "") << c.what;
        // After the exit chain the session put no handler back.
        EXPECT_EQ(machinePc.dos.exitHandler().fn, nullptr) << c.what;
    }
}

}  // namespace
