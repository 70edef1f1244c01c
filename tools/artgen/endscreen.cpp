// The closing credits screen for the 80-column text mode: a double-line
// frame, the title, the credits and the greetings.
#include <initializer_list>
#include <string_view>
#include <utility>

#include "artgen.h"

namespace artgen {

namespace {

// Text attributes: foreground colour on black.
enum Colour : std::uint8_t {
    kBlue = 1,
    kGreen = 2,
    kRed = 4,
    kMagenta = 5,
    kBrown = 6,
    kGrey = 7,
    kLightBlue = 9,
    kLightCyan = 11,
    kLightRed = 12,
    kLightMagenta = 13,
    kYellow = 14,
};

// Code page 437 characters used on the screen.
enum Glyph : std::uint8_t {
    kSmiley = 0x01,
    kDarkSmiley = 0x02,
    kHeart = 0x03,
    kDoubleRightT = 0xB9,  // ╣
    kDoubleVertical = 0xBA,
    kDoubleTopRight = 0xBB,
    kDoubleBottomRight = 0xBC,
    kDoubleBottomLeft = 0xC8,
    kDoubleTopLeft = 0xC9,
    kDoubleUpT = 0xCA,    // ╩
    kDoubleDownT = 0xCB,  // ╦
    kDoubleLeftT = 0xCC,  // ╠
    kDoubleHorizontal = 0xCD,
    kSingleHorizontal = 0xC4,
};

constexpr int kYearColumn = 62;  // the divider between title and year boxes

class Screen {
public:
    Screen() : cells_(static_cast<std::size_t>(kEndRows * kEndColumns * 2), 0) {
        for (std::size_t i = 1; i < cells_.size(); i += 2) {
            cells_[i] = kGrey;
        }
    }

    void Put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
        const auto at = static_cast<std::size_t>((row * kEndColumns + col) * 2);
        cells_[at] = ch;
        cells_[at + 1] = attr;
    }

    // Writes text from `col`, returning the column after it.
    int Text(int row, int col, std::string_view text, std::uint8_t attr) {
        for (char c : text) {
            Put(row, col++, static_cast<std::uint8_t>(c), attr);
        }
        return col;
    }

    void Line(int row, int from, int to, std::uint8_t ch, std::uint8_t attr) {
        for (int col = from; col <= to; ++col) {
            Put(row, col, ch, attr);
        }
    }

