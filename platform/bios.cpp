#include "platform/bios.h"

#include <cstring>

namespace platform {

namespace {
constexpr std::uint8_t kEoi = 0x20;
constexpr std::uint32_t kTicksPerDay = 0x1800B0;
constexpr std::uint32_t kMidnightFlag = 0x470;
}  // namespace

Bios::Bios(machine::Machine& machine, std::span<const std::uint8_t> font8x8) : machine_(machine), font_(font8x8) {
    machine::Cpu& cpu = machine.cpu;
    for (std::uint8_t v = 0x08; v <= 0x0F; ++v) {
        cpu.setVector(v, {&Bios::SpuriousHandler, this});
    }
    for (std::uint8_t v = 0x70; v <= 0x77; ++v) {
        cpu.setVector(v, {&Bios::SlaveSpuriousHandler, this});
    }
    cpu.setVector(0x08, timerHandler());
    cpu.setVector(0x09, {&Bios::KeyboardHandler, this});
    machine.memory.write32(kTickCount, 0);
    setVideoMode(machine::Vga::kTextMode);
}

void Bios::TimerTickHandler(void* self) {
    Bios& bios = *static_cast<Bios*>(self);
    machine::Memory& mem = bios.machine_.memory;
    std::uint32_t ticks = mem.read32(kTickCount) + 1;
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        *mem.at(kMidnightFlag) = 1;
    }
    mem.write32(kTickCount, ticks);
    bios.machine_.bus.write8(0x20, kEoi);
}

// Takes the scan code so the controller can send the next one; the program
// polls the data port itself, so no key buffer is kept.
void Bios::KeyboardHandler(void* self) {
    Bios& bios = *static_cast<Bios*>(self);
    bios.machine_.bus.read8(0x60);
    bios.machine_.bus.write8(0x20, kEoi);
}

void Bios::SpuriousHandler(void* self) { static_cast<Bios*>(self)->machine_.bus.write8(0x20, kEoi); }

void Bios::SlaveSpuriousHandler(void* self) {
    Bios& bios = *static_cast<Bios*>(self);
    bios.machine_.bus.write8(0xA0, kEoi);
    bios.machine_.bus.write8(0x20, kEoi);
}

void Bios::setVideoMode(std::uint8_t mode) {
    machine_.vga.setMode(mode);
    *machine_.memory.at(kVideoMode) = machine_.vga.mode();
    setCursor(0, 0);
}

int Bios::columns() const {
    return machine_.vga.mode() == machine::Vga::kGraphicsMode ? 40 : machine::Vga::kTextColumns;
}

int Bios::cursorColumn() const { return *machine_.memory.at(kCursorPosition); }
int Bios::cursorRow() const { return *machine_.memory.at(kCursorPosition + 1); }

void Bios::setCursor(int column, int row) {
    machine::Memory& mem = machine_.memory;
    *mem.at(kCursorPosition) = static_cast<std::uint8_t>(column);
    *mem.at(kCursorPosition + 1) = static_cast<std::uint8_t>(row);
    if (machine_.vga.mode() == machine::Vga::kTextMode) {
        const int offset = row * machine::Vga::kTextColumns + column;
        machine_.bus.write8(0x3D4, 0x0E);
        machine_.bus.write8(0x3D5, static_cast<std::uint8_t>(offset >> 8));
        machine_.bus.write8(0x3D4, 0x0F);
        machine_.bus.write8(0x3D5, static_cast<std::uint8_t>(offset & 0xFF));
    }
}

// Graphics modes draw the whole 8 x 8 cell: set bits in the colour, the rest 0.
void Bios::drawGlyph(std::uint8_t character, std::uint8_t colour) {
    std::uint8_t* screen = machine_.memory.at(machine::Memory::kGraphicsBase);
    const int x0 = cursorColumn() * 8;
    const int y0 = cursorRow() * 8;
    for (int row = 0; row < 8; ++row) {
        const std::size_t index = static_cast<std::size_t>(character) * 8 + static_cast<std::size_t>(row);
        const std::uint8_t bits = index < font_.size() ? font_[index] : 0;
        std::uint8_t* line = screen + (y0 + row) * machine::Vga::kWidth + x0;
        for (int col = 0; col < 8; ++col) {
            line[col] = (bits & (0x80 >> col)) ? colour : 0;
        }
    }
}

void Bios::scrollGraphicsUp() {
    std::uint8_t* screen = machine_.memory.at(machine::Memory::kGraphicsBase);
    constexpr int kRowBytes = machine::Vga::kWidth * 8;
    std::memmove(screen, screen + kRowBytes, static_cast<std::size_t>(kRowBytes * 24));
    std::memset(screen + kRowBytes * 24, 0, kRowBytes);
}

void Bios::scrollTextUp() {
    std::uint8_t* text = machine_.memory.at(machine::Memory::kTextBase);
    constexpr int kRowBytes = machine::Vga::kTextColumns * 2;
    std::memmove(text, text + kRowBytes, static_cast<std::size_t>(kRowBytes * 24));
    for (int i = 0; i < machine::Vga::kTextColumns; ++i) {
        text[kRowBytes * 24 + i * 2] = ' ';
        text[kRowBytes * 24 + i * 2 + 1] = 0x07;
    }
}

void Bios::teletype(std::uint8_t character, std::uint8_t colour) {
    const bool graphics = machine_.vga.mode() == machine::Vga::kGraphicsMode;
    int column = cursorColumn();
    int row = cursorRow();
    switch (character) {
        case 7:  // the bell sounds; nothing is drawn
            return;
        case 8:
            column = column > 0 ? column - 1 : 0;
            break;
        case 10:
            ++row;
            break;
        case 13:
            column = 0;
            break;
        default:
            if (graphics) {
                drawGlyph(character, colour);
            } else {
                std::uint8_t* cell = machine_.memory.at(machine::Memory::kTextBase) + (row * 80 + column) * 2;
                cell[0] = character;
            }
            if (++column >= columns()) {
                column = 0;
                ++row;
            }
    }
    if (row >= 25) {
        row = 24;
        if (graphics) {
            scrollGraphicsUp();
        } else {
            scrollTextUp();
        }
    }
    setCursor(column, row);
}

}  // namespace platform
