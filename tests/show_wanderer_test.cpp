#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "gfx/julia.h"
#include "gfx/random.h"
#include "gfx/wanderer.h"
#include "tests/colour.h"
#include "tests/show_fixture.h"

namespace {

using show_test::EachFrame;
using show_test::MatchSprite;
using show_test::Show;

TEST(Random, StaysInRangeAndRepeatsFromTheSameSeed) {
    for (const std::uint16_t n : std::initializer_list<std::uint16_t>{1, 2, 3, 5, 200, 256, 320}) {
        gfx::Random r;
        r.Seed(12345);
        std::vector<int> seen(n);
        for (int i = 0; i < 20000; ++i) {
            const std::uint16_t v = r.Next(n);
            ASSERT_LT(v, n);
            ++seen[v];
        }
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c > 0; })) << n;
    }
    gfx::Random a, b, c;
    a.Seed(0);  // a zero seed still gives a sequence
    b.Seed(0);
    c.Seed(1);
    std::vector<int> va, vb, vc;
    for (int i = 0; i < 32; ++i) {
        va.push_back(a.Next(1000));
        vb.push_back(b.Next(1000));
        vc.push_back(c.Next(1000));
    }
    EXPECT_EQ(va, vb);
    EXPECT_NE(va, vc);
    EXPECT_GT(std::set<int>(va.begin(), va.end()).size(), 20u);
}

TEST(Painter, StaysOnTheScreenAtTheCorners) {
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{319, 0}, std::pair{0, 199}, std::pair{319, 199}}) {
        std::vector<std::uint8_t> pixels(64000, 100);
        gfx::Painter painter{x, y};
        gfx::Random random;
        random.Seed(99);
        int onCorner = 0;
        for (int i = 0; i < 300; ++i) {
            gfx::Paint(painter, random, pixels.data(), 1);
            ASSERT_TRUE(painter.x >= 0 && painter.x <= 319 && painter.y >= 0 && painter.y <= 199) << x << "," << y;
            onCorner += painter.x == x && painter.y == y;
        }
        EXPECT_GT(onCorner, 0);
    }
}

// One touch of a pixel: bright ones move by -1..+1, dark ones (below 48) by
// -1..+3, modulo 256.
TEST(Painter, NudgesColoursModulo256) {
    struct Case {
        std::uint8_t fill;
        std::set<int> allowed;
    };
    const Case cases[] = {{255, {254, 255, 0}}, {0, {255, 0, 1, 2, 3}}, {47, {46, 47, 48, 49, 50}}, {48, {47, 48, 49}}};
    gfx::Random random;
    random.Seed(5);
    for (const Case& c : cases) {
        std::set<int> seen;
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<std::uint8_t> pixels(64000, c.fill);
            gfx::Painter painter;
            gfx::Paint(painter, random, pixels.data(), 1);
            const int touched = pixels[static_cast<std::size_t>(painter.y * 320 + painter.x)];
            seen.insert(touched);
            std::vector<std::uint8_t> rest = pixels;
            rest[static_cast<std::size_t>(painter.y * 320 + painter.x)] = c.fill;
            ASSERT_EQ(std::count(rest.begin(), rest.end(), c.fill), 64000);
        }
        EXPECT_EQ(seen, c.allowed) << int(c.fill);
    }
}

// The state the drop-in leaves behind: the picture in the work buffer, and
// the clock on a retrace after the time the picture took, as the show's pause
// leaves it.
void AfterTheDropIn(Show& show) {
    show.demo.SetKeyboardIrq(false);
    gfx::ComputeJulia(show.pc(), show.s().backdrop);
    gfx::CopyBuffer(show.pc(), show.s().backdrop, show.s().workBuffer);
    gfx::WaitRetrace(show.pc());
}

struct Seen {
    int frame;
    gfx::Address demo::DemoState::*sprite;
    int x, y;
};

