#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "gfx/julia.h"
#include "gfx/orbit.h"
#include "gfx/sprite.h"
#include "tests/show_fixture.h"

namespace {

using show_test::EachFrame;
using show_test::MatchSprite;
using show_test::Show;

// The state the painter part leaves behind: the picture in both buffers and
// the palette white.
void AfterThePainter(Show& show) {
    show.demo.SetKeyboardIrq(false);
    gfx::ComputeJulia(show.pc(), show.s().backdrop);
    gfx::CopyBuffer(show.pc(), show.s().backdrop, show.s().workBuffer);
    std::memset(show.bytes(show.s().fadePalette), 63, 768);
    show.s().random.Seed(show.pc().dos.timeOfDay());
    gfx::WaitRetrace(show.pc());  // the work above took time: the part starts on a retrace, as in the show
}

std::vector<std::uint8_t> Copy(const std::uint8_t* bytes) { return {bytes, bytes + 64000}; }

// Frame 1: the ring turned to 4 degrees, the balls at 34, 64, ..., 334 and 4
// degrees around (160, 100), drawn over the picture with the title logo; only
// the dots differ.
TEST(OrbitPart, FrameOneShowsTheRingAroundTheRestingCentre) {
    Show show;
    std::vector<std::uint8_t> frame1;
    std::vector<std::uint8_t> julia;
    show.Run([&] {
        AfterThePainter(show);
        julia = Copy(show.bytes(show.s().backdrop));
        EachFrame each(show.pc().machine.vga, [&](const machine::Vga& vga, int retrace) {
            if (retrace == 2) {
                frame1 = Copy(vga.graphicsMemory());
                show.pc().machine.keyboard.pressKey(machine::Keyboard::kEscMake);
            }
        });
        gfx::OrbitPart(show.demo.show());
    });
    ASSERT_FALSE(frame1.empty());
    const std::pair<int, int> balls[12] = {{193, 122}, {178, 136}, {157, 140}, {138, 133}, {124, 118}, {120, 97},
                                           {127, 78},  {142, 64},  {163, 60},  {182, 67},  {196, 82},  {200, 103}};
    // Built apart from the part: the same picture, logo and sprite, the
    // positions from the table above.
    platform::Pc& pc = show.pc();
    const gfx::Segment expected = gfx::AllocBlock(pc, gfx::kFrameBufferBytes).segment;
    std::memcpy(show.bytes(expected), julia.data(), 64000);
    gfx::DrawSpriteUnclipped(pc, show.s().titleLogoSprite, expected, 70, 65);
    for (const auto& [x, y] : balls) {
        gfx::DrawSprite(pc, show.s().ballSprite, expected, x, y);
    }
    int differ = 0;
    for (int i = 0; i < 64000; ++i) {
        differ += frame1[static_cast<std::size_t>(i)] != show.bytes(expected)[i];
    }
    EXPECT_LE(differ, gfx::kDots);
    EXPECT_GT(differ, 0);
    // Both backdrops: the logo on one, the clean picture kept in the other.
    EXPECT_EQ(Copy(show.bytes(show.s().plainBackdrop)), julia);
    EXPECT_TRUE(
        MatchSprite(show.bytes(show.s().backdrop), pc.machine.memory, show.s().titleLogoSprite, 70, 65).exact());
}

// The last ball drawn, ball 12, sits at the ring's angle a1 = 4n degrees.
TEST(OrbitPart, TheCentreRestsCirclesAndBounces) {
    struct Seen {
        int frame, x, y;
    };
    const Seen seen[] = {
        {1, 200, 103},    // at rest on (160, 100)
        {201, 164, 140},  // still at rest, a1 = 84
        {202, 163, 100},  // on the ellipse: the centre jumps to (162, 60)
        {502, 72, 100},   // centre (107, 119), a1 = 208
        {503, 75, 74},    // bouncing: centre (109, 95)
        {604, 290, 10},   // past 310: set back to 300
        {605, 291, 7},    // and turning back: centre (298, 46)
    };
    Show show;
    std::map<int, show_test::SpriteMatch> found;
    show.Run([&] {
        AfterThePainter(show);
        EachFrame each(show.pc().machine.vga, [&](const machine::Vga& vga, int retrace) {
            for (const Seen& s : seen) {
                if (s.frame == retrace - 1) {
                    found[s.frame] =
                        MatchSprite(vga.graphicsMemory(), show.pc().machine.memory, show.s().ballSprite, s.x, s.y);
                }
            }
            if (retrace == 700) {
                show.pc().machine.keyboard.pressKey(machine::Keyboard::kEscMake);
            }
        });
        gfx::OrbitPart(show.demo.show());
    });
    for (const Seen& s : seen) {
        const show_test::SpriteMatch m = found[s.frame];
        // Only a falling dot may cover a pixel of the last ball.
        EXPECT_GE(m.matching, m.visible - 8) << "frame " << s.frame;
        EXPECT_GT(m.visible, 300) << "frame " << s.frame;
    }
}

TEST(OrbitSequence, FlashFadeBackRingsThenFadeToWhite) {
    Show show;
    int retraces = 0;
    std::uint32_t freeBefore = 0;
    std::array<std::uint8_t, 768> flash{};
    std::array<std::uint8_t, 768> faded{};
    show.Run([&] {
        AfterThePainter(show);
        std::memset(show.bytes(show.s().workBuffer), 7, 64000);  // the painter's traces
        freeBefore = show.pc().dos.largestFreeParagraphs();
        EachFrame each(show.pc().machine.vga, [&](const machine::Vga& vga, int retrace) {
            if (retrace == 2) {
                flash = vga.dac();
                // The clean picture, not the painter's.
                EXPECT_EQ(vga.graphicsMemory()[0], 51);
            }
            if (retrace == 66) {
                faded = vga.dac();
            }
        });
        gfx::OrbitSequence(show.demo.show());
        retraces = each.frames;
    });
    EXPECT_EQ(retraces, 1 + 64 + gfx::kOrbitFrames + 12);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t v) { return v == 63; }));
    EXPECT_EQ(std::memcmp(faded.data(), show.bytes(show.s().basePalette), 768), 0);
    const std::uint8_t* fade = show.bytes(show.s().fadePalette);
    EXPECT_TRUE(std::all_of(fade, fade + 768, [](std::uint8_t v) { return v == 63; }));
    EXPECT_EQ(show.pc().dos.largestFreeParagraphs(), freeBefore);  // the ball copies are given back
    EXPECT_FALSE(show.s().abortRequested);
}

