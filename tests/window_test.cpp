// The window's geometry, scaling and keys, on plain functions: no display.
#include "host/sdl/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using host::Sample;

// ---------------------------------------------------------------- geometry

TEST(WindowGeometry, LargestCentredFourByThree) {
    // The sizes are rounded down one after the other. For 900 x 400 the width is 400 * 4 / 3 =
    // 533, the height 533 * 3 / 4 = 399, and the left bar (900 - 533) / 2 = 183.
    struct Case {
        int outWidth, outHeight;
        host::Placement expected;
    };
    const Case cases[] = {
        {960, 720, {0, 0, 960, 720}},        // the default window: no bars
        {1280, 1024, {0, 32, 1280, 960}},    // a 5:4 screen: bars above and below
        {1920, 1080, {240, 0, 1440, 1080}},  // a 16:9 screen: bars left and right
        {900, 400, {183, 0, 533, 399}},      // a window resized by hand
        {320, 240, {0, 0, 320, 240}},
        {1, 1, {0, 0, 1, 0}},  // too small for a picture
        {0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outWidth << "x" << c.outHeight);
        const host::Placement p = host::FourByThree(c.outWidth, c.outHeight);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.height, c.expected.height);
    }
}

// A sample names a source pixel and the weight of the one after it, where 128 is a half. In 2 ->
// 3, output pixel i has its centre at (i + 0.5) * 4 / 3 - 0.5 among the four sharp pixels 0, 0, 1,
// 1. At 0.17 both neighbours are copies of pixel 0, so nothing blends; at 1.5 they are pixels 0
// and 1, half each.
TEST(WindowGeometry, HandWorkedMaps) {
    struct Case {
        int source, output;
        std::vector<Sample> expected;
    };
    const Case cases[] = {
        // 3 x 2 = 4 sharp pixels, sampled at 0.17, 1.5, 2.83.
        {2, 3, {{0, 0}, {0, 128}, {1, 0}}},
        // 3 x 2 = 6 sharp pixels, sampled at 0.25, 1.75, 3.25, 4.75.
        {3, 4, {{0, 0}, {0, 192}, {1, 64}, {2, 0}}},
        {1, 3, {{0, 0}, {0, 0}, {0, 0}}},
        {2, 2, {{0, 0}, {1, 0}}},
        // Down: linear between neighbours, sampled at 0.5, 2.5.
        {4, 2, {{0, 128}, {2, 128}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " -> " << c.output);
        const std::vector<Sample> map = host::SharpScale(c.source, c.output);
        // Fatal, because the loop below indexes the expected list by the map's length.
        ASSERT_EQ(map.size(), c.expected.size());
        for (std::size_t i = 0; i < map.size(); ++i) {
            EXPECT_EQ(map[i].first, c.expected[i].first) << i;
            EXPECT_EQ(map[i].weight, c.expected[i].weight) << i;
        }
    }
}

TEST(WindowGeometry, WholeMultiplesAreNearestPixelOnly) {
    for (const auto& [source, output] : {std::pair{320, 960}, {200, 800}, {320, 1280}, {400, 400}, {640, 1920}}) {
        SCOPED_TRACE(testing::Message() << source << " -> " << output);
        const std::vector<Sample> map = host::SharpScale(source, output);
        ASSERT_EQ(map.size(), static_cast<std::size_t>(output));
        for (int i = 0; i < output; ++i) {
            const Sample s = map[static_cast<std::size_t>(i)];
            // For 320 -> 960 each source pixel covers three outputs: 0 to 2 show pixel 0, 3 to 5
            // show pixel 1.
            ASSERT_EQ(s.first, i / (output / source)) << i;
            ASSERT_EQ(s.weight, 0) << i;
        }
    }
}

// Upwards, every source pixel comes out as a run of whole copies, runs
// differing by at most one, and a blend appears only at the edge between two
// pixels, at most once at each edge, with the samples before it wholly on
// one side and those after it wholly on the other.
TEST(WindowGeometry, UpscalingBlendsOnlyAtPixelEdges) {
    for (const auto& [source, output] :
         {std::pair{200, 720}, {200, 960}, {200, 1080}, {320, 1440}, {400, 720}, {640, 1440}, {200, 201}, {320, 533}}) {
        SCOPED_TRACE(testing::Message() << source << " -> " << output);
        const std::vector<Sample> map = host::SharpScale(source, output);
        ASSERT_EQ(map.size(), static_cast<std::size_t>(output));
        // Outputs that show source pixel p alone are counted in copies[p]; those that mix p with p
        // + 1 are counted in blends[p], so a blend is filed under the edge to its right.
        std::vector<int> copies(static_cast<std::size_t>(source), 0);
        std::vector<int> blends(static_cast<std::size_t>(source), 0);
        for (int i = 0; i < output; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const Sample s = map[at];
            ASSERT_GE(s.first, 0);
            ASSERT_LT(s.first, source);
            ASSERT_GE(s.weight, 0);
            // The full weight is not allowed: it would be the next pixel alone, which is written
            // as that pixel with weight 0.
            ASSERT_LT(s.weight, host::kBlendOne);
            if (s.weight == 0) {
                ++copies[static_cast<std::size_t>(s.first)];
                continue;
            }
            // A blend reads the pixel after first as well, so the last source pixel can never
            // start one.
            ASSERT_LT(s.first + 1, source);
            ++blends[static_cast<std::size_t>(s.first)];
            // The first and the last output must be whole pixels. These two checks also guard the
            // reads of both neighbours in the map below.
            ASSERT_GT(i, 0);
            ASSERT_LT(i + 1, output);
            const Sample before = map[at - 1];
            // The last source pixel the sample before touches, which is first + 1 if it blends
            // itself, may not lie beyond the left side of this edge.
            EXPECT_LE(before.first + (before.weight != 0 ? 1 : 0), s.first) << i;
            // The sample after must have left the left pixel behind altogether.
            EXPECT_GE(map[at + 1].first, s.first + 1) << i;
        }
        // For 200 -> 720 this is 3, so a run has 2 to 4 copies. For 200 -> 201 it is 1 and the
        // lower bound becomes 0: a pixel may then show in blends alone.
        const int whole = output / source;
        for (std::size_t p = 0; p < blends.size(); ++p) {
            EXPECT_LE(blends[p], 1) << p;
            EXPECT_GE(copies[p], whole - 1) << p;
            EXPECT_LE(copies[p], whole + 1) << p;
        }
    }
}

TEST(WindowGeometry, DownscalingStaysInsideTheSource) {
    for (const auto& [source, output] : {std::pair{640, 320}, {400, 240}, {400, 299}, {640, 1}, {7, 3}}) {
        SCOPED_TRACE(testing::Message() << source << " -> " << output);
        const std::vector<Sample> map = host::SharpScale(source, output);
        ASSERT_EQ(map.size(), static_cast<std::size_t>(output));
        int previous = 0;
        for (const Sample& s : map) {
            // The map may skip source pixels or stay on one, but it never steps back.
            EXPECT_GE(s.first, previous);
            // With a weight the pixel after first is read too, so that one has to be inside the
            // source; without a weight, first alone counts.
            EXPECT_LT(s.first + (s.weight != 0 ? 1 : 0), source);
            EXPECT_LT(s.weight, host::kBlendOne);
            previous = s.first;
        }
    }
    // A size of zero on either side gives an empty map, not a division by zero.
    EXPECT_TRUE(host::SharpScale(0, 10).empty());
    EXPECT_TRUE(host::SharpScale(10, 0).empty());
}

// ---------------------------------------------------------------- scaling

struct Rgb {
    std::uint8_t r, g, b;
};

// The blend the scaler must match to the last bit: the sum is taken in int and the division rounds
// down. A weight of 0 gives a unchanged, and Mix(0, 200, 128) is 100.
std::uint8_t Mix(std::uint8_t a, std::uint8_t b, int weight) {
    return static_cast<std::uint8_t>((a * (host::kBlendOne - weight) + b * weight) / host::kBlendOne);
}

Rgb Mix(Rgb a, Rgb b, int weight) { return {Mix(a.r, b.r, weight), Mix(a.g, b.g, weight), Mix(a.b, b.b, weight)}; }

// The channels are widened before the shift, since a byte shifted by 24 as a signed int could
// overflow. In the layout {16, 8, 0, 0xFF000000}, pure red becomes 0xFFFF0000.
std::uint32_t Pack(Rgb c, const host::PixelLayout& layout) {
    return static_cast<std::uint32_t>(c.r) << layout.redShift | static_cast<std::uint32_t>(c.g) << layout.greenShift |
           static_cast<std::uint32_t>(c.b) << layout.blueShift | layout.fixedBits;
}

// A 2 x 3 picture to 4 x 4: columns doubled, rows 3 -> 4 as worked out
// above ({0}, {0,1 at 192}, {1,2 at 64}, {2}); the pitch leaves a margin
// that must stay untouched.
TEST(WindowScaling, CopiesWholePixelsAndBlendsAtRowEdges) {
    const Rgb source[3][2] = {
        {{255, 0, 0}, {0, 255, 0}},
        {{0, 0, 255}, {255, 255, 255}},
        {{10, 20, 30}, {200, 100, 50}},
    };
    // Two wide and three high, three bytes a pixel, row after row with no padding.
    host::RgbImage image{2, 3, {}};
    for (const auto& row : source) {
        for (const Rgb& c : row) {
            image.rgb.insert(image.rgb.end(), {c.r, c.g, c.b});
        }
    }
    const Rgb expected[4][2] = {
        {source[0][0], source[0][1]},
        {Mix(source[0][0], source[1][0], 192), Mix(source[0][1], source[1][1], 192)},
        {Mix(source[1][0], source[2][0], 64), Mix(source[1][1], source[2][1], 64)},
        {source[2][0], source[2][1]},
    };
    // Counted in pixels, not bytes: each row of 4 is followed by 2 that belong to the margin.
    constexpr std::size_t kPitch = 6;
    constexpr std::uint32_t kMargin = 0x12345678;
    // Different channel orders, with the fixed bits at the top, absent and at the bottom.
    const host::PixelLayout layouts[] = {{16, 8, 0, 0xFF000000u}, {0, 8, 16, 0}, {24, 16, 8, 0xFFu}};
    for (const host::PixelLayout& layout : layouts) {
        SCOPED_TRACE(testing::Message() << "red at bit " << layout.redShift);
        host::Scaler scaler;
        // The maps have to be prepared for the same picture and output size that ScalePicture is
        // then given.
        scaler.prepare(image.width, image.height, 4, 4);
        std::vector<std::uint32_t> out(4 * kPitch, kMargin);
        host::ScalePicture(image, layout, scaler, out.data(), kPitch);
        for (std::size_t y = 0; y < 4; ++y) {
            for (std::size_t x = 0; x < kPitch; ++x) {
                // Each source column covers two output columns, hence x / 2. From column 4 on, the
                // margin's pattern must still be there.
                const std::uint32_t want = x < 4 ? Pack(expected[y][x / 2], layout) : kMargin;
                EXPECT_EQ(out[y * kPitch + x], want) << "at " << x << "," << y;
            }
        }
    }
}

// Blends across columns too, and a second picture of another size rebuilds
// the maps.
TEST(WindowScaling, BlendsAtColumnEdgesAndFollowsANewSize) {
    // One scaler serves both pictures, so maps left over from the first would spoil the second.
    host::Scaler scaler;
    const host::PixelLayout layout;
    host::RgbImage wide{2, 1, {0, 0, 0, 200, 100, 40}};
    // Two columns to three is the first map worked out by hand above: the left pixel, half of
    // each, the right pixel. Black and {200, 100, 40} therefore meet at {100, 50, 20}.
    scaler.prepare(2, 1, 3, 1);
    std::vector<std::uint32_t> out(3);
    host::ScalePicture(wide, layout, scaler, out.data(), out.size());
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0, Pack({100, 50, 20}, layout), Pack({200, 100, 40}, layout)}));

    host::RgbImage tall{1, 2, {9, 8, 7, 1, 2, 3}};
    // One column becomes two copies of its only pixel, and the two rows stay as they are.
    scaler.prepare(1, 2, 2, 2);
    out.assign(4, 0);
    host::ScalePicture(tall, layout, scaler, out.data(), 2);
    const std::uint32_t top = Pack({9, 8, 7}, layout);
    const std::uint32_t bottom = Pack({1, 2, 3}, layout);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{top, top, bottom, bottom}));
}