// Frames counted from 1 at the start of the part; frame n is on the screen at
// the retrace after the one it waited for.
TEST(WandererPart, FliesTheSpritesAlongTheTimeline) {
    Show show;
    using S = demo::DemoState;
    const std::vector<Seen> exact = {
        {240, &S::horizontalShipSprite, -97, -23}, {358, &S::horizontalShipSprite, 21, 36},
        {359, &S::groupLogoSprite, -96, -29},      {359, &S::horizontalShipSprite, 22, 36},
        {538, &S::groupLogoSprite, 83, 60},        {538, &S::horizontalShipSprite, 201, 126},
        {650, &S::horizontalShipSprite, 313, 182}, {1060, &S::diagonalShipSprite, 223, 173},
        {1124, &S::diagonalShipSprite, 159, 109},  {1130, &S::presentsSprite, 204, 194},
        {1235, &S::presentsSprite, 99, 89},        {1235, &S::diagonalShipSprite, 48, -2},
        {1300, &S::diagonalShipSprite, -17, -67},
    };
    // Resting sprites are no longer redrawn: the painter's traces stay on them.
    const std::vector<Seen> resting = {
        {700, &S::groupLogoSprite, 83, 60}, {1236, &S::presentsSprite, 99, 89}, {1450, &S::presentsSprite, 99, 89}};
    std::map<std::pair<int, int>, show_test::SpriteMatch> found;
    std::vector<std::uint8_t> frame657;
    int partRetraces = 0;
    show.Run([&] {
        demo::Demo& d = show.demo;
        AfterTheDropIn(show);
        EachFrame each(show.pc().machine.vga, [&](const machine::Vga& vga, int retrace) {
            const int frame = retrace - 1;
            for (const auto* list : {&exact, &resting}) {
                for (std::size_t i = 0; i < list->size(); ++i) {
                    const Seen& s = (*list)[i];
                    if (s.frame == frame) {
                        found[std::make_pair(list == &exact ? 0 : 1, static_cast<int>(i))] =
                            MatchSprite(vga.graphicsMemory(), show.pc().machine.memory, show.s().*s.sprite, s.x, s.y);
                    }
                }
            }
        });
        gfx::WandererPart(d.show());
        partRetraces = each.frames;
    });
    for (std::size_t i = 0; i < exact.size(); ++i) {
        const show_test::SpriteMatch m = found[std::make_pair(0, static_cast<int>(i))];
        EXPECT_TRUE(m.exact()) << "frame " << exact[i].frame << ": " << m.matching << "/" << m.visible;
    }
    for (std::size_t i = 0; i < resting.size(); ++i) {
        const show_test::SpriteMatch m = found[std::make_pair(1, static_cast<int>(i))];
        EXPECT_TRUE(m.mostly()) << "frame " << resting[i].frame << ": " << m.matching << "/" << m.visible;
    }
    // Where the two resting sprites meet, the text's strokes must lie on the
    // backdrop, not on the logo's letters: at most a tenth of its drawn pixels
    // may fall on drawn logo pixels.
    const Seen& logo = exact[4];
    const Seen& text = exact[10];
    ASSERT_EQ(logo.sprite, &S::groupLogoSprite);
    ASSERT_EQ(text.sprite, &S::presentsSprite);
    const show_test::SpriteOverlap cover = show_test::OverlapOf(
        show.pc().machine.memory, show.s().presentsSprite, text.x, text.y, show.s().groupLogoSprite, logo.x, logo.y);
    EXPECT_GT(cover.drawn, 1000);
    EXPECT_LE(cover.onOther * 10, cover.drawn) << cover.onOther << " of " << cover.drawn;
    // 1457 frames, the closing pause of 140 polls and the 12 passes of the
    // fade to white.
    EXPECT_GT(partRetraces, 1457 + 12);
    EXPECT_LT(partRetraces, 1457 + 12 + 5);
    const std::uint8_t* fade = show.bytes(show.s().fadePalette);
    EXPECT_TRUE(std::all_of(fade, fade + 768, [](std::uint8_t v) { return v == 63; }));
    EXPECT_EQ(show.pc().machine.vga.dac()[0], 63);
    EXPECT_FALSE(show.s().abortRequested);
}

TEST(WandererPart, EscEndsItAfterTheCurrentFrameWithoutTheFade) {
    for (const int escFrame : {1, 300}) {
        Show show;
        int partRetraces = 0;
        show.Run([&] {
            AfterTheDropIn(show);
            EachFrame each(show.pc().machine.vga, [&](const machine::Vga&, int retrace) {
                if (retrace == escFrame) {
                    show.pc().machine.keyboard.pressKey(machine::Keyboard::kEscMake);
                }
            });
            gfx::WandererPart(show.demo.show());
            partRetraces = each.frames;
        });
        EXPECT_EQ(partRetraces, escFrame);
        EXPECT_TRUE(show.s().abortRequested);
        EXPECT_EQ(std::memcmp(show.bytes(show.s().fadePalette), show.bytes(show.s().basePalette), 768), 0);
    }
}

// The painter's sequence comes from the clock: the same seed gives the same
// picture, another seed another one.
TEST(WandererPart, SeedsThePainterFromTheClock) {
    auto afterFrames = [](std::uint32_t seed) {
        Show show(seed);
        std::vector<std::uint8_t> screen;
        show.Run([&] {
            AfterTheDropIn(show);
            EachFrame each(show.pc().machine.vga, [&](const machine::Vga&, int retrace) {
                if (retrace == 20) {
                    show.pc().machine.keyboard.pressKey(machine::Keyboard::kEscMake);
                }
            });
            gfx::WandererPart(show.demo.show());
        });
        const std::uint8_t* w = show.bytes(show.s().workBuffer);
        return std::vector<std::uint8_t>(w, w + 64000);
    };
    const std::vector<std::uint8_t> a = afterFrames(1000);
    EXPECT_EQ(afterFrames(1000), a);
    EXPECT_NE(afterFrames(1001), a);
}

// A resting sprite on the screen: where it lies and which of its tones make
// its letters' face.
struct RestingLogo {
    const char* name;
    gfx::Address demo::DemoState::*sprite;
    int x, y;
    int faceFirst, faceLast;
};

