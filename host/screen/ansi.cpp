/*
 * Turns the adapter's character and attribute cells into UTF-8 text with ANSI colour sequences.
 * AnsiTextScreen picks the rows above the cursor and hands each to AppendRow, which trims it,
 * emits a colour sequence where the attribute changes and translates each character through the
 * code page tables to UTF-8. Each row that has text resets the colours at its end, so rows do not
 * depend on one another.
 */
#include "host/screen/ansi.h"

#include <algorithm>
#include <array>

namespace host {
namespace {

using machine::Vga;

// clang-format off
// Codes 0x00..0x1F: the symbols the hardware font draws for control codes.
constexpr std::array<char16_t, 32> kLow = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',  // 00
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',  // 08
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',  // 10
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',  // 18
};

// Kept apart because the tables cover only the codes below 0x20 and from 0x80 up; the printable
// ones between are the same in Unicode.
constexpr char16_t kDelete = u'\u2302';  // code 0x7F

// Codes 0x80..0xFF.
constexpr std::array<char16_t, 128> kHigh = {
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',  // 80
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',  // 88
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',  // 90
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',  // 98
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',  // A0
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',  // A8
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',  // B0
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',  // B8
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',  // C0
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',  // C8
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',  // D0
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',  // D8
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',  // E0
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',  // E8
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',  // F0
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',  // F8
};
// clang-format on

// Text colours 0..7 in the adapter's order (blue, green, red bits) as ANSI
// colour numbers (red, green, blue bits).
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kColumns = Vga::kTextColumns;

// A cell that shows nothing: an empty character on a black background. The foreground does not
// matter, while a space on a coloured background is visible and must not be trimmed.
bool Blank(std::uint8_t ch, std::uint8_t attr) { return (ch == 0 || ch == ' ' || ch == 0xFF) && (attr & 0x70) == 0; }

// Foregrounds 8..15 use the bright codes from 90 up. Attribute 0x1E has foreground 14, so 90 +
// kAnsiColour[6] = 93, and background 1, so 40 + kAnsiColour[1] = 44: the sequence is ESC[93;44m.
std::string Sgr(std::uint8_t attr) {
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    const int fgCode = (fg < 8 ? 30 : 90) + kAnsiColour[static_cast<std::size_t>(fg & 7)];
    return "\x1b[" + std::to_string(fgCode) + ";" + std::to_string(40 + kAnsiColour[static_cast<std::size_t>(bg)]) +
           "m";
}

void AppendRow(std::string& out, std::span<const std::uint8_t> row) {
    int end = kColumns;
    while (end > 0 &&
           Blank(row[static_cast<std::size_t>(end - 1) * 2], row[static_cast<std::size_t>(end - 1) * 2 + 1])) {
        --end;
    }
    // No attribute equals -1, so the first cell always sets its colours.
    int current = -1;
    for (int x = 0; x < end; ++x) {
        const std::uint8_t ch = row[static_cast<std::size_t>(x) * 2];
        // Bit 7 has no part in the colours Sgr() gives, and dropping it keeps cells that differ
        // only there from repeating the sequence.
        const std::uint8_t attr = row[static_cast<std::size_t>(x) * 2 + 1] & 0x7F;
        if (attr != current) {
            out += Sgr(attr);
            current = attr;
        }
        AppendUtf8(out, Cp437ToUnicode(ch));
    }
    // The reset comes before the newline so that a background colour does not run on into the next
    // line. A row trimmed to nothing has set no colour and needs none.
    out += end > 0 ? "\x1b[0m\n" : "\n";
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) {
    if (code < kLow.size()) {
        return kLow[code];
    }
    if (code < 0x7F) {
        return code;
    }
    // The upper table starts at 0x80: code 0xE1 reads kHigh[0x61], which is U+00DF.
    return code == 0x7F ? kDelete : kHigh[code - 0x80u];
}

// The lead byte carries the length and the top bits, each following byte six more bits. U+2588
// takes the three-byte branch and becomes E2 96 88. The table characters all lie below 0x10000, so
// the four-byte branch serves other callers only.
void AppendUtf8(std::string& out, char32_t c) {
    auto put = [&](unsigned v) { out += static_cast<char>(v); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

std::string AnsiTextScreen(const Screen& screen) {
    std::string out;
    if (screen.graphicsMode()) {
        return out;
    }
    // The division gives the cursor's row: with the cursor in row 2, rows 0 and 1 are written, and
    // in row 0 nothing is. The clamp keeps an offset outside the screen from reading past the text
    // memory.
    const int rows = std::clamp(screen.cursorOffset / kColumns, 0, static_cast<int>(Vga::kTextRows));
    constexpr std::size_t kRowBytes = kColumns * 2;
    for (int y = 0; y < rows; ++y) {
        AppendRow(out, screen.text.subspan(static_cast<std::size_t>(y) * kRowBytes, kRowBytes));
    }
    return out;
}

}  // namespace host
