#include "demo/demo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "assets/embedded.h"
#include "gfx/sprite.h"
#include "tests/test_pc.h"

namespace {

using testing_pc::TempDir;
using testing_pc::TestPc;

const std::string kReport = std::string(demo::kBanner) + "\n\nSound device: -1\nPort 000 IRQ 0 DMA 0\n";
// The player's exit handler beeps at every end after the player is set up.
const std::string kAlarm(30, '\a');

platform::DosConfig InDir(const TempDir& dir, std::uint32_t conventionalBytes = 0) {
    platform::DosConfig dos;
    dos.directory = dir.path().string();
    dos.conventionalBytes = conventionalBytes;
    return dos;
}

// The program's blocks in paragraphs: palette, three frame buffers, four
// save buffers, fade palette.
std::uint32_t SaveBufferParagraphs(std::uint16_t w, std::uint16_t h) { return (w * h + 4u) / 16 + 1; }
const std::uint32_t kAllBlocks = 49 + 3 * 4001 + SaveBufferParagraphs(110, 44) + SaveBufferParagraphs(88, 81) +
                                 SaveBufferParagraphs(137, 65) + SaveBufferParagraphs(140, 32) + 49;

TEST(HexWord3, ShowsTheLowTwelveBitsAsThreeDigits) {
    struct Case {
        std::uint16_t value;
        const char* text;
    };
    for (const Case c : {Case{0x220, "220"}, Case{0x1220, "220"}, Case{0, "000"}, Case{0xFFF, "FFF"},
                         Case{0xABCD, "BCD"}, Case{0x0007, "007"}}) {
        EXPECT_EQ(demo::HexWord3(c.value), c.text);
    }
}

// A keyboard port that answers with scripted bytes, then zeros.
struct ScriptedPort {
    std::vector<std::uint8_t> bytes;
    std::size_t next = 0;
    machine::PortHandler handler{this, [](void* p, std::uint16_t) -> std::uint8_t {
                                     auto* s = static_cast<ScriptedPort*>(p);
                                     return s->next < s->bytes.size() ? s->bytes[s->next++] : 0;
                                 }};
};

TEST(EscPressed, ReadsOnceMoreAfterAZeroAndLatchesTheAbort) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool pressed;
        std::size_t reads;
    };
    const Case cases[] = {
        {{1}, true, 1},        {{0, 1}, true, 2},     {{0x81}, false, 1},
        {{0, 0x81}, false, 2}, {{0, 0, 1}, false, 2}, {{0x1C}, false, 1},
    };
    for (const Case& c : cases) {
        TestPc t;
        demo::Demo d(*t.pc);
        ScriptedPort port{c.bytes};
        t.pc->machine.bus.attach(0x60, &port.handler);
        EXPECT_EQ(d.EscPressed(), c.pressed);
        EXPECT_EQ(port.next, c.reads);
        EXPECT_EQ(d.state().abortRequested, c.pressed);
    }
    TestPc t;
    demo::Demo d(*t.pc);
    ScriptedPort port{{1, 0x81}};
    t.pc->machine.bus.attach(0x60, &port.handler);
    EXPECT_TRUE(d.EscPressed());
    EXPECT_FALSE(d.EscPressed());
    EXPECT_TRUE(d.state().abortRequested);  // never cleared
}

TEST(SetKeyboardIrq, ChangesBitOneOfTheFirstMaskOnly) {
    TestPc t;
    demo::Demo d(*t.pc);
    machine::Machine& m = t.pc->machine;
    using K = machine::PortOp::Kind;
    for (const std::uint8_t initial : std::initializer_list<std::uint8_t>{0x00, 0x5D, 0xFF, 0xA2}) {
        for (const bool enabled : {false, true}) {
            m.bus.write8(0x21, initial);
            std::vector<machine::PortOp> log;
            m.bus.record(&log);
            d.SetKeyboardIrq(enabled);
            m.bus.record(nullptr);
            const auto expected = static_cast<std::uint8_t>(enabled ? initial & 0xFD : initial | 0x02);
            EXPECT_EQ(log,
                      (std::vector<machine::PortOp>{{K::Read8, 0x21, initial, 0}, {K::Write8, 0x21, expected, 0}}));
            EXPECT_TRUE(m.cpu.interruptsEnabled());
        }
    }
}

TEST(Demo, TrigTablesHoldFortyBitRealsOfWholeDegrees) {
    TempDir dir;
    ASSERT_TRUE(dir.copyAsset(demo::kModuleFileName));
    TestPc t2(InDir(dir));
    demo::Demo d2(*t2.pc);
    platform::RunProgram(*t2.pc, [&] {
        d2.LoadProgramData();
        d2.PrepareDemo();
    });
    const auto& cosT = d2.state().cosTable;
    const auto& sinT = d2.state().sinTable;
    EXPECT_EQ(cosT[0], 1.0);
    EXPECT_EQ(sinT[90], 1.0);
    EXPECT_EQ(cosT[60], 0.5);
    EXPECT_NEAR(cosT[45], std::sqrt(0.5), 1e-12);
    EXPECT_LT(std::fabs(cosT[90]), 1e-18);
    EXPECT_LT(std::fabs(sinT[360]), 1e-18);
    for (int i = 0; i <= 360; ++i) {
        for (const double v : {cosT[static_cast<std::size_t>(i)], sinT[static_cast<std::size_t>(i)]}) {
            int e = 0;
            const double m = std::frexp(v, &e);
            EXPECT_EQ(std::ldexp(m, 40), std::nearbyint(std::ldexp(m, 40))) << i;
        }
    }
    EXPECT_NE(demo::RoundToReal48(1.0L / 3.0L), static_cast<double>(1.0L / 3.0L));
}

