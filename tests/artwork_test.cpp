// Checks of the committed artwork files: picture headers and sizes, the
// shared palette, the pixel ranges the demo relies on, the end screen and the
// two fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#ifdef ZINDELOR_HAVE_ARTGEN
#include "artgen.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path AssetsDir() {
#ifdef ZINDELOR_ASSETS_DIR
    return ZINDELOR_ASSETS_DIR;
#else
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "assets";
#endif
}

Bytes ReadAsset(const std::string& name) {
    std::ifstream in(AssetsDir() / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Read16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

constexpr std::size_t kPaletteAt = 10;
constexpr std::size_t kPixelsAt = 778;

struct PictureCase {
    const char* name;
    int width;
    int height;
    int maxIndex;      // highest pixel value allowed
    bool basePalette;  // stores the demo's shared palette
};

constexpr std::array<PictureCase, 6> kPictures{{
    {"hship.rix", 110, 44, 255, true},
    {"dship.rix", 88, 81, 255, true},
    {"ball.rix", 23, 22, 18, false},
    {"grouplogo.rix", 137, 65, 255, true},
    {"presents.rix", 140, 32, 255, true},
    {"titlelogo.rix", 169, 71, 15, false},
}};

std::array<int, 3> Entry(const Bytes& rix, int index) {
    const std::size_t at = kPaletteAt + static_cast<std::size_t>(index) * 3;
    return {rix[at], rix[at + 1], rix[at + 2]};
}

TEST(ArtworkPictures, HeaderSizeAndPixelRange) {
    for (const PictureCase& pc : kPictures) {
        SCOPED_TRACE(pc.name);
        const Bytes rix = ReadAsset(pc.name);
        ASSERT_EQ(rix.size(), kPixelsAt + static_cast<std::size_t>(pc.width * pc.height));
        EXPECT_EQ(std::string(rix.begin(), rix.begin() + 4), "RIX3");
        EXPECT_EQ(Read16(rix, 4), pc.width);
        EXPECT_EQ(Read16(rix, 6), pc.height);
        EXPECT_EQ(rix[8], 0xAF);
        EXPECT_EQ(rix[9], 0x00);
        for (std::size_t i = kPaletteAt; i < kPixelsAt; ++i) {
            ASSERT_LE(rix[i], 63) << "palette byte " << i;
        }
        const int highest = *std::max_element(rix.begin() + kPixelsAt, rix.end());
        EXPECT_LE(highest, pc.maxIndex);
    }
}

// The figure must stand on the transparent colour 0: the corners are clear,
// and both the background and the figure take a fair share of the picture.
TEST(ArtworkPictures, FigureOnTransparentBackground) {
    for (const PictureCase& pc : kPictures) {
        SCOPED_TRACE(pc.name);
        const Bytes rix = ReadAsset(pc.name);
        ASSERT_EQ(rix.size(), kPixelsAt + static_cast<std::size_t>(pc.width * pc.height));
        const auto pixel = [&](int x, int y) { return rix[kPixelsAt + static_cast<std::size_t>(y * pc.width + x)]; };
        EXPECT_EQ(pixel(0, 0), 0);
        EXPECT_EQ(pixel(pc.width - 1, 0), 0);
        EXPECT_EQ(pixel(0, pc.height - 1), 0);
        EXPECT_EQ(pixel(pc.width - 1, pc.height - 1), 0);
        const auto figure = std::count_if(rix.begin() + kPixelsAt, rix.end(), [](std::uint8_t p) { return p != 0; });
        const double share = static_cast<double>(figure) / (pc.width * pc.height);
        EXPECT_GT(share, 0.15);
        EXPECT_LT(share, 0.9);
    }
}

// The logos have no plate behind them: within the figure's bounding box a
// fair share is transparent, and every row through the middle of the letters
// crosses at least one separate stroke per letter, so the backdrop shows
// between the letters (and in their counters).
TEST(ArtworkPictures, LogosShowTheBackdropBetweenTheirLetters) {
    struct LogoCase {
        const char* name;
        int width;
        int letters;
        int firstRow, lastRow;  // the middle rows of the letters
    };
    constexpr LogoCase kLogos[] = {{"grouplogo.rix", 137, 6, 8, 20}, {"titlelogo.rix", 169, 8, 12, 45}};
    for (const LogoCase& lc : kLogos) {
        SCOPED_TRACE(lc.name);
        const Bytes rix = ReadAsset(lc.name);
        ASSERT_GT(rix.size(), kPixelsAt);
        const int height = static_cast<int>((rix.size() - kPixelsAt) / static_cast<std::size_t>(lc.width));
        const auto pixel = [&](int x, int y) { return rix[kPixelsAt + static_cast<std::size_t>(y * lc.width + x)]; };
        int x0 = lc.width, x1 = -1, y0 = height, y1 = -1;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < lc.width; ++x) {
                if (pixel(x, y) != 0) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            }
        }
        ASSERT_GE(x1, x0);
        int clear = 0;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                clear += pixel(x, y) == 0;
            }
        }
        EXPECT_GT(static_cast<double>(clear) / ((x1 - x0 + 1) * (y1 - y0 + 1)), 0.2);
        for (int y = lc.firstRow; y <= lc.lastRow; ++y) {
            int strokes = 0;
            for (int x = 0; x < lc.width; ++x) {
                strokes += pixel(x, y) != 0 && (x == 0 || pixel(x - 1, y) == 0);
            }
            EXPECT_GE(strokes, lc.letters) << "row " << y;
        }
    }
}

