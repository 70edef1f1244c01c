#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/frame.h"
#include "gfx/sprite.h"
#include "gfx/video.h"
#include "tests/test_pc.h"

namespace {

using gfx::Address;
using gfx::Segment;

// A w x h sprite whose pixel (i, j) is 1 + (i + j * w) % 250, never 0,
// except where a checkerboard of zeros is asked for.
struct SpriteFixture {
    testing_pc::TestPc t;
    platform::Pc& pc = *t.pc;
    Segment buffer = gfx::AllocBlock(pc, gfx::kFrameBufferBytes).segment;
    // A guard block right after the buffer shows writes past its end.
    Segment guard = gfx::AllocBlock(pc, 4096).segment;
    Address sprite = 0;
    int w = 0, h = 0;

    void make(int width, int height, bool holes = false) {
        w = width;
        h = height;
        sprite = machine::Linear(gfx::AllocBlock(pc, static_cast<std::uint16_t>(w * h + 4)).segment, 0);
        machine::Memory& mem = pc.machine.memory;
        mem.write16(sprite, static_cast<std::uint16_t>(w));
        mem.write16(sprite + 2, static_cast<std::uint16_t>(h));
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                *mem.at(sprite + 4 + static_cast<Address>(j * w + i)) =
                    static_cast<std::uint8_t>((holes && (i + j) % 2 == 0) ? 0 : 1 + (i + j * w) % 250);
            }
        }
    }
    std::uint8_t pixel(int i, int j) { return *pc.machine.memory.at(sprite + 4 + static_cast<Address>(j * w + i)); }
    std::uint8_t* screen() { return gfx::BlockBytes(pc, buffer); }
    std::vector<std::uint8_t> snapshot() {
        std::vector<std::uint8_t> s(screen(), screen() + 64000 + 4096);
        return s;
    }
    void fill(std::uint8_t v) {
        std::memset(screen(), v, 64000);
        std::memset(gfx::BlockBytes(pc, guard), 0xEE, 4096);
    }
};

TEST(Sprites, OffScreenPositionsChangeNothing) {
    SpriteFixture f;
    f.make(110, 44);
    f.fill(0x55);
    const auto before = f.snapshot();
    const std::vector<std::uint8_t> spriteBefore(f.pc.machine.memory.at(f.sprite),
                                                 f.pc.machine.memory.at(f.sprite) + 4 + 110 * 44);
    struct Pos {
        int x, y;
    };
    for (const Pos p :
         {Pos{-110, 0}, Pos{-500, 50}, Pos{0, -44}, Pos{10, -300}, Pos{320, 0}, Pos{0, 200}, Pos{400, 300}}) {
        gfx::DrawSprite(f.pc, f.sprite, f.buffer, p.x, p.y);
        gfx::SaveBackground(f.pc, f.sprite, f.buffer, p.x, p.y);
        gfx::RestoreBackground(f.pc, f.sprite, f.buffer, p.x, p.y);
        EXPECT_EQ(f.snapshot(), before) << p.x << "," << p.y;
    }
    const std::vector<std::uint8_t> spriteAfter(f.pc.machine.memory.at(f.sprite),
                                                f.pc.machine.memory.at(f.sprite) + 4 + 110 * 44);
    EXPECT_EQ(spriteAfter, spriteBefore);  // nothing was saved either
}

TEST(Sprites, ClipsEachEdgeToExactlyTheVisiblePart) {
    struct Case {
        int w, h, x, y;
        int firstCol, lastCol, firstRow, lastRow;  // of the sprite, inclusive
    };
    const Case cases[] = {
        {110, 44, -109, 10, 109, 109, 0, 43},  // only the last column, at screen column 0
        {137, 65, -96, -29, 96, 136, 29, 64},  // a wide sprite up and left
        {88, 81, 250, 150, 0, 69, 0, 49},      // right and bottom edges
        {23, 22, 100, 100, 0, 22, 0, 21},      // fully inside
    };
    for (const Case& c : cases) {
        SpriteFixture f;
        f.make(c.w, c.h);
        f.fill(0);
        gfx::DrawSprite(f.pc, f.sprite, f.buffer, c.x, c.y);
        int drawn = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                const int i = x - c.x, j = y - c.y;
                const bool inside = i >= c.firstCol && i <= c.lastCol && j >= c.firstRow && j <= c.lastRow;
                const std::uint8_t expected = inside ? f.pixel(i, j) : 0;
                ASSERT_EQ(f.screen()[y * 320 + x], expected) << c.w << " at " << x << "," << y;
                drawn += inside;
            }
        }
        EXPECT_EQ(drawn, (c.lastCol - c.firstCol + 1) * (c.lastRow - c.firstRow + 1));
        const std::uint8_t* guard = gfx::BlockBytes(f.pc, f.guard);
        EXPECT_TRUE(
            std::all_of(guard, guard + 4096, [](std::uint8_t b) { return b == 0xEE; }));  // nothing past the buffer
    }
}