TEST(OrbitSequence, EscEndsTheRingsButNotTheFade) {
    Show show;
    int retraces = 0;
    std::uint32_t freeBefore = 0;
    show.Run([&] {
        AfterThePainter(show);
        freeBefore = show.pc().dos.largestFreeParagraphs();
        EachFrame each(show.pc().machine.vga, [&](const machine::Vga&, int retrace) {
            if (retrace == 1 + 64 + 100) {  // the wait of the part's frame 100
                show.pc().machine.keyboard.pressKey(machine::Keyboard::kEscMake);
            }
        });
        gfx::OrbitSequence(show.demo.show());
        retraces = each.frames;
    });
    EXPECT_EQ(retraces, 1 + 64 + 100 + 12);
    EXPECT_TRUE(show.s().abortRequested);
    EXPECT_EQ(show.bytes(show.s().fadePalette)[0], 63);
    EXPECT_EQ(show.pc().dos.largestFreeParagraphs(), freeBefore);
}

TEST(OrbitPart, EndsTheProgramWhenABallCannotBeCopied) {
    Show show;
    bool returned = false;
    const int code = show.Run([&] {
        AfterThePainter(show);
        while (gfx::AllocBlock(show.pc(), 4096).segment != 0) {
        }
        while (gfx::AllocBlock(show.pc(), 16).segment != 0) {
        }
        gfx::OrbitPart(show.demo.show());
        returned = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(returned);
}

}  // namespace
