/*
 * Takes a view of the emulated adapter's screen and turns it into RGB or palette pictures, a
 * comparable copy or a hash. ScreenOf gathers the view; RenderScreen and RenderIndexed size the
 * picture and then branch on graphics or text mode. Both text renderers share DrawText, which
 * works out cells, glyph bits and cursor, and differ only in how they store a pixel. ShownScreen
 * and FrameHash read the raw memory instead and need no rendering.
 */
#include "host/screen/frame.h"

#include <algorithm>
#include <array>

// The hash is compiled in with the rest (the header carries the whole of it),
// so that it inlines and needs no library at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace host {
namespace {

using machine::Vga;

constexpr std::size_t kPixels = Vga::kWidth * Vga::kHeight;
// Two bytes a cell: the character, then its attribute.
constexpr std::size_t kTextBytes = Vga::kTextColumns * Vga::kTextRows * 2;
constexpr std::size_t kGlyphBytes = kTextCellHeight;
constexpr std::size_t kFontBytes = 256 * kGlyphBytes;

using Rgb = std::array<std::uint8_t, 3>;

// Copies the top two bits into the two low ones freed by the shift, so that the range is filled
// evenly: 0 stays 0, 32 becomes 130 and 63 becomes 255. A plain shift would stop at 252.
std::uint8_t Scale6To8(std::uint8_t v) {
    v &= 0x3F;
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

Rgb DacColour(std::span<const std::uint8_t> dac, std::size_t entry) {
    return {Scale6To8(dac[entry * 3]), Scale6To8(dac[entry * 3 + 1]), Scale6To8(dac[entry * 3 + 2])};
}

// Converts the 256 colours once and then only looks them up for each pixel. The caller must have
// sized image.rgb already.
void RenderGraphics(const Screen& screen, RgbImage& image) {
    std::array<Rgb, 256> palette;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        palette[i] = DacColour(screen.dac, i);
    }
    for (std::size_t p = 0; p < kPixels; ++p) {
        std::copy_n(palette[screen.graphics[p]].begin(), 3, &image.rgb[p * 3]);
    }
}

// Both line limits are inclusive, so a first line greater than the last covers nothing, and an
// offset outside the screen matches no cell.
bool CursorCovers(const Screen& screen, bool cursorOn, int cell, int line) {
    return cursorOn && screen.cursorVisible && cell == screen.cursorOffset && line >= screen.cursorFirstLine &&
           line <= screen.cursorLastLine;
}

// Draws the text screen through `paint(colourIndex, bits, x, y)`, once for
// each row of eight pixels of each cell: set bits (bit 7 leftmost) in the
// foreground colour, clear ones in the background; the colours are 0..15 as
// the attribute gives them.
template <typename Paint>
void DrawText(const Screen& screen, std::span<const std::uint8_t> font, bool cursorOn, Paint paint) {
    // With a font too short to hold all 256 glyphs every glyph row is taken as clear, leaving the
    // backgrounds and the cursor.
    const bool haveFont = font.size() >= kFontBytes;
    for (int cell = 0; cell < Vga::kTextColumns * Vga::kTextRows; ++cell) {
        const std::uint8_t ch = screen.text[static_cast<std::size_t>(cell) * 2];
        const std::uint8_t attr = screen.text[static_cast<std::size_t>(cell) * 2 + 1];
        const int fg = attr & 0x0F;
        // Three bits only: bit 7 of the attribute is ignored, so the background is 0..7 while the
        // foreground reaches 15.
        const int bg = (attr >> 4) & 0x07;
        const int x0 = (cell % Vga::kTextColumns) * kTextCellWidth;
        const int y0 = (cell / Vga::kTextColumns) * kTextCellHeight;
        for (int line = 0; line < kTextCellHeight; ++line) {
            std::uint8_t bits = haveFont ? font[ch * kGlyphBytes + static_cast<std::size_t>(line)] : 0;
            if (CursorCovers(screen, cursorOn, cell, line)) {
                // The cursor fills the line with the cell's foreground colour, whatever the glyph
                // has there.
                bits = 0xFF;
            }
            paint(fg, bg, bits, x0, y0 + line);
        }
    }
}

void RenderText(const Screen& screen, std::span<const std::uint8_t> font, bool cursorOn, RgbImage& image) {
    std::array<Rgb, 16> colours;
    for (std::size_t c = 0; c < colours.size(); ++c) {
        // A text colour is not itself a DAC entry; the table says which entry it shows.
        colours[c] = DacColour(screen.dac, Vga::kTextColourToDac[c]);
    }
    DrawText(screen, font, cursorOn, [&](int fg, int bg, std::uint8_t bits, int x0, int y) {
        std::uint8_t* out = &image.rgb[(static_cast<std::size_t>(y) * kTextWidth + static_cast<std::size_t>(x0)) * 3];
        for (int x = 0; x < kTextCellWidth; ++x, out += 3) {
            const Rgb& c = colours[static_cast<std::size_t>((bits & (0x80 >> x)) != 0 ? fg : bg)];
            std::copy_n(c.begin(), 3, out);
        }
    });
}

// Each of the 16 text colours gets a palette entry when it is first drawn.
void RenderTextIndexed(const Screen& screen, std::span<const std::uint8_t> font, bool cursorOn, IndexedImage& image) {
    // Cannot clash with a real entry, since 16 colours give indices 0..15 at most.
    constexpr std::uint8_t kUnused = 0xFF;
    std::array<std::uint8_t, 16> entry;
    entry.fill(kUnused);
    image.palette.clear();
    // The palette's length before the insertion is the new colour's index. If colour 7 is drawn
    // first and colour 1 next, they get entries 0 and 1, and a screen using only these two fits a
    // PNG of 1 bit a pixel. The numbering therefore depends on the drawing order.
    const auto index = [&](int colour) {
        const auto at = static_cast<std::size_t>(colour);
        if (entry[at] == kUnused) {
            entry[at] = static_cast<std::uint8_t>(image.palette.size() / 3);
            const Rgb c = DacColour(screen.dac, Vga::kTextColourToDac[at]);
            image.palette.insert(image.palette.end(), c.begin(), c.end());
        }
        return entry[at];
    };
    DrawText(screen, font, cursorOn, [&](int fg, int bg, std::uint8_t bits, int x0, int y) {
        std::uint8_t* out = &image.pixels[static_cast<std::size_t>(y) * kTextWidth + static_cast<std::size_t>(x0)];
        for (int x = 0; x < kTextCellWidth; ++x) {
            out[x] = index((bits & (0x80 >> x)) != 0 ? fg : bg);
        }
    });
}

}  // namespace