TEST(Demo, ExpectedModuleSizeIsTheShippedModule) {
    const std::string module = testing_pc::ReadAsset(demo::kModuleFileName);
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(module.size(), demo::kExpectedModuleSize);
}

TEST(Demo, WrongOrMissingModuleEndsSilentlyAfterTheReport) {
    const std::string module = testing_pc::ReadAsset(demo::kModuleFileName);
    ASSERT_FALSE(module.empty());
    struct Case {
        const char* what;
        std::string bytes;
        bool present;
    };
    const Case cases[] = {
        {"missing", "", false},
        {"one byte short", module.substr(0, module.size() - 1), true},
        {"one byte long", module + "x", true},
        {"empty", "", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.present) {
            dir.write(demo::kModuleFileName, c.bytes);
        }
        TestPc t(InDir(dir));
        demo::Demo d(*t.pc);
        EXPECT_EQ(d.Run(), 0) << c.what;
        EXPECT_EQ(t.terminal.outText(), kReport + kAlarm) << c.what;
        EXPECT_EQ(t.pc->machine.vga.mode(), machine::Vga::kTextMode) << c.what;
    }
}

TEST(Demo, MissingMemoryEndsWithExitCodeZero) {
    struct Case {
        const char* what;
        std::uint32_t paragraphs;
        bool bell;
    };
    const Case cases[] = {
        {"first frame buffer", 49 + 4000, true},
        {"third frame buffer", 49 + 3 * 4001 - 1, true},
        {"a save buffer", 49 + 3 * 4001 + SaveBufferParagraphs(110, 44) + 10, false},
        {"fade palette", kAllBlocks - 1, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(dir.copyAsset(demo::kModuleFileName));
        TestPc t(InDir(dir, c.paragraphs * 16));
        demo::Demo d(*t.pc);
        EXPECT_EQ(d.Run(), 0) << c.what;
        EXPECT_EQ(t.terminal.outText(), kReport + (c.bell ? "\a" : "") + kAlarm) << c.what;
        EXPECT_EQ(t.pc->machine.vga.mode(), machine::Vga::kTextMode) << c.what;
    }
}

TEST(Demo, PreparationFormsPaletteSpritesAndSaveBuffers) {
    TempDir dir;
    ASSERT_TRUE(dir.copyAsset(demo::kModuleFileName));
    TestPc t(InDir(dir));
    platform::Pc& pc = *t.pc;
    demo::Demo d(pc);
    platform::RunProgram(pc, [&] {
        d.LoadProgramData();
        d.PrepareDemo();
    });
    const demo::DemoState& s = d.state();
    const std::string hship = testing_pc::ReadAsset("hship.rix");
    ASSERT_EQ(hship.size(), 778u + 110 * 44);
    const std::uint8_t* base = gfx::BlockBytes(pc, s.basePalette);
    EXPECT_EQ(std::memcmp(base, hship.data() + 10, 768), 0);
    const std::uint8_t last[6] = {base[762], base[763], base[764], base[765], base[766], base[767]};
    EXPECT_EQ(std::vector<int>(last, last + 6), (std::vector<int>{0, 0, 0, 63, 63, 63}));
    EXPECT_EQ(std::memcmp(gfx::BlockBytes(pc, s.fadePalette), base, 768), 0);

    struct Sprite {
        gfx::Address sprite, save;
        std::uint16_t w, h;
    };
    const Sprite sprites[] = {{s.horizontalShipSprite, s.horizontalShipSave, 110, 44},
                              {s.diagonalShipSprite, s.diagonalShipSave, 88, 81},
                              {s.groupLogoSprite, s.groupLogoSave, 137, 65},
                              {s.presentsSprite, s.presentsSave, 140, 32},
                              {s.titleLogoSprite, 0, 169, 71},
                              {s.ballSprite, 0, 23, 22}};
    for (const Sprite& sp : sprites) {
        const gfx::SpriteSize size = gfx::SizeOf(pc, sp.sprite);
        EXPECT_EQ(size.width, sp.w);
        EXPECT_EQ(size.height, sp.h);
        if (sp.save != 0) {
            EXPECT_EQ(std::memcmp(pc.machine.memory.at(sp.save), pc.machine.memory.at(sp.sprite), sp.w * sp.h + 4u), 0);
        }
    }
    // The sprite's pixels are the picture's own, not a copy.
    EXPECT_EQ(s.horizontalShipSprite, s.pictures[0] + 774);
    EXPECT_EQ(std::memcmp(pc.machine.memory.at(s.horizontalShipSprite + 4), hship.data() + 778, 110 * 44), 0);
    EXPECT_EQ(s.ballWidth, 23);
    EXPECT_EQ(s.ballHeight, 22);
}

// Watches the screen the monitor gets at each retrace.
struct ScreenWatch : machine::FrameListener {
    std::vector<std::uint8_t> firstGraphics;
    std::array<std::uint8_t, 768> firstGraphicsDac{};
    std::array<std::uint8_t, 768> lastTitleDac{};  // of the last frame that still shows the title alone
    std::uint64_t frames = 0;
    std::vector<std::uint8_t> modes;
    void onFrame(const machine::Vga& vga, std::uint64_t) override {
        ++frames;
        if (modes.empty() || modes.back() != vga.mode()) {
            modes.push_back(vga.mode());
        }
        if (vga.mode() != machine::Vga::kGraphicsMode) {
            return;
        }
        if (firstGraphics.empty()) {
            firstGraphics.assign(vga.graphicsMemory(), vga.graphicsMemory() + 64000);
            firstGraphicsDac = vga.dac();
        }
        if (std::memcmp(firstGraphics.data(), vga.graphicsMemory(), 64000) == 0) {
            lastTitleDac = vga.dac();
        }
    }
};

TEST(Demo, RunsFromTitleToEndScreen) {
    TempDir dir;
    ASSERT_TRUE(dir.copyAsset(demo::kModuleFileName));
    TestPc t(InDir(dir));
    platform::Pc& pc = *t.pc;
    ScreenWatch watch;
    pc.machine.vga.setFrameListener(&watch);
    demo::Demo d(pc);
    EXPECT_EQ(d.Run(), 0);
    EXPECT_EQ(t.terminal.outText(), kReport);

    EXPECT_EQ(watch.modes, (std::vector<std::uint8_t>{0x03, 0x13}));
    EXPECT_EQ(pc.machine.vga.mode(), machine::Vga::kTextMode);
    ASSERT_FALSE(watch.firstGraphics.empty());
    // The title line, in colour 15 from column 7 of row 12 of the 40 x 25 grid.
    const auto& screen = watch.firstGraphics;
    int lit = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const std::uint8_t p = screen[static_cast<std::size_t>(y * 320 + x)];
            const bool inTitle = y >= 88 && y < 96 && x >= 48 && x < 48 + 22 * 8;
            if (!inTitle) {
                ASSERT_EQ(p, 0) << x << "," << y;
            } else {
                ASSERT_TRUE(p == 0 || p == 15);
                lit += p == 15;
            }
        }
    }
    EXPECT_GT(lit, 100);
    EXPECT_EQ(watch.firstGraphicsDac[45], 63);  // the BIOS palette: 15 is white
    EXPECT_EQ(watch.lastTitleDac[45], 0);       // then the demo's: dark green
    EXPECT_EQ(watch.lastTitleDac[46], 30);
    EXPECT_EQ(watch.lastTitleDac[47], 0);

    const std::string end = testing_pc::ReadAsset("endscreen.bin");
    ASSERT_EQ(end.size(), 2400u);
    EXPECT_EQ(std::memcmp(pc.machine.vga.textMemory(), end.data(), 2400), 0);
    EXPECT_EQ(pc.machine.vga.textMemory()[2400], ' ');  // the rest cleared
    EXPECT_EQ(pc.bios.cursorColumn(), 0);
    EXPECT_EQ(pc.bios.cursorRow(), 16);
    EXPECT_EQ(pc.machine.pic.master().mask & 0x02, 0);  // keyboard open again
    pc.machine.vga.setFrameListener(nullptr);
}

TEST(Demo, HeadlessRunsAreRepeatable) {
    auto run = [] {
        TempDir dir;
        dir.copyAsset(demo::kModuleFileName);
        platform::DosConfig dos = InDir(dir);
        dos.fixedTime = 4711;  // the painter's random walk is seeded from the time of day
        TestPc t(dos);
        struct Hasher : machine::FrameListener {
            std::uint64_t h = 1469598103934665603ull;
            void onFrame(const machine::Vga& vga, std::uint64_t n) override {
                h = (h ^ n) * 1099511628211ull;
                for (int i = 0; i < 64000; i += 7) {
                    h = (h ^ vga.graphicsMemory()[i]) * 1099511628211ull;
                }
                for (std::uint8_t c : vga.dac()) {
                    h = (h ^ c) * 1099511628211ull;
                }
            }
        } hasher;
        t.pc->machine.vga.setFrameListener(&hasher);
        demo::Demo(*t.pc).Run();
        t.pc->machine.vga.setFrameListener(nullptr);
        return std::make_pair(hasher.h, t.pc->machine.vga.framesSent());
    };
    const auto first = run();
    EXPECT_GT(first.second, 50u);
    EXPECT_EQ(run(), first);
}

}  // namespace
