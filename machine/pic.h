// The two cascaded 8259 interrupt controllers of an AT.
//
// Lines 0..7 on the first (ports 0x20/0x21, vectors 8..15), lines 8..15 on
// the second (0xA0/0xA1, vectors 0x70..0x77), which reports through line 2
// of the first. Requests are edge-triggered. A line in service holds back
// itself and every line of lower priority until its end of interrupt; the
// priority order is 0, 1, 8..15, 3..7.
#pragma once

#include <cstdint>

#include "machine/cpu.h"
#include "machine/port_bus.h"

namespace machine {

class Pic {
public:
    struct Chip {
        std::uint8_t mask = 0;       // IMR: a 1 bit masks the line
        std::uint8_t request = 0;    // IRR
        std::uint8_t inService = 0;  // ISR
        std::uint8_t vectorBase = 0;
        bool readInService = false;  // OCW3 selects what the command port reads
        std::uint8_t initStep = 0;   // ICW2..ICW4 still expected after an ICW1
        bool expectIcw4 = false;
    };

    Pic(PortBus& bus, Cpu& cpu);
    Pic(const Pic&) = delete;
    Pic& operator=(const Pic&) = delete;

    void raise(int line);
    // Runs the handlers of what can be delivered now. Called at every
    // enabling of interrupts and every write to the controllers, mostly
    // with nothing unmasked asking, which is told here without a call.
    void deliverPending() {
        if (!delivering_ && ((chips_[0].request & ~chips_[0].mask) | (chips_[1].request & ~chips_[1].mask)) != 0) {
            deliverRequests();
        }
    }

    const Chip& master() const { return chips_[0]; }
    const Chip& slave() const { return chips_[1]; }
    void reset();

private:
    static std::uint8_t readPort(void* self, std::uint16_t port);
    static void writePort(void* self, std::uint16_t port, std::uint8_t value);
    void writeCommand(Chip& chip, std::uint8_t value);
    void writeData(Chip& chip, std::uint8_t value);
    static int highestRequest(const Chip& chip, std::uint8_t extraRequest);
    void deliverRequests();

    Cpu& cpu_;
    Chip chips_[2];
    PortHandler handler_;
    bool delivering_ = false;
};

}  // namespace machine
