#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "machine/machine.h"

namespace {

using machine::Dma;

struct ChannelPorts {
    std::uint16_t address, count, page, mask, mode, flipFlop;
};

ChannelPorts PortsOf(int channel) {
    static constexpr std::array<std::uint16_t, 8> kPages = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
    const int sub = channel & 3;
    if (channel < 4) {
        return {static_cast<std::uint16_t>(sub * 2),
                static_cast<std::uint16_t>(sub * 2 + 1),
                kPages[static_cast<std::size_t>(channel)],
                0x0A,
                0x0B,
                0x0C};
    }
    return {static_cast<std::uint16_t>(0xC0 + sub * 4),
            static_cast<std::uint16_t>(0xC2 + sub * 4),
            kPages[static_cast<std::size_t>(channel)],
            0xD4,
            0xD6,
            0xD8};
}

// The usual programming sequence: mask, flip-flop, mode, address, page, count, unmask.
void Program(machine::PortBus& bus, int channel, std::uint8_t mode, std::uint16_t address, std::uint8_t page,
             std::uint16_t count) {
    const ChannelPorts p = PortsOf(channel);
    bus.write8(p.mask, static_cast<std::uint8_t>(4 | (channel & 3)));
    bus.write8(p.flipFlop, 0);
    bus.write8(p.mode, static_cast<std::uint8_t>(mode | (channel & 3)));
    bus.write8(p.address, static_cast<std::uint8_t>(address));
    bus.write8(p.address, static_cast<std::uint8_t>(address >> 8));
    bus.write8(p.page, page);
    bus.write8(p.count, static_cast<std::uint8_t>(count));
    bus.write8(p.count, static_cast<std::uint8_t>(count >> 8));
    bus.write8(p.mask, static_cast<std::uint8_t>(channel & 3));
}

constexpr std::uint8_t kSingleRead = 0x48;

void FillCounting(machine::Memory& memory, std::uint32_t at, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        *memory.at(static_cast<std::uint32_t>(at + i)) = static_cast<std::uint8_t>(i * 7 + 3);
    }
}

TEST(Dma, ByteChannelDeliversCountPlusOneBytesThenMasksAtTerminalCount) {
    machine::Machine m;
    FillCounting(m.memory, 0x23456, 2048);
    Program(m.bus, 1, kSingleRead, 0x3456, 0x02, 1023);
    ASSERT_FALSE(m.dma.masked(1));
    EXPECT_EQ(m.dma.physicalAddress(1), 0x23456u);

    std::vector<std::uint8_t> got(2048, 0);
    // Taken in two pieces: the channel keeps its place between them.
    EXPECT_EQ(m.dma.read(1, got.data(), 1000), 1000u);
    EXPECT_FALSE(m.dma.masked(1));
    EXPECT_EQ(m.dma.read(1, got.data() + 1000, 1048), 24u);
    EXPECT_TRUE(m.dma.masked(1));
    for (std::size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(got[i], static_cast<std::uint8_t>(i * 7 + 3)) << i;
    }
    EXPECT_EQ(m.dma.read(1, got.data(), 16), 0u);

    // The current count wrapped to 0xFFFF and the address moved on; the status
    // register shows terminal count once.
    m.bus.write8(0x0C, 0);
    EXPECT_EQ(m.bus.read8(0x03), 0xFF);
    EXPECT_EQ(m.bus.read8(0x03), 0xFF);
    EXPECT_EQ(m.bus.read8(0x02), 0x56);
    EXPECT_EQ(m.bus.read8(0x02), 0x38);
    EXPECT_EQ(m.bus.read8(0x08) & 0x0F, 0x02);
    EXPECT_EQ(m.bus.read8(0x08) & 0x0F, 0x00);

    // Unmasked again without a new count, it runs a full 65536 transfers.
    m.bus.write8(0x0A, 1);
    EXPECT_EQ(m.dma.read(1, got.data(), 2048), 2048u);
    EXPECT_FALSE(m.dma.masked(1));
}