    std::vector<std::uint8_t> Take() { return std::move(cells_); }

private:
    std::vector<std::uint8_t> cells_;
};

void Frame(Screen& s) {
    constexpr int kRight = kEndColumns - 1;
    constexpr int kLast = kEndRows - 1;
    s.Line(0, 1, kRight - 1, kDoubleHorizontal, kLightBlue);
    s.Line(3, 1, kRight - 1, kDoubleHorizontal, kLightBlue);
    s.Line(kLast, 1, kRight - 1, kDoubleHorizontal, kLightBlue);
    for (int row = 1; row < kLast; ++row) {
        s.Put(row, 0, kDoubleVertical, kLightBlue);
        s.Put(row, kRight, kDoubleVertical, kLightBlue);
    }
    s.Put(0, 0, kDoubleTopLeft, kLightBlue);
    s.Put(0, kRight, kDoubleTopRight, kLightBlue);
    s.Put(3, 0, kDoubleLeftT, kLightBlue);
    s.Put(3, kRight, kDoubleRightT, kLightBlue);
    s.Put(kLast, 0, kDoubleBottomLeft, kLightBlue);
    s.Put(kLast, kRight, kDoubleBottomRight, kLightBlue);
    s.Put(0, kYearColumn, kDoubleDownT, kLightBlue);
    s.Put(1, kYearColumn, kDoubleVertical, kLightBlue);
    s.Put(2, kYearColumn, kDoubleVertical, kLightBlue);
    s.Put(3, kYearColumn, kDoubleUpT, kLightBlue);
}

void Title(Screen& s) {
    int col = s.Text(1, 4, "Z I N D E L O R", kYellow);
    col = s.Text(1, col + 3, "a demo by", kGrey);
    s.Text(1, col + 1, "Q U I M B O", kLightCyan);
    s.Text(2, 4, "thanks for watching, the ships have landed safely", kGrey);
    s.Put(2, 55, kSmiley, kYellow);

    s.Put(1, 66, kHeart, kRed);
    s.Text(1, 68, "1996", kBrown);
    s.Put(1, 73, kHeart, kLightRed);
    s.Text(2, 66, "PC/VGA", kGreen);
}

// Section heading inside a single line: "──── title ────".
void Heading(Screen& s, int row, std::string_view title) {
    s.Line(row, 3, kEndColumns - 4, kSingleHorizontal, kBlue);
    const int col = (kEndColumns - static_cast<int>(title.size())) / 2;
    s.Put(row, col - 1, 0, kGrey);
    s.Text(row, col, title, kLightMagenta);
    s.Put(row, col + static_cast<int>(title.size()), 0, kGrey);
}

// Each credit line: the role, dot leaders to the colon, the name, and what
// that role made for the demo.
void Credits(Screen& s) {
    struct Credit {
        std::string_view role;
        std::string_view made;
    };
    constexpr Credit kCredits[] = {
        {"music player", "module replayer for GUS and SB"}, {"ideas and design", "the parts and their timing"},
        {"code", "Julia set, painter, orbits, ships"},      {"graphics", "logos, ships, ball and fonts"},
        {"music", "the tune and all its samples"},          {"text art", "this very screen"},
    };
    constexpr int kRoleColumn = 10;
    constexpr int kColonColumn = 29;
    constexpr int kMadeColumn = 40;
    Heading(s, 4, "credits");
    int row = 5;
    for (const Credit& credit : kCredits) {
        const int end = s.Text(row, kRoleColumn, credit.role, kGreen);
        s.Line(row, end + 1, kColonColumn - 2, '.', kLightBlue);
        s.Text(row, kColonColumn, ":", kGrey);
        s.Text(row, kColonColumn + 2, "Quimbo", kLightCyan);
        s.Put(row, kMadeColumn - 2, '-', kBrown);
        s.Text(row, kMadeColumn, credit.made, kGrey);
        ++row;
    }
    s.Put(10, kMadeColumn + static_cast<int>(kCredits[5].made.size()) + 2, kDarkSmiley, kYellow);
}

struct Segment {
    std::string_view text;
    std::uint8_t attr;
};

// Writes the segments one after another, centred on the row.
void Centred(Screen& s, int row, std::initializer_list<Segment> segments) {
    int width = 0;
    for (const Segment& seg : segments) {
        width += static_cast<int>(seg.text.size());
    }
    int col = (kEndColumns - width) / 2;
    for (const Segment& seg : segments) {
        col = s.Text(row, col, seg.text, seg.attr);
    }
}

void Greetings(Screen& s) {
    Heading(s, 11, "greetings");
    Centred(s, 12,
            {{"greetings to ", kGrey},
             {"all sceners at the parties", kMagenta},
             {" and to every tracker musician,", kGrey}});
    Centred(s, 13,
            {{"to ", kGrey},
             {"everyone who still codes on DOS", kMagenta},
             {" and to all who swap disks by mail ", kGrey},
             {"\x01", kYellow}});
    // The last line sits in the bottom border.
    using namespace std::string_view_literals;
    Centred(s, 14, {{"\x03\0"sv, kLightRed}, {" keep the scene alive ", kMagenta}, {"\0\x03"sv, kLightRed}});
}

}  // namespace

std::vector<std::uint8_t> EndScreen() {
    Screen s;
    Frame(s);
    Title(s);
    Credits(s);
    Greetings(s);
    return s.Take();
}

}  // namespace artgen
