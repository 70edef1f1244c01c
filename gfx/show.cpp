#include "gfx/show.h"

namespace gfx {

namespace {
constexpr std::uint16_t kKeyboardData = 0x60;
constexpr std::uint8_t kEscMakeCode = 1;
}  // namespace

void WaitRetraces(platform::Pc& pc, std::uint32_t count) {
    std::uint32_t i = 0;
    do {
        ++i;
        WaitRetrace(pc);
    } while (i != count);
}

// A zero on the data port is read once more: the code may just be arriving.
bool EscPressed(platform::Pc& pc, DemoState& state) {
    std::uint8_t code = pc.machine.bus.read8(kKeyboardData);
    if (code == 0) {
        code = pc.machine.bus.read8(kKeyboardData);
    }
    if (code == kEscMakeCode) {
        state.abortRequested = true;
        return true;
    }
    return false;
}

}  // namespace gfx
