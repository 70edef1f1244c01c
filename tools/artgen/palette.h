// The demo's shared palette and the two palettes stored with the ball and the
// title logo.
#pragma once

#include <array>
#include <cstdint>

namespace artgen {

using Palette = std::array<std::uint8_t, 768>;

struct Rgb {
    int r;
    int g;
    int b;
};

// One run of palette entries that steps evenly from `from` to `to`.
struct PaletteRun {
    int first;
    int last;
    Rgb from;
    Rgb to;
};

inline constexpr std::array<PaletteRun, 15> kBaseRuns{{
    {0, 31, {0, 0, 0}, {0, 63, 0}},
    {32, 47, {0, 63, 3}, {0, 63, 63}},
    {48, 63, {0, 59, 63}, {0, 0, 63}},
    {64, 79, {3, 0, 63}, {63, 0, 63}},
    {80, 95, {63, 0, 59}, {63, 0, 0}},
    {96, 105, {63, 5, 0}, {63, 59, 0}},
    {106, 116, {61, 63, 0}, {1, 63, 0}},
    {117, 127, {0, 63, 3}, {0, 63, 63}},
    {128, 143, {0, 59, 63}, {0, 0, 63}},
    {144, 159, {3, 0, 63}, {63, 0, 63}},
    {160, 175, {63, 0, 59}, {63, 0, 0}},
    {176, 191, {63, 3, 0}, {63, 63, 0}},
    {192, 223, {63, 63, 1}, {63, 63, 63}},
    {224, 254, {61, 61, 61}, {0, 0, 0}},
    {255, 255, {63, 63, 63}, {63, 63, 63}},
}};

// Linear interpolation rounded to the nearest step (halves away from zero).
constexpr int Step(int from, int to, int k, int n) {
    if (n == 0) {
        return from;
    }
    const int num = 2 * (from * (n - k) + to * k) + n;
    return num / (2 * n);
}

constexpr Palette MakePalette(const PaletteRun* runs, std::size_t count) {
    Palette pal{};
    for (std::size_t i = 0; i < count; ++i) {
        const PaletteRun& run = runs[i];
        const int n = run.last - run.first;
        for (int k = 0; k <= n; ++k) {
            const auto at = static_cast<std::size_t>((run.first + k) * 3);
            pal[at + 0] = static_cast<std::uint8_t>(Step(run.from.r, run.to.r, k, n));
            pal[at + 1] = static_cast<std::uint8_t>(Step(run.from.g, run.to.g, k, n));
            pal[at + 2] = static_cast<std::uint8_t>(Step(run.from.b, run.to.b, k, n));
        }
    }
    return pal;
}

constexpr Palette BasePalette() { return MakePalette(kBaseRuns.data(), kBaseRuns.size()); }

constexpr bool EntryIs(const Palette& pal, int index, Rgb c) {
    const auto at = static_cast<std::size_t>(index * 3);
    return pal[at] == c.r && pal[at + 1] == c.g && pal[at + 2] == c.b;
}

constexpr bool RunEndsExact(const Palette& pal) {
    for (const PaletteRun& run : kBaseRuns) {
        if (!EntryIs(pal, run.first, run.from) || !EntryIs(pal, run.last, run.to)) {
            return false;
        }
    }
    return true;
}

static_assert(EntryIs(BasePalette(), 15, {0, 30, 0}));
static_assert(EntryIs(BasePalette(), 50, {0, 51, 63}));
static_assert(EntryIs(BasePalette(), 151, {31, 0, 63}));
static_assert(EntryIs(BasePalette(), 254, {0, 0, 0}));
static_assert(EntryIs(BasePalette(), 255, {63, 63, 63}));
static_assert(RunEndsExact(BasePalette()));

// The ball's own palette: its green run, then a grey ramp.
inline constexpr std::array<PaletteRun, 2> kBallRuns{{
    {0, 18, {0, 0, 0}, {0, 37, 0}},
    {19, 255, {8, 8, 8}, {63, 63, 63}},
}};
// The title logo's own palette: a dark green run, then a grey-green ramp.
inline constexpr std::array<PaletteRun, 2> kTitleRuns{{
    {0, 15, {0, 0, 0}, {0, 30, 0}},
    {16, 255, {4, 12, 4}, {48, 63, 48}},
}};

constexpr Palette BallPalette() { return MakePalette(kBallRuns.data(), kBallRuns.size()); }
constexpr Palette TitlePalette() { return MakePalette(kTitleRuns.data(), kTitleRuns.size()); }

}  // namespace artgen