struct PlacedPixels {
    std::vector<int> at;  // screen offsets
    std::vector<std::uint8_t> drawn;
};

PlacedPixels DrawnPixels(const machine::Memory& mem, gfx::Address sprite, int x, int y) {
    const int w = mem.read16(sprite);
    const int h = mem.read16(sprite + 2);
    PlacedPixels p;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const std::uint8_t v = mem.at(sprite + 4)[j * w + i];
            if (v != 0 && x + i >= 0 && x + i < 320 && y + j >= 0 && y + j < 200) {
                p.at.push_back((y + j) * 320 + x + i);
                p.drawn.push_back(v);
            }
        }
    }
    return p;
}

// The screen's pixels within `reach` pixels of `figure` that neither figure
// covers: the backdrop around it.
std::vector<std::uint8_t> Around(const std::uint8_t* screen, const std::vector<int>& figure,
                                 const std::vector<bool>& covered, int reach) {
    std::vector<bool> taken(64000, false);
    std::vector<std::uint8_t> out;
    for (const int at : figure) {
        const int fx = at % 320, fy = at / 320;
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                const int x = fx + dx, y = fy + dy;
                if (dx * dx + dy * dy > reach * reach || x < 0 || x >= 320 || y < 0 || y >= 200) {
                    continue;
                }
                const int p = y * 320 + x;
                if (!covered[static_cast<std::size_t>(p)] && !taken[static_cast<std::size_t>(p)]) {
                    taken[static_cast<std::size_t>(p)] = true;
                    out.push_back(screen[p]);
                }
            }
        }
    }
    return out;
}

// The painter walks over the resting logo and text for some 900 and 220
// frames. Their tones are ones it cannot spoil: at the end of the part nine
// in ten of their pixels still look as drawn (a CIEDE2000 difference of 5 at
// most, one that shows only side by side), and their letters' face still
// stands out from the backdrop around it by a luminance contrast of 3 : 1.
TEST(WandererPart, TheRestingLogosKeepTheirLookAndStandOutFromTheBackdrop) {
    using S = demo::DemoState;
    const RestingLogo logos[] = {{"group logo", &S::groupLogoSprite, 83, 60, 194, 212},
                                 {"presents text", &S::presentsSprite, 99, 89, 194, 212}};
    for (const std::uint32_t seed : {1u, 2u, 3u, 4711u, 360000u}) {
        SCOPED_TRACE(seed);
        Show show(seed);
        show.Run([&] {
            AfterTheDropIn(show);
            gfx::WandererPart(show.demo.show());
        });
        // The fade to white changes only the palette.
        const std::uint8_t* screen = show.bytes(show.s().workBuffer);
        const std::uint8_t* palette = show.bytes(show.s().basePalette);
        const machine::Memory& mem = show.pc().machine.memory;
        std::vector<PlacedPixels> placed;
        std::vector<bool> covered(64000, false);
        for (const RestingLogo& logo : logos) {
            placed.push_back(DrawnPixels(mem, show.s().*logo.sprite, logo.x, logo.y));
            for (const int at : placed.back().at) {
                covered[static_cast<std::size_t>(at)] = true;
            }
        }
        // The text lands after the logo: where it lies on the logo, the
        // logo's pixels are the text's.
        std::vector<bool> underText(64000, false);
        for (const int at : placed[1].at) {
            underText[static_cast<std::size_t>(at)] = true;
        }
        for (std::size_t k = 0; k < placed.size(); ++k) {
            const RestingLogo& logo = logos[k];
            SCOPED_TRACE(logo.name);
            int shown = 0, asDrawn = 0;
            std::vector<std::uint8_t> face;
            for (std::size_t i = 0; i < placed[k].at.size(); ++i) {
                const int at = placed[k].at[i];
                if (k == 0 && underText[static_cast<std::size_t>(at)]) {
                    continue;
                }
                const std::uint8_t drawn = placed[k].drawn[i];
                ++shown;
                asDrawn += colour::DeltaE2000(colour::ToLab(palette, drawn), colour::ToLab(palette, screen[at])) <= 5.0;
                if (drawn >= logo.faceFirst && drawn <= logo.faceLast) {
                    face.push_back(screen[at]);
                }
            }
            ASSERT_GT(shown, 1000);
            EXPECT_GE(asDrawn * 10, shown * 9) << asDrawn << " of " << shown;
            // The face is a good part of the letters, not a few bright spots.
            ASSERT_GE(face.size() * 5, static_cast<std::size_t>(shown)) << face.size() << " of " << shown;
            const std::vector<std::uint8_t> backdrop = Around(screen, placed[k].at, covered, 4);
            ASSERT_GT(backdrop.size(), 1000u);
            const double contrast =
                colour::Contrast(colour::ReadLuminance(palette, face), colour::ReadLuminance(palette, backdrop));
            EXPECT_GE(contrast, 3.0);
        }
    }
}

}  // namespace
