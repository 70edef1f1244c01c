/*
 * Latches one scan code, a new one replacing any unread, and signals it on IRQ 1 for port reads to
 * poll and fetch.
 */
#include "machine/keyboard.h"

namespace machine {

Keyboard::Keyboard(PortBus& bus, Pic& pic) : pic_(pic) {
    // The bus gets pointers into this object, so it must not move while attached.
    handler_.context = this;
    handler_.read8 = &Keyboard::readPort;
    bus.attach(0x60, &handler_);
    bus.attach(0x64, &handler_);
}

void Keyboard::sendScanCode(std::uint8_t code) {
    state_.data = code;
    state_.outputFull = true;
    pic_.raise(1);
}

std::uint8_t Keyboard::readPort(void* self, std::uint16_t port) {
    Keyboard& kb = *static_cast<Keyboard*>(self);
    if (port == 0x64) {
        return kb.state_.outputFull ? 0x1D : 0x1C;
    }
    // Only the flag clears; reading again returns the same byte.
    kb.state_.outputFull = false;
    return kb.state_.data;
}

}  // namespace machine
