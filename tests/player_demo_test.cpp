/*
 * Runs the demo's start-up on a virtual PC and checks its exit code and terminal output. Each case
 * puts a module file in a temporary directory, then loads the program data, prepares the demo and
 * releases it inside RunProgram, so a preparation that ends the program still yields a code and
 * text to compare. The cases vary either the environment or the module's bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "demo/demo.h"
#include "tests/player_fixture.h"

namespace {

using player_fixture::FixturePc;
using player_fixture::PcSetup;

const std::string kAlarm(30, '\a');

struct Outcome {
    int code;
    std::string out;
};

// The start-up up to the end of the preparation, in a directory holding `module`.
Outcome Prepare(const std::vector<std::string>& environment, const std::string& module) {
    testing_pc::TempDir dir;
    dir.write(demo::kModuleFileName, module);
    PcSetup setup;
    setup.environment = environment;
    setup.directory = dir.path().string();
    FixturePc pc(setup);
    demo::Demo d(*pc.pc);
    const int code = platform::RunProgram(*pc.pc, [&] {
        d.LoadProgramData();
        d.PrepareDemo();
        d.ReleaseAll();
    });
    return {code, pc.terminal.outText()};
}

TEST(PlayerDemo, ReportsTheDeviceOfEachEnvironment) {
    const std::string module = testing_pc::ReadAsset(demo::kModuleFileName);
    ASSERT_EQ(module.size(), demo::kExpectedModuleSize);
    struct Case {
        std::vector<std::string> environment;
        const char* report;
    };
    // With T6 the DMA channel reported is the one from H5, not from D1; with T1 and T3 it is the
    // one from D1.
    const Case cases[] = {
        {{}, "Sound device: -1\nPort 000 IRQ 0 DMA 0\n"},
        {{"ULTRASND=240,1,1,11,5"}, "Sound device: 1\nPort 240 IRQ 11 DMA 0\n"},
        {{"BLASTER=A220 I5 D1 T1"}, "Sound device: 2\nPort 220 IRQ 5 DMA 1\n"},
        {{"BLASTER=A220 I5 D1 T3"}, "Sound device: 3\nPort 220 IRQ 5 DMA 1\n"},
        {{"BLASTER=A220 I7 D1 H5 T6"}, "Sound device: 5\nPort 220 IRQ 7 DMA 5\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = Prepare(c.environment, module);
        EXPECT_EQ(o.code, 0) << c.report;
        EXPECT_EQ(o.out, c.report) << c.report;
    }
}

TEST(PlayerDemo, ModuleFailuresEndTheProgramWithTheAlarm) {
    const std::string module = testing_pc::ReadAsset(demo::kModuleFileName);
    ASSERT_EQ(module.size(), demo::kExpectedModuleSize);
    std::string corrupt = module;
    // The order list starts at 952: 20 title bytes, 31 headers of 30 bytes, the song length and
    // one more byte. This sets entry 100.
    corrupt[952 + 100] = static_cast<char>(200);  // an order entry beyond the patterns
    const std::string report = "Sound device: -1\nPort 000 IRQ 0 DMA 0\n";
    struct Case {
        const char* what;
        std::string bytes;
        int code;
        std::string out;
    };
    // A file one byte short gives the alarm with code 0 and no message, while a full-sized file
    // with a bad order entry gives the load error and code 1.
    const Case cases[] = {
        {"one byte short", module.substr(0, module.size() - 1), 0, report + kAlarm},
        {"corrupt", corrupt, 1, report + "Load error (zorpa.dat) !\n" + kAlarm},
    };
    for (const Case& c : cases) {
        const Outcome o = Prepare({}, c.bytes);
        EXPECT_EQ(o.code, c.code) << c.what;
        EXPECT_EQ(o.out, c.out) << c.what;
    }
}

}  // namespace
