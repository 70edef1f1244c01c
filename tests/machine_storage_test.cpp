// The machine's large stores start zeroed without being written, and come
// back zeroed after a clear, a reset or a free, at addresses that stay put.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/gus_card.h"
#include "machine/memory.h"
#include "machine/pic.h"
#include "machine/port_bus.h"
#include "machine/xms.h"
#include "machine/zeroed_array.h"

namespace {

bool AllZero(const machine::ZeroedArray<std::uint8_t>& a) {
    return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(ZeroedArray, StartsZeroAndClearsInPlace) {
    // Sizes around a page boundary, and one the size of machine memory.
    for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                             std::size_t{machine::Memory::kSize + 1}}) {
        machine::ZeroedArray<std::uint8_t> a(size);
        ASSERT_EQ(a.size(), size);
        EXPECT_TRUE(AllZero(a)) << size;
        std::uint8_t* const at = a.data();
        a[0] = 1;
        a[size / 2] = 2;
        a[size - 1] = 3;
        EXPECT_EQ(a[size - 1], 3);
        a.clear();
        EXPECT_EQ(a.data(), at) << size;
        EXPECT_TRUE(AllZero(a)) << size;
        a[size - 1] = 4;  // still writable after the clear
        EXPECT_EQ(a[size - 1], 4);
    }
}

TEST(ZeroedArray, PointersStartNullAndMovesHandOverTheStorage) {
    machine::ZeroedArray<const int*> table(65536);
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](const int* p) { return p == nullptr; }));

    machine::ZeroedArray<std::uint8_t> a(100);
    a[99] = 7;
    const std::uint8_t* const at = a.data();
    machine::ZeroedArray<std::uint8_t> b(std::move(a));
    EXPECT_EQ(b.data(), at);
    EXPECT_EQ(b[99], 7);
    EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    machine::ZeroedArray<std::uint8_t> c(10);
    c = std::move(b);
    EXPECT_EQ(c.size(), 100u);
    EXPECT_EQ(c[99], 7);
}

TEST(MachineStorage, MemoryClearKeepsPointersAndZeroes) {
    machine::Memory memory;
    std::uint8_t* const text = memory.at(machine::Memory::kTextBase);
    memory.write32(machine::Memory::kSize - 4, 0xDEADBEEF);
    *text = 0x41;
    memory.clear();
    EXPECT_EQ(memory.at(machine::Memory::kTextBase), text);
    EXPECT_EQ(*text, 0);
    EXPECT_EQ(memory.read32(machine::Memory::kSize - 4), 0u);
}

TEST(MachineStorage, FreedExtendedBlockComesBackZeroed) {
    machine::Memory memory;
    machine::Xms xms(memory, machine::XmsConfig{true, 64});
    const machine::Xms::Result a = xms.allocate(4);
    ASSERT_EQ(a.ax, 1);
    ASSERT_EQ(xms.blockOf(a.dx).size(), 4096u);
    const std::uint32_t record = 0x1000;
    std::memset(memory.at(0x2000), 0x5A, 16);
    memory.write32(record, 16);
    memory.write16(record + 4, 0);
    memory.write32(record + 6, 0x0200u << 16);  // 0200:0000
    memory.write16(record + 10, a.dx);
    memory.write32(record + 12, 4080);
    ASSERT_EQ(xms.move(record).ax, 1);
    EXPECT_EQ(xms.blockOf(a.dx)[4095], 0x5A);
    ASSERT_EQ(xms.free(a.dx).ax, 1);
    EXPECT_TRUE(xms.blockOf(a.dx).empty());

    const machine::Xms::Result again = xms.allocate(4);
    ASSERT_EQ(again.dx, a.dx);  // the same handle, with fresh bytes
    EXPECT_EQ(xms.blockOf(again.dx)[4095], 0);
    EXPECT_EQ(xms.queryFree().dx, 60);
}

TEST(MachineStorage, UltraSoundResetZeroesItsMemory) {
    machine::Clock clock;
    machine::PortBus bus(clock);
    machine::Cpu cpu;
    machine::Pic pic(bus, cpu);
    machine::SoundOutput* output = nullptr;
    machine::Gus gus(clock, bus, pic, output, machine::GusConfig{0x240, 11});
    for (std::uint32_t address : {0u, machine::Gus::kDramSize / 2, machine::Gus::kDramSize - 1}) {
        EXPECT_EQ(gus.peek(address), 0) << address;
        gus.poke(address, 0x77);
    }
    EXPECT_EQ(gus.peek(machine::Gus::kDramSize - 1), 0x77);
    gus.reset();
    for (std::uint32_t address : {0u, machine::Gus::kDramSize / 2, machine::Gus::kDramSize - 1}) {
        EXPECT_EQ(gus.peek(address), 0) << address;
    }
}

}  // namespace
