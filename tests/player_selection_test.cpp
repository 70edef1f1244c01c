/*
 * Table-driven checks of how the player picks an output device from a request number and the
 * environment, and of what it then sets up for that device. Each device row gets a machine and a
 * player of its own, so no configuration leaks from one row to the next. SelectDevice is judged by
 * its result together with the record it leaves behind, also when it finds nothing. InitDevice is
 * given a record filled in by hand, so its rows do not depend on a selection having run.
 */
#include <gtest/gtest.h>

#include "player/selection.h"
#include "player_state/player.h"
#include "tests/player_fixture.h"

namespace {

using player_fixture::FixturePc;
using player_fixture::PcSetup;

TEST(PlayerSelection, UpperCaseCopyAndNumberReading) {
    // The brace comes right after z in ASCII, so it catches a range test that reaches one
    // character too far.
    EXPECT_EQ(player::UpperCaseCopy("a220 i5 D1 t6 -z{"), "A220 I5 D1 T6 -Z{");
    struct Case {
        const char* text;
        std::int16_t value;
    };
    // Leading spaces and a sign are accepted, but one character after the digits makes the whole
    // text 0. 99999 does not fit 16 bits and must give 0, not the wrapped -31073.
    const Case cases[] = {{"240", 240}, {"  11", 11}, {"-3", -3}, {"+7", 7}, {"", 0},     {" ", 0},
                          {"22,", 0},   {"1 ", 0},    {"X", 0},   {"-", 0},  {"99999", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(player::ReadNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

struct EnvCase {
    const char* what;
    std::vector<std::string> environment;
    std::uint16_t requested;
    std::int16_t result;
    std::uint16_t port, irq, dma;
};

TEST(PlayerSelection, SelectDeviceReadsTheEnvironment) {
    // Ports are read as hexadecimal, interrupts as decimal: 240 gives 0x240, while 11 stays 11. A
    // result of -1 does not mean an empty record: with D0 the port stays 0 but irq is already 5.
    // For type 6 the dma comes from H, so D1 H5 gives 5.
    const EnvCase cases[] = {
        {"nothing set", {}, 0, -1, 0, 0, 0},
        {"UltraSound", {"ULTRASND=240,1,1,11,5"}, 0, 1, 0x240, 11, 0},
        {"no MIDI field after the interrupt", {"ULTRASND=240,1,1,11"}, 0, 1, 0x240, 0, 0},
        {"UltraSound at 270", {"ULTRASND=270,1,1,7,7"}, 0, 1, 0x270, 7, 0},
        {"UltraSound port not in the table", {"ULTRASND=280,1,1,7,7"}, 0, -1, 0, 0, 0},
        {"UltraSound port too short", {"ULTRASND=22,1,1,7,7"}, 0, -1, 0, 0, 0},
        {"UltraSound interrupt beyond line 15", {"ULTRASND=240,1,1,99,5"}, 0, 1, 0x240, 0, 0},
        {"UltraSound negative interrupt", {"ULTRASND=240,1,1,-3,5"}, 0, 1, 0x240, 0, 0},
        {"both set: the UltraSound wins", {"BLASTER=A220 I5 D1 T1", "ULTRASND=240,1,1,11,5"}, 0, 1, 0x240, 11, 0},
        {"Sound Blaster", {"BLASTER=A220 I5 D1 T1"}, 0, 2, 0x220, 5, 1},
        {"lower case", {"blaster=a220 i5 d1 t1"}, 0, 2, 0x220, 5, 1},
        {"no type field", {"BLASTER=A220 I5 D1"}, 0, 2, 0x220, 5, 1},
        {"type 4", {"BLASTER=A220 I5 D1 T4"}, 0, 2, 0x220, 5, 1},
        {"type 2", {"BLASTER=A240 I7 D3 T2"}, 0, 3, 0x240, 7, 3},
        {"type 3", {"BLASTER=A220 I5 D1 T3"}, 0, 3, 0x220, 5, 1},
        {"type 6", {"BLASTER=A220 I7 D1 H5 T6"}, 0, 5, 0x220, 7, 5},
        {"fields in any order", {"BLASTER=T6 H7 D3 I2 A260"}, 0, 5, 0x260, 2, 7},
        {"DMA 0 keeps the interrupt", {"BLASTER=A220 I5 D0 T1"}, 0, -1, 0, 5, 0},
        {"type 6 without H keeps the rest", {"BLASTER=A220 I5 D1 T6"}, 0, -1, 0x220, 5, 1},
        {"port 270 is not a Sound Blaster's", {"BLASTER=A270 I5 D1 T1"}, 0, -1, 0, 0, 0},
        {"interrupt 0", {"BLASTER=A220 I0 D1 T1"}, 0, -1, 0, 0, 0},
        {"two-digit interrupt reads one digit", {"BLASTER=A220 I10 D1 T1"}, 0, 2, 0x220, 1, 1},
        {"request 3, type 6", {"BLASTER=A220 I7 D1 H5 T6"}, 3, 5, 0x220, 7, 5},
        {"request 2 ignores ULTRASND", {"ULTRASND=240,1,1,11,5"}, 2, -1, 0, 0, 0},
        {"request 1 ignores BLASTER and finds no card by probing", {"BLASTER=A220 I5 D1 T1"}, 1, -1, 0x270, 0, 0},
        {"request 0x102 reads BLASTER", {"BLASTER=A220 I5 D1 T1"}, 0x102, 2, 0x220, 5, 1},
        {"request 6 reads nothing", {"BLASTER=A220 I5 D1 T1"}, 6, -1, 0, 0, 0},
    };
    for (const EnvCase& c : cases) {
        PcSetup setup;
        // The environment has to be in the setup before the machine is built from it.
        setup.environment = c.environment;
        FixturePc pc(setup);
        player::Player p(*pc.pc);
        EXPECT_EQ(player::SelectDevice(p, c.requested), c.result) << c.what;
        EXPECT_EQ(p.config.deviceKind, c.result) << c.what;
        EXPECT_EQ(p.config.port, c.port) << c.what;
        EXPECT_EQ(p.config.irq, c.irq) << c.what;
        EXPECT_EQ(p.config.dma, c.dma) << c.what;
    }
}

TEST(PlayerSelection, InitDeviceSetsTheOutputOfTheKind) {
    struct Case {
        std::int16_t recordKind;
        std::int16_t argument;
        std::int16_t outputMode;
        std::uint16_t maxRate;
        std::uint16_t frameFactor;
    };
    // The output mode follows the argument and the rates follow the record, so the two differ on
    // purpose in some rows: record 5 with argument 2 gives mode 11, but 45454 and factor 4.
    const Case cases[] = {
        {-1, -1, -1, 22222, 2}, {1, 1, 1, 22222, 2},  {2, 2, 11, 22222, 2},     {3, 3, 11, 45454, 2},
        {4, 4, 11, 45454, 2},   {5, 5, 11, 45454, 4}, {3, 0x102, 11, 45454, 2},  // the low byte of the argument
        {5, 2, 11, 45454, 4},  // the rates follow the record, not the argument
        {2, 6, -1, 22222, 2},
    };
    for (const Case& c : cases) {
        FixturePc pc;
        player::Player p(*pc.pc);
        p.config.deviceKind = c.recordKind;
        // Starting from a known 2 shows that kind 5 alone changes the factor, to 4.
        p.outputFrameFactor = 2;
        player::InitDevice(p, c.argument);
        EXPECT_EQ(p.config.outputMode, c.outputMode) << c.recordKind << "/" << c.argument;
        EXPECT_EQ(p.config.maxRate, c.maxRate) << c.recordKind << "/" << c.argument;
        EXPECT_EQ(p.outputFrameFactor, c.frameFactor) << c.recordKind << "/" << c.argument;
    }
}

}  // namespace
