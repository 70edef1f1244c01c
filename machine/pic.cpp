#include "machine/pic.h"

#include <bit>

namespace machine {

namespace {
constexpr std::uint8_t kCascadeLine = 2;
constexpr std::uint8_t kNonSpecificEoi = 0x20;
}  // namespace

Pic::Pic(PortBus& bus, Cpu& cpu) : cpu_(cpu) {
    handler_.context = this;
    handler_.read8 = &Pic::readPort;
    handler_.write8 = &Pic::writePort;
    for (const int port : {0x20, 0x21, 0xA0, 0xA1}) {
        bus.attach(static_cast<std::uint16_t>(port), &handler_);
    }
    cpu.connect(this);
    reset();
}

void Pic::reset() {
    chips_[0] = Chip{};
    chips_[1] = Chip{};
    chips_[0].vectorBase = 0x08;
    chips_[1].vectorBase = 0x70;
    // As the BIOS leaves them: timer, keyboard and cascade open, the rest masked.
    chips_[0].mask = 0xB8;
    chips_[1].mask = 0x9D;
}

void Pic::raise(int line) {
    Chip& chip = chips_[line >> 3];
    chip.request = static_cast<std::uint8_t>(chip.request | (1u << (line & 7)));
    deliverPending();
}

// The highest-priority unmasked request that no line in service holds back,
// or -1.
// The lowest-numbered unmasked request, unless a line of the same or a
// higher priority (a lower number) is in service.
int Pic::highestRequest(const Chip& chip, std::uint8_t extraRequest) {
    const unsigned pending = static_cast<std::uint8_t>((chip.request | extraRequest) & ~chip.mask);
    const int request = std::countr_zero(pending | 0x100u);
    const int served = std::countr_zero(chip.inService | 0x100u);
    return request < served ? request : -1;
}

// Not while delivering: the outer loop picks up whatever became deliverable.
void Pic::deliverRequests() {
    delivering_ = true;
    while (cpu_.interruptsEnabled()) {
        Chip& master = chips_[0];
        Chip& slave = chips_[1];
        const int slaveLine = highestRequest(slave, 0);
        const std::uint8_t cascade = slaveLine >= 0 ? static_cast<std::uint8_t>(1u << kCascadeLine) : 0;
        const int masterLine = highestRequest(master, cascade);
        if (masterLine < 0) {
            break;
        }
        master.inService = static_cast<std::uint8_t>(master.inService | (1u << masterLine));
        std::uint8_t vector;
        if (masterLine == kCascadeLine && cascade != 0) {
            slave.inService = static_cast<std::uint8_t>(slave.inService | (1u << slaveLine));
            slave.request = static_cast<std::uint8_t>(slave.request & ~(1u << slaveLine));
            vector = static_cast<std::uint8_t>(slave.vectorBase + slaveLine);
        } else {
            master.request = static_cast<std::uint8_t>(master.request & ~(1u << masterLine));
            vector = static_cast<std::uint8_t>(master.vectorBase + masterLine);
        }
        // A handler that enables interrupts may be interrupted by a line of
        // higher priority: let that nested delivery run.
        delivering_ = false;
        cpu_.runInterrupt(vector);
        delivering_ = true;
    }
    delivering_ = false;
}

std::uint8_t Pic::readPort(void* self, std::uint16_t port) {
    Pic& pic = *static_cast<Pic*>(self);
    const Chip& chip = pic.chips_[port >= 0xA0 ? 1 : 0];
    if (port & 1) {
        return chip.mask;
    }
    return chip.readInService ? chip.inService : chip.request;
}

void Pic::writePort(void* self, std::uint16_t port, std::uint8_t value) {
    Pic& pic = *static_cast<Pic*>(self);
    Chip& chip = pic.chips_[port >= 0xA0 ? 1 : 0];
    if (port & 1) {
        pic.writeData(chip, value);
    } else {
        pic.writeCommand(chip, value);
    }
    pic.deliverPending();
}

void Pic::writeCommand(Chip& chip, std::uint8_t value) {
    if (value & 0x10) {  // ICW1: initialisation starts
        chip.initStep = 2;
        chip.expectIcw4 = (value & 0x01) != 0;
        chip.mask = 0;
        chip.inService = 0;
        return;
    }
    if (value & 0x08) {  // OCW3
        if (value & 0x02) {
            chip.readInService = (value & 0x01) != 0;
        }
        return;
    }
    // OCW2: only the end-of-interrupt commands matter here.
    if (value == kNonSpecificEoi) {
        for (int bit = 0; bit < 8; ++bit) {
            if (chip.inService & (1u << bit)) {
                chip.inService = static_cast<std::uint8_t>(chip.inService & ~(1u << bit));
                break;
            }
        }
    } else if ((value & 0xE0) == 0x60) {  // specific EOI
        chip.inService = static_cast<std::uint8_t>(chip.inService & ~(1u << (value & 7)));
    }
}

void Pic::writeData(Chip& chip, std::uint8_t value) {
    switch (chip.initStep) {
        case 2:
            chip.vectorBase = static_cast<std::uint8_t>(value & 0xF8);
            chip.initStep = 3;
            return;
        case 3:
            chip.initStep = chip.expectIcw4 ? 4 : 0;
            return;
        case 4:
            chip.initStep = 0;
            return;
        default:
            chip.mask = value;
    }
}

}  // namespace machine