struct RunCase {
    int first;
    int last;
    std::array<int, 3> from;
    std::array<int, 3> to;
};

constexpr std::array<RunCase, 15> kRuns{{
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

TEST(ArtworkPalette, RunsEndWhereTheyShouldAndStepEvenly) {
    const Bytes rix = ReadAsset("hship.rix");
    ASSERT_GE(rix.size(), kPixelsAt);
    for (const RunCase& run : kRuns) {
        SCOPED_TRACE(run.first);
        EXPECT_EQ(Entry(rix, run.first), run.from);
        EXPECT_EQ(Entry(rix, run.last), run.to);
        for (int c = 0; c < 3; ++c) {
            std::set<int> steps;
            for (int i = run.first; i < run.last; ++i) {
                steps.insert(Entry(rix, i + 1)[static_cast<std::size_t>(c)] -
                             Entry(rix, i)[static_cast<std::size_t>(c)]);
            }
            // Nearly even: every step the same size or one apart, one direction.
            if (!steps.empty()) {
                EXPECT_LE(*steps.rbegin() - *steps.begin(), 1) << "component " << c;
                EXPECT_TRUE(*steps.begin() >= 0 || *steps.rbegin() <= 0) << "component " << c;
            }
        }
    }
    EXPECT_EQ(Entry(rix, 15), (std::array<int, 3>{0, 30, 0}));
    EXPECT_EQ(Entry(rix, 50), (std::array<int, 3>{0, 51, 63}));
    EXPECT_EQ(Entry(rix, 151), (std::array<int, 3>{31, 0, 63}));
    EXPECT_EQ(Entry(rix, 254), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(Entry(rix, 255), (std::array<int, 3>{63, 63, 63}));
}

TEST(ArtworkPalette, ShipsAndLogosShareOnePalette) {
    const Bytes first = ReadAsset("hship.rix");
    ASSERT_GE(first.size(), kPixelsAt);
    for (const PictureCase& pc : kPictures) {
        if (!pc.basePalette) {
            continue;
        }
        SCOPED_TRACE(pc.name);
        const Bytes rix = ReadAsset(pc.name);
        ASSERT_GE(rix.size(), kPixelsAt);
        EXPECT_TRUE(std::equal(first.begin() + kPaletteAt, first.begin() + kPixelsAt, rix.begin() + kPaletteAt));
    }
}

constexpr int kRows = 15;
constexpr int kColumns = 80;

struct ScreenCell {
    std::uint8_t ch;
    std::uint8_t attr;
};

ScreenCell CellAt(const Bytes& screen, int row, int col) {
    const auto at = static_cast<std::size_t>((row * kColumns + col) * 2);
    return {screen[at], screen[at + 1]};
}

// The row's printable text without spaces, e.g. "Z I N" reads "ZIN".
std::string Squeezed(const Bytes& screen, int row) {
    std::string s;
    for (int col = 0; col < kColumns; ++col) {
        const std::uint8_t ch = CellAt(screen, row, col).ch;
        if (ch > ' ' && ch < 127) {
            s += static_cast<char>(ch);
        }
    }
    return s;
}

TEST(ArtworkEndScreen, SizeColoursAndFrame) {
    const Bytes screen = ReadAsset("endscreen.bin");
    ASSERT_EQ(screen.size(), 2400u);
    std::set<int> attrs;
    std::set<int> chars;
    for (std::size_t i = 0; i < screen.size(); i += 2) {
        chars.insert(screen[i]);
        attrs.insert(screen[i + 1]);
        ASSERT_EQ(screen[i + 1] & 0xF0, 0) << "cell " << i / 2;
    }
    EXPECT_EQ(attrs, (std::set<int>{1, 2, 4, 5, 6, 7, 9, 11, 12, 13, 14}));
    for (int ch : {0x00, 0x01, 0x02, 0x03, 0xBA, 0xCD, 0xC4, 0xB9, 0xCA}) {
        EXPECT_TRUE(chars.count(ch)) << "character " << ch;
    }
    EXPECT_EQ(CellAt(screen, 0, 0).ch, 0xC9);
    EXPECT_EQ(CellAt(screen, 0, kColumns - 1).ch, 0xBB);
    EXPECT_EQ(CellAt(screen, kRows - 1, 0).ch, 0xC8);
    EXPECT_EQ(CellAt(screen, kRows - 1, kColumns - 1).ch, 0xBC);
}

TEST(ArtworkEndScreen, TitleAndCredits) {
    const Bytes screen = ReadAsset("endscreen.bin");
    ASSERT_EQ(screen.size(), 2400u);
    const std::string title = Squeezed(screen, 1);
    EXPECT_NE(title.find("ZINDELOR"), std::string::npos) << title;
    EXPECT_NE(title.find("QUIMBO"), std::string::npos) << title;
    EXPECT_NE(title.find("1996"), std::string::npos) << title;
    const char* roles[] = {"musicplayer", "ideasanddesign", "code", "graphics", "music", "textart"};
    for (int row = 5; row <= 10; ++row) {
        const std::string line = Squeezed(screen, row);
        EXPECT_EQ(line.rfind(roles[row - 5], 0), 0u) << line;
        const std::size_t name = line.find(":Quimbo");
        ASSERT_NE(name, std::string::npos) << line;
        // What the role made follows the name.
        EXPECT_GT(line.size(), name + std::string(":Quimbo-").size() + 8) << line;
        // The dot leaders read on black: grey or one of the bright colours,
        // never the dark blue that nearly vanishes.
        int leaders = 0;
        for (int col = 0; col < kColumns && CellAt(screen, row, col).ch != ':'; ++col) {
            const ScreenCell cell = CellAt(screen, row, col);
            if (cell.ch == '.') {
                ++leaders;
                EXPECT_TRUE(cell.attr == 7 || (cell.attr & 8) != 0) << "row " << row << " col " << col;
            }
        }
        EXPECT_GE(leaders, 1) << line;
    }
    for (int row = 12; row <= 14; ++row) {
        EXPECT_FALSE(Squeezed(screen, row).empty()) << "greetings row " << row;
    }
}

bool GlyphBlank(const Bytes& font, int rows, int code) {
    const auto first = font.begin() + code * rows;
    return std::all_of(first, first + rows, [](std::uint8_t b) { return b == 0; });
}

TEST(ArtworkFonts, SizesAndDistinctPrintableGlyphs) {
    for (const auto& [name, rows] : {std::pair{"font8x8.bin", 8}, std::pair{"font8x16.bin", 16}}) {
        SCOPED_TRACE(name);
        const Bytes font = ReadAsset(name);
        ASSERT_EQ(font.size(), static_cast<std::size_t>(256 * rows));
        EXPECT_TRUE(GlyphBlank(font, rows, 0));
        EXPECT_TRUE(GlyphBlank(font, rows, ' '));
        std::set<Bytes> seen;
        for (int code = 33; code <= 126; ++code) {
            EXPECT_FALSE(GlyphBlank(font, rows, code)) << "code " << code;
            const Bytes glyph(font.begin() + code * rows, font.begin() + (code + 1) * rows);
            EXPECT_TRUE(seen.insert(glyph).second) << "code " << code << " repeats an earlier glyph";
        }
        for (int code : {1, 2, 3, 0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF}) {
            EXPECT_FALSE(GlyphBlank(font, rows, code)) << "code " << code;
        }
    }
}

// Box-drawing glyphs must meet their neighbours: each arm leaves the cell
// edge with as many pixels as it has lines (1 single, 2 double, 0 none).
TEST(ArtworkFonts, BoxGlyphArmsReachTheCellEdges) {
    struct Arms {
        int code, up, down, left, right;
    };
    constexpr Arms kArms[] = {
        {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0}, {0xB7, 0, 2, 1, 0},
        {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0}, {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0},
        {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1},
        {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
        {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2}, {0xCB, 0, 2, 2, 2},
        {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1},
        {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1}, {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2},
        {0xD6, 0, 2, 0, 1}, {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
    };
    const auto bits = [](std::uint8_t b) { return static_cast<int>(std::bitset<8>(b).count()); };
    for (const auto& [name, rows] : {std::pair{"font8x8.bin", 8}, std::pair{"font8x16.bin", 16}}) {
        const Bytes font = ReadAsset(name);
        ASSERT_EQ(font.size(), static_cast<std::size_t>(256 * rows));
        for (const Arms& a : kArms) {
            SCOPED_TRACE(std::string(name) + " code " + std::to_string(a.code));
            const auto glyph = font.begin() + a.code * rows;
            int leftEdge = 0;
            int rightEdge = 0;
            for (int r = 0; r < rows; ++r) {
                leftEdge += (glyph[r] >> 7) & 1;
                rightEdge += glyph[r] & 1;
            }
            EXPECT_EQ(bits(glyph[0]), a.up);
            EXPECT_EQ(bits(glyph[rows - 1]), a.down);
            EXPECT_EQ(leftEdge, a.left);
            EXPECT_EQ(rightEdge, a.right);
        }
    }
}

#ifdef ZINDELOR_HAVE_ARTGEN
// The committed files are exactly what the generator writes, every time.
TEST(ArtworkGenerator, CommittedFilesMatchAFreshRun) {
    const std::vector<artgen::Asset> first = artgen::GenerateAssets();
    const std::vector<artgen::Asset> second = artgen::GenerateAssets();
    ASSERT_EQ(first.size(), 9u);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(first[i].name);
        EXPECT_EQ(first[i].bytes, second[i].bytes);
        EXPECT_EQ(ReadAsset(first[i].name), first[i].bytes);
    }
}
#endif

}  // namespace
