// The screen as the monitor shows it: an RGB picture of either mode, and a
// hash of what makes up the picture, for comparing runs frame by frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "machine/vga.h"

namespace host {

// What the VGA puts on the monitor at one instant.
struct Screen {
    std::uint8_t mode = machine::Vga::kTextMode;
    std::span<const std::uint8_t> graphics;  // 320 x 200 palette indices
    std::span<const std::uint8_t> text;      // 80 x 25 cells: character, attribute
    std::span<const std::uint8_t> dac;       // 256 x (r, g, b), 6 bits each
    int cursorOffset = 0;                    // in cells
    bool cursorVisible = false;
    int cursorFirstLine = 0;  // scan lines of the cell the cursor covers
    int cursorLastLine = 0;

    bool graphicsMode() const { return mode == machine::Vga::kGraphicsMode; }
};

Screen ScreenOf(const machine::Vga& vga);

// A copy of what a screen shows, to tell later whether it has changed.
class ShownScreen {
public:
    void keep(const Screen& screen);
    bool differsFrom(const Screen& screen) const;

private:
    std::vector<std::uint8_t> bytes_;  // the mode's memory, the DAC, then the mode and cursor
    void fill(const Screen& screen, std::vector<std::uint8_t>& bytes) const;
};

// After the program has ended, the screen it left (the end screen, drawn after
// the last retrace) goes out as one more frame when it differs from the last
// frame sent, so that every output ends on what the monitor is left showing.
// Returns that frame's number, the one after `lastNumber`, with the screen
// kept in `lastFrame`; none when the screen is the last frame's.
std::optional<std::uint64_t> FrameAfterTheEnd(ShownScreen& lastFrame, const Screen& left, std::uint64_t lastNumber);

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
};

// The same picture as palette indices: graphics mode with its 256 DAC
// colours, text mode with only the colours it shows, in order of first use.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;   // rows top to bottom, one index a pixel
    std::vector<std::uint8_t> palette;  // 3 bytes (r, g, b) an entry, 1 to 256 entries
};

inline constexpr int kTextCellWidth = 8;
inline constexpr int kTextCellHeight = 16;
inline constexpr int kTextWidth = machine::Vga::kTextColumns * kTextCellWidth;  // 640
inline constexpr int kTextHeight = machine::Vga::kTextRows * kTextCellHeight;   // 400

// The cursor blinks like the hardware's: 16 frames on, 16 off.
bool CursorBlinkOn(std::uint64_t frameNumber);

// Graphics mode as 320 x 200, text mode as 640 x 400 with `font8x16`
// (256 glyphs of 16 rows, bit 7 leftmost). `cursorOn` is the blink phase.
void RenderScreen(const Screen& screen, std::span<const std::uint8_t> font8x16, bool cursorOn, RgbImage& image);
// What RenderScreen draws, before the colours are looked up.
void RenderIndexed(const Screen& screen, std::span<const std::uint8_t> font8x16, bool cursorOn, IndexedImage& image);

// XXH3's 64-bit hash (seed 0) of the screen memory of the mode (64000
// pixels or 4000 text bytes) followed by the 768 DAC bytes.
std::uint64_t FrameHash(const Screen& screen);

}  // namespace host