TEST(Sprites, TransparentPixelsKeepTheBackground) {
    SpriteFixture f;
    f.make(4, 2, true);
    f.fill(9);
    gfx::DrawSprite(f.pc, f.sprite, f.buffer, 0, 0);
    EXPECT_EQ(f.screen()[0], 9);
    EXPECT_EQ(f.screen()[1], f.pixel(1, 0));
    EXPECT_EQ(f.screen()[320], f.pixel(0, 1));
    EXPECT_EQ(f.screen()[321], 9);
}

TEST(Sprites, SaveAndRestoreGiveBackExactlyWhatWasThereAtAnEdge) {
    SpriteFixture f;
    f.make(110, 44, true);
    for (int i = 0; i < 64000; ++i) {
        f.screen()[i] = static_cast<std::uint8_t>(i * 7);
    }
    const auto background = f.snapshot();
    const Address save = gfx::MakeSaveBuffer(f.pc, f.sprite);
    gfx::SaveBackground(f.pc, save, f.buffer, 260, 180);
    gfx::DrawSprite(f.pc, f.sprite, f.buffer, 260, 180);
    EXPECT_NE(f.snapshot(), background);
    gfx::RestoreBackground(f.pc, save, f.buffer, 260, 180);
    EXPECT_EQ(f.snapshot(), background);
    // The part of the save buffer that lay off the screen still holds the sprite.
    EXPECT_EQ(*f.pc.machine.memory.at(save + 4 + 43 * 110 + 109), f.pixel(109, 43));
}

TEST(Sprites, RestoreBeforeAnySaveDrawsTheSpriteOpaque) {
    SpriteFixture f;
    f.make(6, 3, true);
    f.fill(9);
    const Address save = gfx::MakeSaveBuffer(f.pc, f.sprite);
    EXPECT_EQ(std::memcmp(f.pc.machine.memory.at(save), f.pc.machine.memory.at(f.sprite), 6 * 3 + 4), 0);
    gfx::RestoreBackground(f.pc, save, f.buffer, -2, 0);
    EXPECT_EQ(f.pixel(2, 0), 0);
    EXPECT_EQ(f.screen()[0], 0);  // its zeros too
    EXPECT_EQ(f.screen()[1], f.pixel(3, 0));
    EXPECT_EQ(f.screen()[3], f.pixel(5, 0));
    EXPECT_EQ(f.screen()[4], 9);
}

TEST(Sprites, MakeSaveBufferWithoutMemoryEndsTheProgramSilently) {
    platform::DosConfig dos;
    dos.conventionalBytes = 200 * 16;
    testing_pc::TestPc t(dos);
    platform::Pc& pc = *t.pc;
    const Address sprite = machine::Linear(gfx::AllocBlock(pc, 100).segment, 0);
    pc.machine.memory.write16(sprite, 100);
    pc.machine.memory.write16(sprite + 2, 50);
    EXPECT_EQ(platform::RunProgram(pc, [&] { gfx::MakeSaveBuffer(pc, sprite); }), 0);
    EXPECT_EQ(t.terminal.outText(), "");
}

