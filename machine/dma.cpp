#include "machine/dma.h"

#include <algorithm>
#include <cstring>

namespace machine {

namespace {

constexpr std::uint16_t kPageBase = 0x80;
// Page register of each channel, as an offset from port 0x80.
constexpr std::array<std::uint8_t, Dma::kChannels> kPageOffset = {0x7, 0x3, 0x1, 0x2, 0xF, 0xB, 0x9, 0xA};

// Register numbers of one controller (ports 0x00..0x0F, or 0xC0..0xDE in steps of 2).
enum Register : int {
    kStatusCommand = 8,
    kRequest = 9,
    kSingleMask = 10,
    kMode = 11,
    kClearFlipFlop = 12,
    kMasterClear = 13,
    kClearMasks = 14,
    kAllMasks = 15,
};

constexpr std::uint16_t kSecondBase = 0xC0;

bool WordChannel(int channel) { return channel >= 4; }

}  // namespace

Dma::Dma(PortBus& bus, Memory& memory) : memory_(memory) {
    handler_.context = this;
    handler_.read8 = &Dma::readPort;
    handler_.write8 = &Dma::writePort;
    bus.attachRange(0x00, 0x10, &handler_);
    for (std::uint16_t reg = 0; reg < 16; ++reg) {
        bus.attach(static_cast<std::uint16_t>(kSecondBase + reg * 2), &handler_);
    }
    bus.attachRange(kPageBase, 0x10, &handler_);
    reset();
}

void Dma::reset() { state_ = State{}; }

std::uint8_t Dma::page(int channel) const { return state_.pages[kPageOffset[static_cast<std::size_t>(channel)]]; }

std::uint32_t Dma::physicalAddress(int channel) const {
    const Channel& c = state_.channels[static_cast<std::size_t>(channel)];
    if (WordChannel(channel)) {
        return (static_cast<std::uint32_t>(page(channel) & 0xFE) << 16) | (static_cast<std::uint32_t>(c.address) << 1);
    }
    return (static_cast<std::uint32_t>(page(channel)) << 16) | c.address;
}

// One transfer done: step the address, count down, and handle terminal count.
void Dma::advance(Channel& channel, bool& stop) {
    channel.address =
        static_cast<std::uint16_t>((channel.mode & kModeDecrement) ? channel.address - 1 : channel.address + 1);
    const bool terminal = channel.count == 0;
    channel.count = static_cast<std::uint16_t>(channel.count - 1);
    if (!terminal) {
        return;
    }
    channel.terminalCount = true;
    if (channel.mode & kModeAutoInit) {
        channel.address = channel.baseAddress;
        channel.count = channel.baseCount;
        return;
    }
    channel.masked = true;
    stop = true;
}

// Transfers that can go as one copy: ascending, short of terminal count,
// inside the address's 64 KB (or 128 KB) page and inside the memory.
std::size_t Dma::plainRun(int channel, std::size_t transfers) const {
    const Channel& c = state_.channels[static_cast<std::size_t>(channel)];
    if ((c.mode & kModeDecrement) != 0) {
        return 0;
    }
    const std::size_t width = WordChannel(channel) ? 2 : 1;
    std::size_t run = std::min<std::size_t>({transfers, c.count, 0x10000u - c.address});
    const std::uint32_t at = physicalAddress(channel);
    if (at + run * width > Memory::kSize) {
        run = at >= Memory::kSize ? 0 : (Memory::kSize - at) / width;
    }
    return run;
}

std::size_t Dma::read(int channel, std::uint8_t* dst, std::size_t bytes) {
    if (channel < 0 || channel >= kChannels) {
        return 0;
    }
    Channel& c = state_.channels[static_cast<std::size_t>(channel)];
    if (c.masked || (c.mode & kModeTransferMask) != kModeMemoryToDevice) {
        return 0;
    }
    const std::size_t width = WordChannel(channel) ? 2 : 1;
    const Memory& memory = memory_;
    std::size_t moved = 0;
    bool stop = false;
    while (!stop && moved + width <= bytes) {
        const std::uint32_t at = physicalAddress(channel);
        if (const std::size_t run = plainRun(channel, (bytes - moved) / width); run > 0) {
            std::memcpy(dst + moved, memory.view(at, static_cast<std::uint32_t>(run * width)), run * width);
            moved += run * width;
            c.address = static_cast<std::uint16_t>(c.address + run);
            c.count = static_cast<std::uint16_t>(c.count - run);
            continue;
        }
        for (std::size_t i = 0; i < width; ++i) {
            // Beyond the memory there is nothing to answer: the bus floats high.
            dst[moved + i] = at + i < Memory::kSize ? *memory.at(static_cast<std::uint32_t>(at + i)) : 0xFF;
        }
        moved += width;
        advance(c, stop);
    }
    return moved;
}

bool Dma::takeFlipFlop(int controller) {
    bool& flip = state_.flipFlop[static_cast<std::size_t>(controller)];
    const bool high = flip;
    flip = !flip;
    return high;
}

void Dma::masterClear(int controller) {
    state_.flipFlop[static_cast<std::size_t>(controller)] = false;
    for (int i = 0; i < 4; ++i) {
        Channel& c = state_.channels[static_cast<std::size_t>(controller * 4 + i)];
        c.masked = true;
        c.terminalCount = false;
    }
}

void Dma::writeRegister(int controller, int reg, std::uint8_t value) {
    auto channelAt = [&](int index) -> Channel& {
        return state_.channels[static_cast<std::size_t>(controller * 4 + index)];
    };
    if (reg < 8) {
        Channel& c = channelAt(reg >> 1);
        const bool high = takeFlipFlop(controller);
        const int shift = high ? 8 : 0;
        const auto merge = [&](std::uint16_t old) {
            return static_cast<std::uint16_t>((old & ~(0xFF << shift)) | (value << shift));
        };
        // Writing a register loads its base and current halves together.
        if (reg & 1) {
            c.baseCount = c.count = merge(c.baseCount);
        } else {
            c.baseAddress = c.address = merge(c.baseAddress);
        }
        return;
    }
    switch (reg) {
        case kSingleMask:
            channelAt(value & 3).masked = (value & 4) != 0;
            return;
        case kMode:
            channelAt(value & 3).mode = value;
            return;
        case kClearFlipFlop:
            state_.flipFlop[static_cast<std::size_t>(controller)] = false;
            return;
        case kMasterClear:
            masterClear(controller);
            return;
        case kClearMasks:
            for (int i = 0; i < 4; ++i) {
                channelAt(i).masked = false;
            }
            return;
        case kAllMasks:
            for (int i = 0; i < 4; ++i) {
                channelAt(i).masked = (value >> i) & 1;
            }
            return;
        default:
            return;  // command and request registers: nothing here depends on them
    }
}

std::uint8_t Dma::readRegister(int controller, int reg) {
    if (reg < 8) {
        const Channel& c = state_.channels[static_cast<std::size_t>(controller * 4 + (reg >> 1))];
        const std::uint16_t value = (reg & 1) ? c.count : c.address;
        return static_cast<std::uint8_t>(takeFlipFlop(controller) ? value >> 8 : value);
    }
    if (reg == kStatusCommand) {
        std::uint8_t status = 0;
        for (int i = 0; i < 4; ++i) {
            Channel& c = state_.channels[static_cast<std::size_t>(controller * 4 + i)];
            status = static_cast<std::uint8_t>(status | (c.terminalCount ? 1u << i : 0u));
            c.terminalCount = false;
        }
        return status;
    }
    return 0xFF;
}

std::uint8_t Dma::readPort(void* self, std::uint16_t port) {
    Dma& dma = *static_cast<Dma*>(self);
    if (port >= kPageBase && port < kPageBase + 0x10) {
        return dma.state_.pages[port - kPageBase];
    }
    if (port >= kSecondBase) {
        return dma.readRegister(1, (port - kSecondBase) >> 1);
    }
    return dma.readRegister(0, port);
}

void Dma::writePort(void* self, std::uint16_t port, std::uint8_t value) {
    Dma& dma = *static_cast<Dma*>(self);
    if (port >= kPageBase && port < kPageBase + 0x10) {
        dma.state_.pages[port - kPageBase] = value;
    } else if (port >= kSecondBase) {
        dma.writeRegister(1, (port - kSecondBase) >> 1, value);
    } else {
        dma.writeRegister(0, port, value);
    }
}

}  // namespace machine
