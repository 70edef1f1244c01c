// The program's side of the two interrupt controllers: masking single lines,
// the vector of a line, the end of an interrupt, and the interrupt flag.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace platform {

constexpr std::uint8_t VectorOfLine(int line) { return static_cast<std::uint8_t>(line < 8 ? line + 8 : line + 0x68); }

// The keyboard controller's line on the first controller.
inline constexpr int kKeyboardLine = 1;

// Read, change and write back the line's mask bit with interrupts off.
void MaskLine(machine::Machine& m, int line);
void UnmaskLine(machine::Machine& m, int line);
// Lines 8..15 end on the second controller first, then on the first.
void EndOfInterrupt(machine::Machine& m, int line);

}  // namespace platform
