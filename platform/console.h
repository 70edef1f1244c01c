// Console text output as the program's run-time library gives it: direct
// writes into the colour text memory at the cursor while `directVideo` is
// set, otherwise through the BIOS teletype (which draws in graphics modes),
// in the colour of `textAttr`. What appears in text mode, and every bell,
// also reaches the host's terminal.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/bios.h"
#include "platform/dos.h"

namespace platform {

class Console {
public:
    Console(machine::Machine& machine, Bios& bios, Terminal& terminal)
        : machine_(machine), bios_(bios), terminal_(terminal) {}

    void write(std::string_view text);
    void writeLine(std::string_view text = {});
    void writeChar(char c);  // DOS function 02h
    void writeSigned(long value);
    void writeUnsigned(unsigned long value);

    void gotoXY(int column, int row);  // 1-based
    void clearScreen();
    void setTextColour(std::uint8_t colour) {
        textAttr = static_cast<std::uint8_t>((textAttr & 0xF0) | (colour & 0x0F));
    }

    bool directVideo = true;
    std::uint8_t textAttr = 0x07;

private:
    void put(char c);
    void putDirect(std::uint8_t c);

    machine::Machine& machine_;
    Bios& bios_;
    Terminal& terminal_;
};

}  // namespace platform
