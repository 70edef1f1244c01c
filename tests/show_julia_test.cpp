#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gfx/julia.h"
#include "tests/show_fixture.h"

namespace {

using testing_pc::TestPc;

TEST(ComputeJulia, FillsAFreshBlockWithThePicture) {
    TestPc t;
    platform::Pc& pc = *t.pc;
    gfx::Segment given = gfx::AllocBlock(pc, gfx::kFrameBufferBytes).segment;
    const gfx::Segment blocker = gfx::AllocBlock(pc, 16).segment;  // keeps the freed block from growing
    ASSERT_NE(blocker, 0);
    gfx::Segment buffer = given;
    ASSERT_EQ(platform::RunProgram(pc, [&] { gfx::ComputeJulia(pc, buffer); }), 0);
    ASSERT_NE(buffer, 0);
    EXPECT_EQ(buffer, given);  // the freed block is the first that fits

    const std::uint8_t* p = gfx::BlockBytes(pc, buffer);
    EXPECT_EQ(p[0], 51);                // -3 - 1.875i escapes after one step
    EXPECT_EQ(p[100 * 320 + 160], 62);  // z = 0: twelve iterations
    std::vector<int> histogram(256);
    for (int i = 0; i < 64000; ++i) {
        ++histogram[p[i]];
    }
    for (int c = 0; c < 256; ++c) {
        if (c < 51 || c > 151) {
            EXPECT_EQ(histogram[static_cast<std::size_t>(c)], 0) << c;
        }
    }
    // Colour 51 is the background, nearly three quarters of the picture;
    // only a handful of pixels stay bounded.
    EXPECT_GT(histogram[51], 64000 * 70 / 100);
    EXPECT_LT(histogram[51], 64000 * 78 / 100);
    EXPECT_GT(histogram[151], 0);
    EXPECT_LT(histogram[151], 64);
}

TEST(ComputeJulia, EndsTheProgramWithoutABlock) {
    platform::DosConfig dos;
    dos.conventionalBytes = 1000 * 16;
    TestPc t(dos);
    platform::Pc& pc = *t.pc;
    gfx::Segment buffer = 0;
    EXPECT_EQ(platform::RunProgram(pc,
                                   [&] {
                                       gfx::ComputeJulia(pc, buffer);
                                       pc.dos.terminate(5);
                                   }),
              0);
    EXPECT_EQ(buffer, 0);
    EXPECT_EQ(t.terminal.outText(), "");
}

TEST(Real48, RoundsToFortyBitsHalvesToEven) {
    const long double ulp = std::ldexp(1.0L, -39);  // of values in [1, 2)
    struct Case {
        long double in, out;
    };
    const Case cases[] = {
        {1.0L, 1.0L},
        {1.0L + ulp / 2, 1.0L},                // half: to the even neighbour below
        {1.0L + 3 * ulp / 2, 1.0L + 2 * ulp},  // half: to the even neighbour above
        {1.0L + ulp / 2 + ulp / 1024, 1.0L + ulp},
        {-(1.0L + 3 * ulp / 2), -(1.0L + 2 * ulp)},
        {2.0L - 3 * ulp / 4, 2.0L - ulp},
        {2.0L - ulp / 2, 2.0L},  // carries into the next power of two
        {0.0L, 0.0L},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gfx::Real48(c.in), c.out) << static_cast<double>(c.in);
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 10000; ++i) {
        const long double v = std::ldexp(static_cast<long double>(random() | (1ull << 63)), -63 - i % 9);
        EXPECT_EQ(gfx::Real48(v), static_cast<long double>(demo::RoundToReal48(v)));
    }
}

// With 64-bit doubles only a handful of pixels next to the boundary could
// get another count; at this resolution the pictures agree.
TEST(ComputeJulia, DoublesGiveNearlyTheSamePicture) {
    int differ = 0;
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 320; ++j) {
            differ += gfx::JuliaColour(i, j) != gfx::JuliaColourDouble(i, j);
        }
    }
    EXPECT_LT(differ, 64);
}

TEST(DropIn, ShiftsFallBounceAndLand) {
    const std::array<std::uint8_t, 52> expected = {199, 198, 196, 191, 186, 178, 169, 159, 147, 134, 120, 105, 89,
                                                   72,  54,  37,  18,  0,   3,   6,   8,   11,  13,  16,  18,  20,
                                                   22,  24,  26,  27,  28,  29,  29,  30,  30,  30,  29,  29,  28,
                                                   27,  26,  24,  22,  20,  18,  16,  13,  11,  8,   6,   3,   0};
    EXPECT_EQ(gfx::DropInShifts(), expected);
}

// A source whose row r holds colour r + 1 shows each frame's shift in the
// screen's top row.
TEST(DropIn, ShowsFiftyTwoFramesOfTheMovedPicture) {
    TestPc t;
    platform::Pc& pc = *t.pc;
    gfx::SetGraphicsMode(pc);
    const gfx::Segment source = gfx::AllocBlock(pc, gfx::kFrameBufferBytes).segment;
    const gfx::Segment work = gfx::AllocBlock(pc, gfx::kFrameBufferBytes).segment;
    std::uint8_t* src = gfx::BlockBytes(pc, source);
    for (int r = 0; r < 200; ++r) {
        std::memset(src + r * 320, r + 1, 320);
    }
    std::memset(gfx::BlockBytes(pc, work), 0xEE, 64000);
    std::vector<std::vector<std::uint8_t>> screens;
    {
        show_test::EachFrame each(pc.machine.vga, [&](const machine::Vga& vga, int) {
            screens.emplace_back(vga.graphicsMemory(), vga.graphicsMemory() + 64000);
        });
        gfx::DropIn(pc, source, work);
        EXPECT_EQ(each.frames, 52);  // one retrace a frame
        gfx::WaitRetrace(pc);        // the monitor shows the last frame
    }
    ASSERT_EQ(screens.size(), 53u);
    const std::array<std::uint8_t, 52> shifts = gfx::DropInShifts();
    for (int k = 0; k < 52; ++k) {
        const std::vector<std::uint8_t>& screen = screens[static_cast<std::size_t>(k + 1)];
        const int shift = shifts[static_cast<std::size_t>(k)];
        for (int row = 0; row < 200; ++row) {
            const int want = row + shift < 200 ? row + shift + 1 : 0;
            ASSERT_EQ(screen[static_cast<std::size_t>(row * 320)], want) << "frame " << k << " row " << row;
            ASSERT_EQ(screen[static_cast<std::size_t>(row * 320 + 319)], want) << "frame " << k << " row " << row;
        }
    }
    EXPECT_EQ(std::memcmp(screens[18].data(), src, 64000), 0);  // frame 17: in place
    EXPECT_EQ(std::memcmp(screens[52].data(), src, 64000), 0);  // frame 51: in place again
    EXPECT_EQ(std::memcmp(gfx::BlockBytes(pc, work), src, 64000), 0);
}

}  // namespace
