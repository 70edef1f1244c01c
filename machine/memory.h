// The first megabyte of the address space (plus the 64 KB above it that
// real mode can reach), as one byte array.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace machine {

constexpr std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
    return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

class Memory {
public:
    static constexpr std::uint32_t kSize = 0x110000;
    static constexpr std::uint32_t kGraphicsBase = 0xA0000;
    static constexpr std::uint32_t kTextBase = 0xB8000;
    static constexpr std::uint32_t kBiosData = 0x400;

    Memory() : bytes_(kSize, 0) {}

    std::uint8_t* at(std::uint32_t linear) { return bytes_.data() + linear; }
    const std::uint8_t* at(std::uint32_t linear) const { return bytes_.data() + linear; }
    std::uint8_t* at(std::uint16_t segment, std::uint16_t offset) { return at(Linear(segment, offset)); }

    std::uint16_t read16(std::uint32_t linear) const {
        return static_cast<std::uint16_t>(bytes_[linear] | (bytes_[linear + 1] << 8));
    }
    void write16(std::uint32_t linear, std::uint16_t value) {
        bytes_[linear] = static_cast<std::uint8_t>(value);
        bytes_[linear + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    std::uint32_t read32(std::uint32_t linear) const {
        return read16(linear) | (static_cast<std::uint32_t>(read16(linear + 2)) << 16);
    }
    void write32(std::uint32_t linear, std::uint32_t value) {
        write16(linear, static_cast<std::uint16_t>(value));
        write16(linear + 2, static_cast<std::uint16_t>(value >> 16));
    }

    void clear() { std::memset(bytes_.data(), 0, bytes_.size()); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace machine
