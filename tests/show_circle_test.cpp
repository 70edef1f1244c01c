#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "gfx/circle.h"
#include "gfx/julia.h"
#include "tests/show_fixture.h"

namespace {

using show_test::EachFrame;
using show_test::MatchSprite;
using show_test::Show;

// What the orbit part leaves: the picture in PlainBackdrop, the title logo on
// Backdrop (here a plain mark), the palette white.
void AfterTheOrbit(Show& show) {
    show.demo.SetKeyboardIrq(false);
    gfx::ComputeJulia(show.pc(), show.s().backdrop);
    gfx::CopyBuffer(show.pc(), show.s().backdrop, show.s().plainBackdrop);
    std::memset(show.bytes(show.s().backdrop) + 100 * 320, 200, 320);
    std::memset(show.bytes(show.s().fadePalette), 63, 768);
    gfx::WaitRetrace(show.pc());  // the work above took time: the part starts on a retrace, as in the show
}

int Opaque(const machine::Memory& mem, gfx::Address sprite) {
    const int n = mem.read16(sprite) * mem.read16(sprite + 2);
    return static_cast<int>(n - std::count(mem.at(sprite + 4), mem.at(sprite + 4) + n, 0));
}

// Frame n of the part is on the screen at retrace n + 2: the sequence's white
// frame takes the first.
TEST(CirclePart, ShipsRunTheEllipseInOppositeDirections) {
    struct Seen {
        int frame;
        bool first;  // ship 1, else ship 2
        int x, y;
    };
    const Seen seen[] = {
        {1, true, 31, 121},   {1, false, 181, 121},  // angles 135 and 45
        {23, false, 213, 75},                        // angle 1
        {24, false, 213, 73},                        // then 359
        {113, true, 213, 73},                        // angle 359
        {114, true, 213, 74},                        // then 0, not 1
        {115, true, 213, 76},                        // angle 2
        {204, true, -1, 74},                         // angle 180: first column clipped
    };
    Show show;
    std::map<std::pair<int, bool>, show_test::SpriteMatch> found;
    int maxTrace = 0;
    show.Run([&] {
        AfterTheOrbit(show);
        const machine::Memory& mem = show.pc().machine.memory;
        const int ships = Opaque(mem, show.s().horizontalShipSprite) + Opaque(mem, show.s().diagonalShipSprite);
        EachFrame each(show.pc().machine.vga, [&](const machine::Vga& vga, int retrace) {
            const int frame = retrace - 2;
            for (const Seen& s : seen) {
                if (s.frame == frame) {
                    found[{s.frame, s.first}] =
                        MatchSprite(vga.graphicsMemory(), mem,
                                    s.first ? show.s().horizontalShipSprite : show.s().diagonalShipSprite, s.x, s.y);
                }
            }
            if (frame >= 1) {
                // Nothing but the two ships differs from the clean picture:
                // overlapping ships leave no traces, and the logo is not shown.
                const std::uint8_t* plain = show.bytes(show.s().plainBackdrop);
                int differ = 0;
                for (int i = 0; i < 64000; ++i) {
                    differ += vga.graphicsMemory()[i] != plain[i];
                }
                maxTrace = std::max(maxTrace, differ - ships);
            }
        });
        gfx::CircleSequence(show.demo.show());
    });
    for (const Seen& s : seen) {
        const show_test::SpriteMatch m = found[{s.frame, s.first}];
        EXPECT_TRUE(m.exact()) << "frame " << s.frame << (s.first ? " ship 1 " : " ship 2 ") << m.matching << "/"
                               << m.visible;
    }
    EXPECT_LE(maxTrace, 0);
}

TEST(CircleSequence, FadesInEverySecondFrameThenToBlack) {
    Show show;
    std::vector<std::array<std::uint8_t, 768>> dacs;
    std::array<std::uint8_t, 768> base{};
    int retraces = 0;
    show.Run([&] {
        AfterTheOrbit(show);
        std::memcpy(base.data(), show.bytes(show.s().basePalette), 768);
        EachFrame each(show.pc().machine.vga, [&](const machine::Vga& vga, int) { dacs.push_back(vga.dac()); });
        gfx::CircleSequence(show.demo.show());
        retraces = each.frames;
    });
    EXPECT_EQ(retraces, 1 + gfx::kCircleFrames + 64);
    ASSERT_GE(dacs.size(), 130u);
    const auto white = [](const std::array<std::uint8_t, 768>& d) {
        return std::all_of(d.begin(), d.end(), [](std::uint8_t v) { return v == 63; });
    };
    // dacs[n] is the palette while frame n of the part waits; dacs[0] the
    // white of the sequence's first frame.
    EXPECT_TRUE(white(dacs[0]));
    EXPECT_TRUE(white(dacs[1]));
    EXPECT_TRUE(white(dacs[2]));
    EXPECT_EQ(dacs[3][0], 62);  // after frame 2's step
    EXPECT_EQ(dacs[4][0], 62);
    EXPECT_EQ(dacs[5][0], 61);
    EXPECT_NE(dacs[126], base);  // 62 steps
    EXPECT_EQ(dacs[127], base);  // 63 steps, after frame 126
    const std::uint8_t* fade = show.bytes(show.s().fadePalette);
    EXPECT_TRUE(std::all_of(fade, fade + 768, [](std::uint8_t v) { return v == 0; }));
    const std::uint8_t* target = show.bytes(show.s().basePalette);
    EXPECT_TRUE(std::all_of(target, target + 768, [](std::uint8_t v) { return v == 0; }));
}

// Esc in frame 10: the part ends after that frame's present, and the nearly
// white palette still fades to black, in 64 frames because the components
// that are 63 in the picture's palette never moved.
TEST(CircleSequence, EscInFrameTenStillFadesToBlack) {
    Show show;
    int retraces = 0;
    show.Run([&] {
        AfterTheOrbit(show);
        EachFrame each(show.pc().machine.vga, [&](const machine::Vga&, int retrace) {
            if (retrace == 11) {  // the wait of frame 10
                show.pc().machine.keyboard.pressKey(machine::Keyboard::kEscMake);
            }
        });
        gfx::CircleSequence(show.demo.show());
        retraces = each.frames;
    });
    EXPECT_EQ(retraces, 1 + 10 + 64);
    EXPECT_TRUE(show.s().abortRequested);
    EXPECT_EQ(show.pc().machine.vga.dac(), (std::array<std::uint8_t, 768>{}));
}

}  // namespace
