#include "fontbuild.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace artgen {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "font art: %s\n", what.c_str());
    std::abort();
}

bool IsRow(std::string_view line) { return line.size() == 8 && line.find_first_not_of(".#") == std::string_view::npos; }

// Code and first row named by a glyph header line.
std::pair<int, int> ParseHeader(std::string_view line) {
    const std::size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    int code = 0;
    if (name.size() == 1) {
        code = static_cast<unsigned char>(name[0]);
    } else if (name.size() == 4 && name.starts_with("0x")) {
        code = std::stoi(std::string(name.substr(2)), nullptr, 16);
    } else {
        Fail("bad glyph header '" + std::string(line) + "'");
    }
    int start = 0;
    if (space != std::string_view::npos) {
        const std::string_view rest = line.substr(space + 1);
        if (!rest.starts_with("@")) {
            Fail("bad start row in '" + std::string(line) + "'");
        }
        start = std::stoi(std::string(rest.substr(1)));
    }
    return {code, start};
}

std::uint8_t RowBits(std::string_view row) {
    std::uint8_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (row[i] == '#') {
            bits = static_cast<std::uint8_t>(bits | (0x80 >> i));
        }
    }
    return bits;
}

// Kind of line in one arm of a box-drawing character.
enum Arm : std::uint8_t { kNone = 0, kSingle = 1, kDouble = 2 };

struct BoxArms {
    std::uint8_t code;
    Arm up, down, left, right;
};

constexpr std::array<BoxArms, 40> kBoxArms{{
    {0xB3, kSingle, kSingle, kNone, kNone},     {0xB4, kSingle, kSingle, kSingle, kNone},
    {0xB5, kSingle, kSingle, kDouble, kNone},   {0xB6, kDouble, kDouble, kSingle, kNone},
    {0xB7, kNone, kDouble, kSingle, kNone},     {0xB8, kNone, kSingle, kDouble, kNone},
    {0xB9, kDouble, kDouble, kDouble, kNone},   {0xBA, kDouble, kDouble, kNone, kNone},
    {0xBB, kNone, kDouble, kDouble, kNone},     {0xBC, kDouble, kNone, kDouble, kNone},
    {0xBD, kDouble, kNone, kSingle, kNone},     {0xBE, kSingle, kNone, kDouble, kNone},
    {0xBF, kNone, kSingle, kSingle, kNone},     {0xC0, kSingle, kNone, kNone, kSingle},
    {0xC1, kSingle, kNone, kSingle, kSingle},   {0xC2, kNone, kSingle, kSingle, kSingle},
    {0xC3, kSingle, kSingle, kNone, kSingle},   {0xC4, kNone, kNone, kSingle, kSingle},
    {0xC5, kSingle, kSingle, kSingle, kSingle}, {0xC6, kSingle, kSingle, kNone, kDouble},
    {0xC7, kDouble, kDouble, kNone, kSingle},   {0xC8, kDouble, kNone, kNone, kDouble},
    {0xC9, kNone, kDouble, kNone, kDouble},     {0xCA, kDouble, kNone, kDouble, kDouble},
    {0xCB, kNone, kDouble, kDouble, kDouble},   {0xCC, kDouble, kDouble, kNone, kDouble},
    {0xCD, kNone, kNone, kDouble, kDouble},     {0xCE, kDouble, kDouble, kDouble, kDouble},
    {0xCF, kSingle, kNone, kDouble, kDouble},   {0xD0, kDouble, kNone, kSingle, kSingle},
    {0xD1, kNone, kSingle, kDouble, kDouble},   {0xD2, kNone, kDouble, kSingle, kSingle},
    {0xD3, kDouble, kNone, kNone, kSingle},     {0xD4, kSingle, kNone, kNone, kDouble},
    {0xD5, kNone, kSingle, kNone, kDouble},     {0xD6, kNone, kDouble, kNone, kSingle},
    {0xD7, kDouble, kDouble, kSingle, kSingle}, {0xD8, kSingle, kSingle, kDouble, kDouble},
    {0xD9, kSingle, kNone, kSingle, kNone},     {0xDA, kNone, kSingle, kNone, kSingle},
}};

// Offsets of the parallel lines of an arm from the centre line.
std::vector<int> Lines(Arm a) {
    switch (a) {
        case kSingle:
            return {0};
        case kDouble:
            return {-1, 1};
        case kNone:
            break;
    }
    return {};
}

int Sign(int v) { return (v > 0) - (v < 0); }

// One glyph's pixels while it is drawn.
struct Cell {
    int rows;
    std::vector<std::uint8_t> bits;

    void Set(int x, int y) {
        if (x >= 0 && x < 8 && y >= 0 && y < rows) {
            bits[static_cast<std::size_t>(y)] =
                static_cast<std::uint8_t>(bits[static_cast<std::size_t>(y)] | (0x80 >> x));
        }
    }
};

// The arms of one direction seen from the crossing: `lo`/`hi` are the arms
// towards row or column 0 and away from it, `sideLo`/`sideHi` the arms across.
struct Axis {
    Arm lo, hi, sideLo, sideHi;
};

