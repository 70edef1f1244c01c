#include "machine/pit.h"

namespace machine {

namespace {
constexpr std::uint16_t kCounter0Port = 0x40;
constexpr std::uint16_t kModePort = 0x43;
constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
}  // namespace

Pit::Pit(Clock& clock, PortBus& bus, Pic& pic) : clock_(clock), pic_(pic) {
    handler_.context = this;
    handler_.write8 = &Pit::writePort;
    bus.attach(kCounter0Port, &handler_);
    bus.attach(kModePort, &handler_);
    periodEvent_ = clock.addEvent(&Pit::onPeriod, this);
    reset();
}

void Pit::reset() {
    state_ = State{};
    load(kPowerOnDivisor);
}

void Pit::writePort(void* self, std::uint16_t port, std::uint8_t value) {
    Pit& pit = *static_cast<Pit*>(self);
    if (port == kModePort) {
        pit.writeMode(value);
    } else {
        pit.writeCount(value);
    }
}

// Only channel 0 is wired to anything here; latch commands (access mode 0)
// and the other channels are accepted and ignored.
void Pit::writeMode(std::uint8_t value) {
    const std::uint8_t channel = static_cast<std::uint8_t>(value >> 6);
    const std::uint8_t access = static_cast<std::uint8_t>((value >> 4) & 3);
    if (channel != 0 || access == 0) {
        return;
    }
    state_.accessMode = access;
    state_.mode = static_cast<std::uint8_t>((value >> 1) & 7);
    state_.expectHighByte = false;
}

void Pit::writeCount(std::uint8_t value) {
    switch (state_.accessMode) {
        case 1:
            load(value);
            return;
        case 2:
            load(static_cast<std::uint32_t>(value) << 8);
            return;
        default:
            if (!state_.expectHighByte) {
                state_.lowByte = value;
                state_.expectHighByte = true;
                return;
            }
            state_.expectHighByte = false;
            load(state_.lowByte | (static_cast<std::uint32_t>(value) << 8));
    }
}

void Pit::load(std::uint32_t divisor) {
    state_.divisor = divisor == 0 ? kPowerOnDivisor : divisor;
    state_.epoch = clock_.now();
    state_.periods = 0;
    scheduleNext();
}

// Period k ends at epoch + k x divisor / 1193182 s, computed from the epoch
// each time so that rounding never accumulates.
void Pit::scheduleNext() {
    const std::uint64_t ticks = (state_.periods + 1) * state_.divisor;
    const Nanoseconds offset =
        ticks / kInputHz * kNanosecondsPerSecond + (ticks % kInputHz) * kNanosecondsPerSecond / kInputHz;
    clock_.schedule(periodEvent_, state_.epoch + offset);
}

void Pit::onPeriod(void* self) {
    Pit& pit = *static_cast<Pit*>(self);
    ++pit.state_.periods;
    pit.scheduleNext();
    pit.pic_.raise(0);
}

}  // namespace machine
