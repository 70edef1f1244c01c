#include "platform/interrupts.h"

namespace platform {

namespace {
constexpr std::uint8_t kEoi = 0x20;

void ChangeMask(machine::Machine& m, int line, bool masked) {
    const std::uint16_t port = line < 8 ? 0x21 : 0xA1;
    const auto bit = static_cast<std::uint8_t>(1u << (line & 7));
    m.cpu.cli();
    std::uint8_t mask = m.bus.read8(port);
    mask = masked ? static_cast<std::uint8_t>(mask | bit) : static_cast<std::uint8_t>(mask & ~bit);
    m.bus.write8(port, mask);
    m.cpu.sti();
}
}  // namespace

void MaskLine(machine::Machine& m, int line) { ChangeMask(m, line, true); }
void UnmaskLine(machine::Machine& m, int line) { ChangeMask(m, line, false); }

void EndOfInterrupt(machine::Machine& m, int line) {
    if (line >= 8) {
        m.bus.write8(0xA0, kEoi);
    }
    m.bus.write8(0x20, kEoi);
}

}  // namespace platform
