// The keyboard controller's data port 0x60 (and status 0x64): the last scan
// code the keyboard sent stays latched there; each new code raises line 1.
#pragma once

#include <cstdint>

#include "machine/pic.h"
#include "machine/port_bus.h"

namespace machine {

class Keyboard {
public:
    static constexpr std::uint8_t kEscMake = 0x01;
    static constexpr std::uint8_t kBreakBit = 0x80;

    struct State {
        std::uint8_t data = 0;
        bool outputFull = false;
    };

    Keyboard(PortBus& bus, Pic& pic);
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // A scan code from the keyboard: make codes 0x01..0x7F, break = make | 0x80.
    void sendScanCode(std::uint8_t code);
    void pressKey(std::uint8_t make) { sendScanCode(make); }
    void releaseKey(std::uint8_t make) { sendScanCode(static_cast<std::uint8_t>(make | kBreakBit)); }

    const State& state() const { return state_; }
    void reset() { state_ = State{}; }

private:
    static std::uint8_t readPort(void* self, std::uint16_t port);

    Pic& pic_;
    State state_;
    PortHandler handler_;
};

}  // namespace machine
