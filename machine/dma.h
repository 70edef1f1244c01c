// The two cascaded 8237 DMA controllers of an AT, with their page registers.
//
// Channels 0..3 (ports 0x00..0x0F) move bytes; channels 4..7 (ports
// 0xC0..0xDE, every other port) move 16-bit words, count in words and
// address in words: the physical address is ((page & 0xFE) << 16) | (address
// << 1). An address wraps inside its 64 KB (or 128 KB) page and never carries
// into the page register. The count is one less than the transfers; at
// terminal count it wraps to 0xFFFF and the channel either reloads its base
// registers (auto-initialise) or masks itself.
//
// Devices take their data through read(): the channel must be unmasked and
// programmed for memory-to-device transfers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/memory.h"
#include "machine/port_bus.h"

namespace machine {

class Dma {
public:
    static constexpr int kChannels = 8;
    // Mode register fields.
    static constexpr std::uint8_t kModeTransferMask = 0x0C;
    static constexpr std::uint8_t kModeMemoryToDevice = 0x08;
    static constexpr std::uint8_t kModeAutoInit = 0x10;
    static constexpr std::uint8_t kModeDecrement = 0x20;

    struct Channel {
        std::uint16_t baseAddress = 0;
        std::uint16_t baseCount = 0;
        std::uint16_t address = 0;  // current address
        std::uint16_t count = 0;    // current count: transfers left minus one
        std::uint8_t mode = 0;
        bool masked = true;
        bool terminalCount = false;  // reached since the status was last read
    };

    struct State {
        std::array<Channel, kChannels> channels{};
        std::array<bool, 2> flipFlop{};        // per controller: the next byte is the high one
        std::array<std::uint8_t, 16> pages{};  // ports 0x80..0x8F
    };

    Dma(PortBus& bus, Memory& memory);
    Dma(const Dma&) = delete;
    Dma& operator=(const Dma&) = delete;

    // Moves up to `bytes` from memory into `dst` through `channel` (whole
    // words on channels 4..7) and returns the bytes moved: fewer when the
    // channel masks itself at terminal count, none while it is masked or
    // programmed for another direction.
    std::size_t read(int channel, std::uint8_t* dst, std::size_t bytes);

    bool masked(int channel) const { return state_.channels[static_cast<std::size_t>(channel)].masked; }
    std::uint8_t page(int channel) const;
    // The physical address the channel's next transfer reads.
    std::uint32_t physicalAddress(int channel) const;

    const State& state() const { return state_; }
    void reset();

private:
    static std::uint8_t readPort(void* self, std::uint16_t port);
    static void writePort(void* self, std::uint16_t port, std::uint8_t value);
    void writeRegister(int controller, int reg, std::uint8_t value);
    std::uint8_t readRegister(int controller, int reg);
    void masterClear(int controller);
    // The next byte of a 16-bit register through the controller's flip-flop.
    bool takeFlipFlop(int controller);
    void advance(Channel& channel, bool& stop);
    std::size_t plainRun(int channel, std::size_t transfers) const;

    Memory& memory_;
    State state_;
    PortHandler handler_;
};

}  // namespace machine