TEST(Video, PaletteUploadAndPresent) {
    testing_pc::TestPc t;
    platform::Pc& pc = *t.pc;
    gfx::SetGraphicsMode(pc);
    const Segment palette = gfx::AllocBlock(pc, gfx::kPaletteBytes).segment;
    for (int i = 0; i < 768; ++i) {
        gfx::BlockBytes(pc, palette)[i] = static_cast<std::uint8_t>(i % 64);
    }
    std::vector<machine::PortOp> log;
    pc.machine.bus.record(&log);
    gfx::SetPalette(pc, palette);
    pc.machine.bus.record(nullptr);
    ASSERT_EQ(log.size(), 769u);
    EXPECT_EQ(log[0], (machine::PortOp{machine::PortOp::Kind::Write8, 0x3C8, 0, 0}));
    EXPECT_EQ(log[768], (machine::PortOp{machine::PortOp::Kind::Write8, 0x3C9, 767 % 64, 0}));
    EXPECT_EQ(std::memcmp(pc.machine.vga.dac().data(), gfx::BlockBytes(pc, palette), 768), 0);

    const Segment buffer = gfx::AllocBlock(pc, gfx::kFrameBufferBytes).segment;
    gfx::PutPixel(pc, buffer, 319, 199, 42);
    gfx::Present(pc, buffer);
    EXPECT_EQ(pc.machine.vga.graphicsMemory()[63999], 42);
}

TEST(Video, WaitRetraceReturnsAtOnceInsideARetraceAndWaitsOtherwise) {
    testing_pc::TestPc t;
    platform::Pc& pc = *t.pc;
    machine::Clock& clock = pc.machine.clock;
    const machine::Nanoseconds retraceStart = machine::Vga::kRetraceFirstLine * machine::Vga::kLine;

    gfx::WaitRetrace(pc);  // from time 0: waits for the first retrace
    EXPECT_GE(clock.now(), retraceStart);
    EXPECT_LT(clock.now(), retraceStart + machine::PortBus::kReadCost);

    const machine::Nanoseconds inside = clock.now();
    gfx::WaitRetrace(pc);  // still inside: one read
    EXPECT_EQ(clock.now() - inside, machine::PortBus::kReadCost);

    // Calls in a row all return within the retrace, so 2000 of them last
    // far fewer than 2000 frames.
    int calls = 0;
    for (;;) {
        const machine::Nanoseconds before = clock.now();
        gfx::WaitRetrace(pc);
        if (clock.now() - before != machine::PortBus::kReadCost) {
            break;  // this one had to wait for the next frame's retrace
        }
        ++calls;
    }
    EXPECT_GT(calls, 55);
    EXPECT_LT(calls, 64);
    EXPECT_GE(clock.now(), machine::Vga::kFrame + retraceStart);
    EXPECT_LT(clock.now(), machine::Vga::kFrame + retraceStart + machine::PortBus::kReadCost);
}

// The same work on slower processors: a frame whose drawing and present
// outlast the time to the next retrace waits for the one after, as a real
// PC misses it.
TEST(Video, WorkLongerThanAFrameMissesRetraces) {
    struct Case {
        const char* cpu;
        int retracesPerFrame;
    };
    // 700,000 cycles: 7 ms, 10.5 ms, 21 ms and 28 ms, each with the present's 3.2 ms.
    const Case cases[] = {{"pentium100", 1}, {"486dx2-66", 1}, {"486dx33", 2}, {"486sx25", 3}};
    for (const Case& c : cases) {
        platform::DosConfig dos;
        testing_pc::TestPc t(dos);
        platform::Pc& pc = *t.pc;
        pc.machine.processor.select(*machine::FindProcessor(c.cpu));
        struct Count : machine::FrameListener {
            int frames = 0;
            void onFrame(const machine::Vga&, std::uint64_t) override { ++frames; }
        } count;
        pc.machine.vga.setFrameListener(&count);
        gfx::SetGraphicsMode(pc);
        const Segment buffer = gfx::AllocBlock(pc, gfx::kFrameBufferBytes).segment;
        gfx::ShowFrame(pc, buffer);  // as after a part's frame
        const int start = count.frames;
        for (int frame = 0; frame < 20; ++frame) {
            pc.machine.processor.charge(700000);
            gfx::ShowFrame(pc, buffer);
        }
        EXPECT_EQ(count.frames - start, 20 * c.retracesPerFrame) << c.cpu;
        pc.machine.vga.setFrameListener(nullptr);
    }
}

}  // namespace
