// Channel 0 of the 8253 timer: the system clock's interrupt source.
//
// Its input runs at 1,193,182 Hz; the 16-bit divisor (0 meaning 65536) sets
// the period of IRQ 0. The mode byte 0x36 on port 0x43 selects channel 0,
// low byte then high byte, square wave; the divisor follows on port 0x40 and
// counting restarts from the moment its high byte arrives. From power-on
// the divisor is 65536: about 18.2 interrupts a second.
#pragma once

#include <cstdint>

#include "machine/clock.h"
#include "machine/pic.h"
#include "machine/port_bus.h"

namespace machine {

class Pit {
public:
    static constexpr std::uint64_t kInputHz = 1193182;
    static constexpr std::uint32_t kPowerOnDivisor = 65536;

    struct State {
        std::uint32_t divisor = kPowerOnDivisor;  // 1..65536
        std::uint8_t accessMode = 3;              // 1 low only, 2 high only, 3 low then high
        std::uint8_t mode = 3;
        bool expectHighByte = false;
        std::uint8_t lowByte = 0;
        Nanoseconds epoch = 0;      // when counting started with this divisor
        std::uint64_t periods = 0;  // interrupts raised since epoch
    };

    Pit(Clock& clock, PortBus& bus, Pic& pic);
    Pit(const Pit&) = delete;
    Pit& operator=(const Pit&) = delete;

    std::uint32_t divisor() const { return state_.divisor; }
    // Interrupts per second at the current divisor.
    double rateHz() const { return static_cast<double>(kInputHz) / state_.divisor; }

    const State& state() const { return state_; }
    void reset();

private:
    static void writePort(void* self, std::uint16_t port, std::uint8_t value);
    static void onPeriod(void* self);
    void writeMode(std::uint8_t value);
    void writeCount(std::uint8_t value);
    void load(std::uint32_t divisor);
    void scheduleNext();

    Clock& clock_;
    Pic& pic_;
    State state_;
    PortHandler handler_;
    Clock::EventId periodEvent_;
};

}  // namespace machine