// The graphics and text spans point at the adapter's memory and copy nothing, so they show later
// writes to it and must not outlive it.
Screen ScreenOf(const Vga& vga) {
    const auto& crtc = vga.state().crtc;
    Screen s;
    s.mode = vga.mode();
    s.graphics = {vga.graphicsMemory(), kPixels};
    s.text = {vga.textMemory(), kTextBytes};
    s.dac = vga.dac();
    s.cursorOffset = vga.cursorOffset();
    s.cursorVisible = vga.cursorVisible();
    // The low five bits of CRTC registers 0x0A and 0x0B are the cursor's first and last scan
    // lines; the bits above them mean other things.
    s.cursorFirstLine = crtc[0x0A] & 0x1F;
    s.cursorLastLine = crtc[0x0B] & 0x1F;
    return s;
}

// Lays out what is visible as one run of bytes: the memory of the current mode, the DAC, then mode
// and cursor. Only the current mode's memory goes in, so a change in the other does not count.
void ShownScreen::fill(const Screen& screen, std::vector<std::uint8_t>& bytes) const {
    const std::span<const std::uint8_t> memory =
        screen.graphicsMode() ? screen.graphics.first(kPixels) : screen.text.first(kTextBytes);
    bytes.assign(memory.begin(), memory.end());
    bytes.insert(bytes.end(), screen.dac.begin(), screen.dac.end());
    // A hidden cursor is stored as -1, bytes FF FF, so moving it while hidden makes no difference.
    const int cursor = screen.cursorVisible ? screen.cursorOffset : -1;
    bytes.insert(bytes.end(),
                 {screen.mode, static_cast<std::uint8_t>(cursor), static_cast<std::uint8_t>(cursor >> 8),
                  static_cast<std::uint8_t>(screen.cursorFirstLine), static_cast<std::uint8_t>(screen.cursorLastLine)});
}