// ---------------------------------------------------------------- keys

SDL_Event Key(Uint32 type, SDL_Scancode code, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
    // The event is zeroed first and only the scan code is filled in, not the key symbol, so the
    // tests hold only while Collect goes by scan codes.
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = code;
    event.key.keysym.mod = mod;
    event.key.repeat = repeat;
    return event;
}

SDL_Event WindowEvent(Uint8 what) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    return event;
}

TEST(WindowKeys, WhatEachEventGives) {
    struct Case {
        const char* name;
        SDL_Event event;
        // Members that a case does not name keep their defaults, so each case lists just what its
        // event sets.
        host::WindowInput input;
        int toggles;
    };
    // The table holds these rules: a repeat is no new key press, though Esc still counts as down;
    // a modifier alone is no key press; and either Enter key with either Alt is a full-screen
    // toggle in place of a key press, on the first press only.
    const Case cases[] = {
        {"Esc", Key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE), {.escDown = true, .keyDown = true}, 0},
        {"Esc held", Key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, KMOD_NONE, 1), {.escDown = true}, 0},
        {"Esc up", Key(SDL_KEYUP, SDL_SCANCODE_ESCAPE), {.escUp = true}, 0},
        {"A", Key(SDL_KEYDOWN, SDL_SCANCODE_A), {.keyDown = true}, 0},
        {"A held", Key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, 1), {}, 0},
        {"A up", Key(SDL_KEYUP, SDL_SCANCODE_A), {}, 0},
        {"Enter", Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN), {.keyDown = true}, 0},
        {"Alt+A", Key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_LALT), {.keyDown = true}, 0},
        {"left Alt", Key(SDL_KEYDOWN, SDL_SCANCODE_LALT, KMOD_LALT), {}, 0},
        {"right Shift", Key(SDL_KEYDOWN, SDL_SCANCODE_RSHIFT), {}, 0},
        {"left Ctrl", Key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL), {}, 0},
        {"Alt+Enter", Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT), {}, 1},
        {"AltGr+keypad Enter", Key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, KMOD_RALT), {}, 1},
        {"Alt+Enter held", Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT, 1), {}, 0},
        {"Alt+Enter up", Key(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LALT), {}, 0},
        {"close button", WindowEvent(SDL_WINDOWEVENT_CLOSE), {.closed = true}, 0},
        {"exposed", WindowEvent(SDL_WINDOWEVENT_EXPOSED), {.exposed = true}, 0},
        {"resized", WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED), {.exposed = true}, 0},
        {"moved", WindowEvent(SDL_WINDOWEVENT_MOVED), {}, 0},
        {"quit", SDL_Event{.type = SDL_QUIT}, {.closed = true}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, because Collect adds to what it is given.
        host::WindowEvents events;
        host::Collect(c.event, events);
        EXPECT_EQ(events.input.escDown, c.input.escDown);
        EXPECT_EQ(events.input.escUp, c.input.escUp);
        EXPECT_EQ(events.input.keyDown, c.input.keyDown);
        EXPECT_EQ(events.input.closed, c.input.closed);
        EXPECT_EQ(events.input.exposed, c.input.exposed);
        EXPECT_EQ(events.fullScreenToggles, c.toggles);
    }
}

// Alt, then Enter with Alt held, then both up: the full-screen key as the
// user types it closes nothing.
TEST(WindowKeys, TypingAltEnterIsNoKeyPress) {
    // Shared by all four events, as it gathers what they give together.
    host::WindowEvents events;
    for (const SDL_Event& event :
         {Key(SDL_KEYDOWN, SDL_SCANCODE_LALT, KMOD_LALT), Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT),
          Key(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LALT), Key(SDL_KEYUP, SDL_SCANCODE_LALT)}) {
        host::Collect(event, events);
    }
    EXPECT_FALSE(events.input.keyDown);
    EXPECT_FALSE(events.input.escDown);
    // Exactly one: neither the release of Enter nor that of Alt toggles back.
    EXPECT_EQ(events.fullScreenToggles, 1);
}

}  // namespace
