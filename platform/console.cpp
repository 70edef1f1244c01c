#include "platform/console.h"

#include <string>

namespace platform {

void Console::put(char c) {
    const auto byte = static_cast<std::uint8_t>(c);
    const bool textMode = machine_.vga.mode() == machine::Vga::kTextMode;
    if ((textMode && byte != 13) || byte == 7) {
        terminal_.out(std::string_view(&c, 1));
    }
    if (directVideo && textMode) {
        putDirect(byte);
    } else {
        bios_.teletype(byte, static_cast<std::uint8_t>(textAttr & 0x0F));
    }
}

void Console::putDirect(std::uint8_t c) {
    if (c == 7 || c == 8 || c == 10 || c == 13) {
        bios_.teletype(c, 0);  // control characters move the cursor the same way
        return;
    }
    const int column = bios_.cursorColumn();
    const int row = bios_.cursorRow();
    std::uint8_t* cell =
        machine_.memory.at(machine::Memory::kTextBase) + (row * machine::Vga::kTextColumns + column) * 2;
    cell[0] = c;
    cell[1] = textAttr;
    if (column + 1 < machine::Vga::kTextColumns) {
        bios_.setCursor(column + 1, row);
    } else {
        bios_.teletype(13, 0);
        bios_.teletype(10, 0);
    }
}

void Console::write(std::string_view text) {
    for (char c : text) {
        put(c);
    }
}

void Console::writeLine(std::string_view text) {
    write(text);
    put('\r');
    put('\n');
}

void Console::writeChar(char c) { put(c); }

void Console::writeSigned(long value) { write(std::to_string(value)); }

void Console::writeUnsigned(unsigned long value) { write(std::to_string(value)); }

void Console::gotoXY(int column, int row) { bios_.setCursor(column - 1, row - 1); }

void Console::clearScreen() {
    if (machine_.vga.mode() == machine::Vga::kTextMode) {
        std::uint8_t* text = machine_.memory.at(machine::Memory::kTextBase);
        for (int i = 0; i < machine::Vga::kTextColumns * machine::Vga::kTextRows; ++i) {
            text[i * 2] = ' ';
            text[i * 2 + 1] = textAttr;
        }
    } else {
        bios_.setVideoMode(machine_.vga.mode());
    }
    bios_.setCursor(0, 0);
}

}  // namespace platform