void ShownScreen::keep(const Screen& screen) { fill(screen, bytes_); }

bool ShownScreen::differsFrom(const Screen& screen) const {
    std::vector<std::uint8_t> now;
    fill(screen, now);
    return now != bytes_;
}

// Gives the number for one more frame only if the screen left behind differs from the last one
// kept. It is then kept in turn, so a second call with the same screen returns nothing.
std::optional<std::uint64_t> FrameAfterTheEnd(ShownScreen& lastFrame, const Screen& left, std::uint64_t lastNumber) {
    if (!lastFrame.differsFrom(left)) {
        return std::nullopt;
    }
    lastFrame.keep(left);
    return lastNumber + 1;
}

// Sixteen frames on, sixteen off: 0..15 show the cursor, 16..31 do not, and 32 shows it again.
bool CursorBlinkOn(std::uint64_t frameNumber) { return (frameNumber / 16) % 2 == 0; }

void RenderScreen(const Screen& screen, std::span<const std::uint8_t> font8x16, bool cursorOn, RgbImage& image) {
    const bool graphics = screen.graphicsMode();
    image.width = graphics ? Vga::kWidth : kTextWidth;
    image.height = graphics ? Vga::kHeight : kTextHeight;
    // Must come before the renderers, which write by index and never grow the buffer. Reusing one
    // image between frames of the same size saves the allocation.
    image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
    if (graphics) {
        RenderGraphics(screen, image);
    } else {
        RenderText(screen, font8x16, cursorOn, image);
    }
}

void RenderIndexed(const Screen& screen, std::span<const std::uint8_t> font8x16, bool cursorOn, IndexedImage& image) {
    const bool graphics = screen.graphicsMode();
    image.width = graphics ? Vga::kWidth : kTextWidth;
    image.height = graphics ? Vga::kHeight : kTextHeight;
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    if (graphics) {
        // Graphics pixels are DAC indices already, so they are copied as they are and the palette
        // keeps all 256 entries, used or not.
        std::copy_n(screen.graphics.begin(), kPixels, image.pixels.begin());
        image.palette.resize(256 * 3);
        for (std::size_t i = 0; i < 256; ++i) {
            const Rgb c = DacColour(screen.dac, i);
            std::copy_n(c.begin(), 3, &image.palette[i * 3]);
        }
    } else {
        RenderTextIndexed(screen, font8x16, cursorOn, image);
    }
}

// Covers memory and colours but neither cursor nor mode, so unlike ShownScreen it does not change
// when only the cursor moves. The DAC span must hold at least 768 bytes, three for each of 256
// entries.
std::uint64_t FrameHash(const Screen& screen) {
    const std::span<const std::uint8_t> memory =
        screen.graphicsMode() ? screen.graphics.first(kPixels) : screen.text.first(kTextBytes);
    const std::span<const std::uint8_t> dac = screen.dac.first(768);
    // XXH3-64 (seed 0) of the memory followed by the DAC, as one stream.
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, memory.data(), memory.size());
    XXH3_64bits_update(&state, dac.data(), dac.size());
    return XXH3_64bits_digest(&state);
}

}  // namespace host