TEST(Dma, WordChannelsCountAndAddressInWords) {
    machine::Machine m;
    // Word address 0x1000 on page 0x03: the page's low bit is not part of the
    // address, so this is (0x02 << 16) | (0x1000 << 1) = 0x22000.
    FillCounting(m.memory, 0x22000, 64);
    Program(m.bus, 5, kSingleRead, 0x1000, 0x03, 3);  // four words
    EXPECT_EQ(m.dma.physicalAddress(5), 0x22000u);

    std::vector<std::uint8_t> got(64, 0);
    EXPECT_EQ(m.dma.read(5, got.data(), 7), 6u) << "whole words only";
    EXPECT_EQ(m.dma.read(5, got.data() + 6, 64), 2u);
    EXPECT_TRUE(m.dma.masked(5));
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(got[i], static_cast<std::uint8_t>(i * 7 + 3)) << i;
    }
    // Masking channel 5 through 0xD4 leaves channel 1 of the first controller alone.
    Program(m.bus, 1, kSingleRead, 0, 0, 0);
    m.bus.write8(0xD4, 5);
    EXPECT_FALSE(m.dma.masked(1));
}

TEST(Dma, AddressWrapsInsideItsPageWithoutCarry) {
    machine::Machine m;
    *m.memory.at(0x1FFFF) = 0x11;
    *m.memory.at(0x10000) = 0x22;
    *m.memory.at(0x20000) = 0x33;
    Program(m.bus, 3, kSingleRead, 0xFFFF, 0x01, 1);
    std::array<std::uint8_t, 2> got{};
    ASSERT_EQ(m.dma.read(3, got.data(), 2), 2u);
    EXPECT_EQ(got[0], 0x11);
    EXPECT_EQ(got[1], 0x22);

    // Words wrap inside 128 KB.
    m.memory.write16(0x3FFFE, 0x4455);
    m.memory.write16(0x20000, 0x6677);
    Program(m.bus, 6, kSingleRead, 0xFFFF, 0x02, 1);
    std::array<std::uint8_t, 4> words{};
    ASSERT_EQ(m.dma.read(6, words.data(), 4), 4u);
    EXPECT_EQ(words, (std::array<std::uint8_t, 4>{0x55, 0x44, 0x77, 0x66}));
}

TEST(Dma, AutoInitialiseReloadsTheBaseRegistersAtTerminalCount) {
    machine::Machine m;
    FillCounting(m.memory, 0x5000, 4);
    Program(m.bus, 1, kSingleRead | Dma::kModeAutoInit, 0x5000, 0, 3);
    std::array<std::uint8_t, 10> got{};
    EXPECT_EQ(m.dma.read(1, got.data(), got.size()), got.size());
    EXPECT_FALSE(m.dma.masked(1));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], static_cast<std::uint8_t>((i % 4) * 7 + 3)) << i;
    }
}

TEST(Dma, NothingMovesThroughAChannelThatIsMaskedOrSetForAnotherDirection) {
    struct Case {
        const char* what;
        std::uint8_t mode;
        bool unmask;
    };
    for (const Case& c :
         {Case{"masked", kSingleRead, false}, Case{"device to memory", 0x44, true}, Case{"verify", 0x40, true}}) {
        machine::Machine m;
        Program(m.bus, 2, c.mode, 0x100, 0, 15);
        if (!c.unmask) {
            m.bus.write8(0x0A, 4 | 2);
        }
        std::array<std::uint8_t, 16> got{};
        EXPECT_EQ(m.dma.read(2, got.data(), got.size()), 0u) << c.what;
    }
}

TEST(Dma, ReadsBeyondMemoryFloatHighAndMasterClearMasksTheController) {
    machine::Machine m;
    Program(m.bus, 0, kSingleRead, 0xFFFE, 0xFF, 1);
    std::array<std::uint8_t, 2> got{};
    EXPECT_EQ(m.dma.read(0, got.data(), 2), 2u);
    EXPECT_EQ(got, (std::array<std::uint8_t, 2>{0xFF, 0xFF}));

    Program(m.bus, 2, kSingleRead, 0, 0, 10);
    Program(m.bus, 7, kSingleRead, 0, 0, 10);
    m.bus.write8(0x0D, 0);
    EXPECT_TRUE(m.dma.masked(2));
    EXPECT_FALSE(m.dma.masked(7));
    m.bus.write8(0x0E, 0);  // clear all masks
    EXPECT_FALSE(m.dma.masked(2));
    m.bus.write8(0xDE, 0x0F);  // set all masks of the second controller
    EXPECT_TRUE(m.dma.masked(7));
}

}  // namespace
