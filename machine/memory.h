// The first megabyte of the address space (plus the 64 KB above it that
// real mode can reach), as one byte array.
//
// One window of it can be watched for writes, in chunks of a fixed size:
// the expanded-memory frame is, so that its manager copies back only the
// quarters that were written. Every mutable access notes the chunks it may
// reach: at() from its address to the end of the window (a pointer into
// the window is used before the next call into the device that watches
// it), write16() and write32() their own bytes, clear() all of them. Reads
// through the const accessors note nothing, so readers of the window take
// it as const.
#pragma once

#include <algorithm>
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
    static constexpr int kMaxWatchedChunks = 32;

    Memory() : bytes_(kSize, 0) {}

    std::uint8_t* at(std::uint32_t linear) {
        if (linear - watchBegin_ < watchBytes_) {
            noteWrite(linear, watchBegin_ + watchBytes_ - 1);
        }
        return bytes_.data() + linear;
    }
    const std::uint8_t* at(std::uint32_t linear) const { return bytes_.data() + linear; }
    std::uint8_t* at(std::uint16_t segment, std::uint16_t offset) { return at(Linear(segment, offset)); }

    std::uint16_t read16(std::uint32_t linear) const {
        return static_cast<std::uint16_t>(bytes_[linear] | (bytes_[linear + 1] << 8));
    }
    void write16(std::uint32_t linear, std::uint16_t value) {
        noteWrite(linear, linear + 1);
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

    void clear() {
        std::memset(bytes_.data(), 0, bytes_.size());
        written_ = allChunks_;
    }

    // Starts watching `chunks` chunks of `chunkBytes` from `begin`, with all
    // of them counted as written (what they hold is not known yet).
    void watchWrites(std::uint32_t begin, int chunks, std::uint32_t chunkBytes) {
        watchBegin_ = begin;
        chunkBytes_ = chunkBytes;
        watchBytes_ = static_cast<std::uint32_t>(chunks) * chunkBytes;
        allChunks_ = chunks >= kMaxWatchedChunks ? ~0u : (1u << chunks) - 1;
        written_ = allChunks_;
    }
    // For the device that watches: its own writes, which it accounts for.
    std::uint8_t* unwatchedAt(std::uint32_t linear) { return bytes_.data() + linear; }
    // Bit c: chunk c may have been written since it was last forgotten.
    std::uint32_t writtenChunks() const { return written_; }
    void forgetWrites(std::uint32_t chunks) { written_ &= ~chunks; }

private:
    // Notes the chunks that bytes `first` to `last` (inclusive) reach.
    void noteWrite(std::uint32_t first, std::uint32_t last) {
        if (watchBytes_ == 0 || last < watchBegin_ || first >= watchBegin_ + watchBytes_) {
            return;
        }
        const std::uint32_t low = first < watchBegin_ ? 0 : (first - watchBegin_) / chunkBytes_;
        const std::uint32_t high = std::min(last - watchBegin_, watchBytes_ - 1) / chunkBytes_;
        const std::uint32_t upTo = high + 1 >= kMaxWatchedChunks ? ~0u : (1u << (high + 1)) - 1;
        written_ |= allChunks_ & (~0u << low) & upTo;
    }

    std::vector<std::uint8_t> bytes_;
    std::uint32_t watchBegin_ = 0;
    std::uint32_t watchBytes_ = 0;
    std::uint32_t chunkBytes_ = 1;
    std::uint32_t allChunks_ = 0;
    std::uint32_t written_ = 0;
};

}  // namespace machine
