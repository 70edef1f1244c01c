// The extended-memory driver: detection through the multiplex interrupt,
// handles owning blocks of whole kilobytes, the free-memory query and moves
// between blocks and conventional memory. Extended memory is its own byte
// array; conventional memory is the machine's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "machine/memory.h"
#include "machine/zeroed_array.h"

namespace machine {

struct XmsConfig {
    bool present = true;
    std::uint32_t kilobytes = 4096;
};

class Xms {
public:
    static constexpr int kMaxHandles = 32;

    // Error bytes (BL) of a failed call.
    static constexpr std::uint8_t kNotImplemented = 0x80;
    static constexpr std::uint8_t kNoMemory = 0xA0;
    static constexpr std::uint8_t kNoHandles = 0xA1;
    static constexpr std::uint8_t kBadHandle = 0xA2;
    static constexpr std::uint8_t kBadSourceHandle = 0xA3;
    static constexpr std::uint8_t kBadSourceOffset = 0xA4;
    static constexpr std::uint8_t kBadDestinationHandle = 0xA5;
    static constexpr std::uint8_t kBadDestinationOffset = 0xA6;
    static constexpr std::uint8_t kBadLength = 0xA7;

    // AX, BL and DX as the driver returns them.
    struct Result {
        std::uint16_t ax;
        std::uint8_t bl;
        std::uint16_t dx;
    };

    // The extended-memory move record, as the program lays it out in memory.
    static constexpr std::uint32_t kMoveRecordBytes = 16;

    Xms(Memory& memory, XmsConfig config);

    bool installed() const { return config_.present; }  // 2Fh, AX = 4300h gives AL = 80h
    Result queryFree() const;                           // 08h: largest block in AX, total in DX
    Result allocate(std::uint16_t kilobytes);           // 09h
    Result free(std::uint16_t handle);                  // 0Ah
    Result move(std::uint32_t recordAddress);           // 0Bh, DS:SI as a linear address

    // Bytes of an open block, for tests and tools; empty when not open.
    std::span<const std::uint8_t> blockOf(std::uint16_t handle) const;
    void reset();

private:
    struct Block {
        bool open = false;
        ZeroedArray<std::uint8_t> bytes;  // zero pages until the program writes them
    };
    struct End {
        std::uint8_t* bytes;
        std::uint8_t error;
    };

    std::uint32_t usedKilobytes() const;
    bool validHandle(std::uint16_t handle) const;
    End locate(std::uint16_t handle, std::uint32_t offset, std::uint32_t length, bool source);
    Result fail(std::uint8_t error) const { return {0, error, 0}; }

    Memory& memory_;
    XmsConfig config_;
    std::vector<Block> blocks_;
};

}  // namespace machine
