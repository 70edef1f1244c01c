// The BIOS services the program uses: video mode set, cursor, teletype
// output (drawn with the 8 x 8 font in graphics mode), the timer tick count
// at 0040:006C, and the power-on handlers of the hardware interrupt vectors.
#pragma once

#include <cstdint>
#include <span>

#include "machine/machine.h"

namespace platform {

class Bios {
public:
    static constexpr std::uint32_t kTickCount = 0x46C;
    static constexpr std::uint32_t kVideoMode = 0x449;
    static constexpr std::uint32_t kCursorPosition = 0x450;  // column, row of page 0

    // `font8x8` holds 256 glyphs of 8 bytes, bit 7 the leftmost pixel.
    Bios(machine::Machine& machine, std::span<const std::uint8_t> font8x8);

    void setVideoMode(std::uint8_t mode);  // int 10h, AH = 00h
    void setCursor(int column, int row);   // int 10h, AH = 02h, 0-based
    int cursorColumn() const;
    int cursorRow() const;
    int columns() const;                                         // 40 in mode 13h, 80 in mode 3
    void teletype(std::uint8_t character, std::uint8_t colour);  // int 10h, AH = 0Eh

    std::uint32_t tickCount() const { return machine_.memory.read32(kTickCount); }

    // The handler the BIOS keeps in vector 8: counts ticks, ends the interrupt.
    static void TimerTickHandler(void* bios);
    machine::InterruptHandler timerHandler() { return {&Bios::TimerTickHandler, this}; }

private:
    static void KeyboardHandler(void* bios);
    static void SpuriousHandler(void* bios);
    static void SlaveSpuriousHandler(void* bios);
    void drawGlyph(std::uint8_t character, std::uint8_t colour);
    void scrollGraphicsUp();
    void scrollTextUp();

    machine::Machine& machine_;
    std::span<const std::uint8_t> font_;
};

}  // namespace platform