// Where a line of arm `arm` at offset `o` must end, as an offset from the
// centre, on the side given by `towards` (-1 for the lo arm, +1 for hi).
int ArmEnd(const Axis& ax, int o, int towards) {
    const bool across = ax.sideLo != kNone && ax.sideHi != kNone;
    const Arm side = ax.sideLo != kNone ? ax.sideLo : ax.sideHi;
    const std::vector<int> cross = Lines(side);
    if (cross.empty()) {
        return 0;
    }
    const int nearest =
        towards < 0 ? *std::min_element(cross.begin(), cross.end()) : *std::max_element(cross.begin(), cross.end());
    const int farthest =
        towards < 0 ? *std::max_element(cross.begin(), cross.end()) : *std::min_element(cross.begin(), cross.end());
    if (across) {
        return nearest;
    }
    const int sideDir = ax.sideLo != kNone ? -1 : 1;
    return o * sideDir > 0 ? nearest : farthest;
}

// Draws the lines along one axis; `plot(along, acrossOffset)` sets a pixel.
template <typename Plot>
void DrawAxis(const Axis& ax, int length, int centre, Plot plot) {
    if (ax.lo != kNone && ax.hi != kNone) {
        for (int o : Lines(ax.lo)) {
            const int s = Sign(o);
            const Arm side = s < 0 ? ax.sideLo : s > 0 ? ax.sideHi : kNone;
            const bool broken = ax.lo == kDouble && side == kDouble;
            for (int t = 0; t < length; ++t) {
                if (!(broken && t == centre)) {
                    plot(t, o);
                }
            }
        }
        return;
    }
    for (int o : Lines(ax.lo)) {
        for (int t = 0; t <= centre + ArmEnd(ax, o, -1); ++t) {
            plot(t, o);
        }
    }
    for (int o : Lines(ax.hi)) {
        for (int t = centre + ArmEnd(ax, o, 1); t < length; ++t) {
            plot(t, o);
        }
    }
}

constexpr int kCentreColumn = 3;

std::vector<std::uint8_t> BoxGlyph(const BoxArms& b, int rows, int centreRow) {
    Cell cell{rows, std::vector<std::uint8_t>(static_cast<std::size_t>(rows), 0)};
    DrawAxis({b.up, b.down, b.left, b.right}, rows, centreRow, [&](int y, int o) { cell.Set(kCentreColumn + o, y); });
    DrawAxis({b.left, b.right, b.up, b.down}, 8, kCentreColumn, [&](int x, int o) { cell.Set(x, centreRow + o); });
    return cell.bits;
}

void SetGlyph(Font& font, int rows, int code, const std::vector<std::uint8_t>& bits) {
    std::copy(bits.begin(), bits.end(), font.begin() + code * rows);
}

}  // namespace

Font ParseFontArt(std::string_view art, int rows) {
    Font font(static_cast<std::size_t>(256 * rows), 0);
    std::array<bool, 256> seen{};
    int code = -1;
    int row = 0;
    while (!art.empty()) {
        const std::size_t eol = art.find('\n');
        const std::string_view line = art.substr(0, eol);
        art = eol == std::string_view::npos ? std::string_view{} : art.substr(eol + 1);
        if (line.empty()) {
            continue;
        }
        if (IsRow(line)) {
            if (code < 0 || row >= rows) {
                Fail("row outside a glyph near code " + std::to_string(code));
            }
            font[static_cast<std::size_t>(code * rows + row++)] = RowBits(line);
            continue;
        }
        const auto [c, start] = ParseHeader(line);
        if (seen[static_cast<std::size_t>(c)]) {
            Fail("glyph " + std::to_string(c) + " drawn twice");
        }
        seen[static_cast<std::size_t>(c)] = true;
        code = c;
        row = start;
    }
    return font;
}

void AddBoxAndBlockGlyphs(Font& font, int rows, int centreRow) {
    for (const BoxArms& b : kBoxArms) {
        SetGlyph(font, rows, b.code, BoxGlyph(b, rows, centreRow));
    }
    const int half = rows / 2;
    std::vector<std::uint8_t> full(static_cast<std::size_t>(rows), 0xFF);
    std::vector<std::uint8_t> lower(static_cast<std::size_t>(rows), 0);
    std::vector<std::uint8_t> upper(static_cast<std::size_t>(rows), 0);
    std::fill(lower.begin() + half, lower.end(), 0xFF);
    std::fill(upper.begin(), upper.begin() + half, 0xFF);
    SetGlyph(font, rows, 0xDB, full);
    SetGlyph(font, rows, 0xDC, lower);
    SetGlyph(font, rows, 0xDD, std::vector<std::uint8_t>(static_cast<std::size_t>(rows), 0xF0));
    SetGlyph(font, rows, 0xDE, std::vector<std::uint8_t>(static_cast<std::size_t>(rows), 0x0F));
    SetGlyph(font, rows, 0xDF, upper);
    // Light, medium and dark shade: two-row dot patterns.
    constexpr std::array<std::array<std::uint8_t, 2>, 3> kShades{{{0x22, 0x88}, {0x55, 0xAA}, {0xDD, 0x77}}};
    for (std::size_t s = 0; s < kShades.size(); ++s) {
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            bits[static_cast<std::size_t>(r)] = kShades[s][static_cast<std::size_t>(r % 2)];
        }
        SetGlyph(font, rows, 0xB0 + static_cast<int>(s), bits);
    }
}

}  // namespace artgen
