#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "gfx/julia.h"
#include "gfx/orbit.h"
#include "gfx/sprite.h"
#include "tests/colour.h"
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

// While the ring rests on the title logo (the part's first 200 frames, some
// 2.9 seconds), the logo's dark face stands out from the picture around it by
// a luminance contrast of 3 : 1, and the lit balls stand out from the letters
// they pass over by 2 : 1.
TEST(OrbitPart, TheTitleLogoReadsOnThePictureAndTheBallsOnTheLogo) {
    constexpr int kLogoX = 70, kLogoY = 65;
    constexpr int kFaceFirst = 2, kFaceLast = 9;
    constexpr int kBallTones = 18;  // the ball's highest index
    Show show;
    std::vector<std::uint8_t> onLogo;   // the screen's ball pixels where the logo is drawn
    std::vector<std::uint8_t> covered;  // the logo's pixels under them
    std::vector<std::uint8_t> logo;     // the logo on the picture, as the part draws it
    show.Run([&] {
        AfterThePainter(show);
        EachFrame each(show.pc().machine.vga, [&](const machine::Vga& vga, int retrace) {
            if (retrace == 2) {
                logo = Copy(show.bytes(show.s().backdrop));
            }
            if (retrace >= 2 && retrace <= 201) {
                const std::uint8_t* screen = vga.graphicsMemory();
                for (std::size_t i = 0; i < 64000; ++i) {
                    const std::uint8_t under = logo[i];
                    const bool logoPixel = under != show.bytes(show.s().plainBackdrop)[i];
                    if (logoPixel && screen[i] != under && screen[i] <= kBallTones) {
                        onLogo.push_back(screen[i]);
                        covered.push_back(under);
                    }
                }
            }
            if (retrace == 201) {
                show.pc().machine.keyboard.pressKey(machine::Keyboard::kEscMake);
            }
        });
        gfx::OrbitPart(show.demo.show());
    });
    const std::uint8_t* palette = show.bytes(show.s().basePalette);
    ASSERT_GT(onLogo.size(), 200u * 1000u);
    EXPECT_GE(colour::Contrast(colour::ReadLuminance(palette, onLogo), colour::ReadLuminance(palette, covered)), 2.0);

    const machine::Memory& mem = show.pc().machine.memory;
    const gfx::Address sprite = show.s().titleLogoSprite;
    const int w = mem.read16(sprite), h = mem.read16(sprite + 2);
    const std::uint8_t* plain = show.bytes(show.s().plainBackdrop);
    std::vector<bool> drawn(64000, false);
    std::vector<std::uint8_t> face;
    std::size_t drawnCount = 0;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const std::uint8_t v = mem.at(sprite + 4)[j * w + i];
            drawn[static_cast<std::size_t>((kLogoY + j) * 320 + kLogoX + i)] = v != 0;
            drawnCount += v != 0;
            if (v >= kFaceFirst && v <= kFaceLast) {
                face.push_back(v);
            }
        }
    }
    // The backdrop within 4 pixels of the letters.
    std::vector<std::uint8_t> around;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            bool near = false;
            for (int dy = -4; dy <= 4 && !near; ++dy) {
                for (int dx = -4; dx <= 4 && !near; ++dx) {
                    const int u = x + dx, v = y + dy;
                    near = dx * dx + dy * dy <= 16 && u >= 0 && u < 320 && v >= 0 && v < 200 &&
                           drawn[static_cast<std::size_t>(v * 320 + u)];
                }
            }
            if (near && !drawn[static_cast<std::size_t>(y * 320 + x)]) {
                around.push_back(plain[y * 320 + x]);
            }
        }
    }
    ASSERT_GE(face.size() * 5, drawnCount);  // a good part of the letters, not a few dark spots
    ASSERT_GT(around.size(), 1000u);
    EXPECT_GE(colour::Contrast(colour::ReadLuminance(palette, face), colour::ReadLuminance(palette, around)), 3.0);
}

}  // namespace
