// The text screen for a terminal: UTF-8 with ANSI colours, so the end screen
// stays readable after the program is gone.
#pragma once

#include <cstdint>
#include <string>

#include "host/screen/frame.h"

namespace host {

// The Unicode character that code page 437 code `code` shows; 0 is a space.
char32_t Cp437ToUnicode(std::uint8_t code);

// Appends `c` to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// The rows above the cursor's row, each trimmed of trailing blanks and ended
// by a colour reset and a newline. Empty in graphics mode.
std::string AnsiTextScreen(const Screen& screen);

}  // namespace host
