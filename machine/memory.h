// The first megabyte of the address space (plus the 64 KB above it that
// real mode can reach), as one byte array. Its pages cost nothing until they
// are touched (see zeroed_array.h): most of the megabyte never is.
//
// One window of it can belong to a device that maps other storage there,
// in chunks of a fixed size: the expanded-memory frame does. Such a device
// fills a chunk only when it is looked at and copies back only chunks that
// were written, so that mapping costs nothing until the bytes are used:
//
//   - at() (mutable) fills and notes as written every chunk from its address
//     to the end of the window;
//   - at() (const) fills every chunk from its address to the end of the
//     window;
//   - view() fills just the bytes it is asked for, or points into the
//     device's own storage where the device can show them from there;
//   - read16() and read32() fill their bytes, write16() and write32() fill
//     and note their chunks, clear() fills and notes them all.
//
// A pointer into the window shows what was mapped when it was taken: it is
// used before the next call into the device, and a pointer from view() only
// for the bytes it asked for.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "machine/zeroed_array.h"

namespace machine {

constexpr std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
    return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

// The device behind a window of memory.
class MemoryWindow {
public:
    // Makes window bytes [first, end) (offsets into the window) show what
    // is mapped there.
    virtual void fill(std::uint32_t first, std::uint32_t end) = 0;
    // Window bytes [first, end) where the device keeps them itself, when it
    // can show them so without copying (nullptr otherwise): the pointer is
    // to byte `first`, and Memory::kReadSlack bytes past `end` may be read through it.
    virtual const std::uint8_t* direct(std::uint32_t first, std::uint32_t end) const = 0;

protected:
    ~MemoryWindow() = default;
};

class Memory {
public:
    static constexpr std::uint32_t kSize = 0x110000;
    static constexpr std::uint32_t kGraphicsBase = 0xA0000;
    static constexpr std::uint32_t kTextBase = 0xB8000;
    static constexpr std::uint32_t kBiosData = 0x400;
    static constexpr int kMaxWindowChunks = 32;
    // Bytes after the end that a reader of a view may load (and not use):
    // the array has them too.
    static constexpr std::uint32_t kReadSlack = 32;

    Memory() : bytes_(kSize + kReadSlack) {}

    // Debug builds check every address against the array: real mode reaches
    // no further than FFFF:FFFF, and a word must not run past the end.
    std::uint8_t* at(std::uint32_t linear) {
        assert(linear < kSize);
        if (linear - windowBegin_ < windowBytes_) {
            prepareWrite(linear, windowBegin_ + windowBytes_ - 1);
        }
        return bytes_.data() + linear;
    }
    const std::uint8_t* at(std::uint32_t linear) const {
        assert(linear < kSize);
        if (linear - windowBegin_ < windowBytes_) {
            prepareRead(linear, windowBegin_ + windowBytes_);
        }
        return bytes_.data() + linear;
    }
    std::uint8_t* at(std::uint16_t segment, std::uint16_t offset) { return at(Linear(segment, offset)); }
    // Bytes [linear, linear + length) for reading. Inside the window the
    // device may show them from its own storage instead of the window's
    // bytes; either way kReadSlack bytes past them may be read (and not used).
    const std::uint8_t* view(std::uint32_t linear, std::uint32_t length) const {
        assert(linear <= kSize && length <= kSize - linear);
        if (unfilled_ != 0 && length != 0 && linear - windowBegin_ < windowBytes_ &&
            length <= windowBegin_ + windowBytes_ - linear) {
            const std::uint32_t first = linear - windowBegin_;
            if (const std::uint8_t* shown = device_->direct(first, first + length)) {
                return shown;
            }
        }
        prepareRead(linear, linear + length);
        return bytes_.data() + linear;
    }

    std::uint16_t read16(std::uint32_t linear) const {
        assert(linear < kSize - 1);
        prepareRead(linear, linear + 2);
        return static_cast<std::uint16_t>(bytes_[linear] | (bytes_[linear + 1] << 8));
    }
    void write16(std::uint32_t linear, std::uint16_t value) {
        assert(linear < kSize - 1);
        prepareWrite(linear, linear + 1);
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
        if (windowBytes_ != 0) {
            prepareWrite(windowBegin_, windowBegin_ + windowBytes_ - 1);
        }
        bytes_.clear();
    }

    // ---- For the device behind the window ----

    // Gives `chunks` chunks of `chunkBytes` (a power of two) from `begin` to
    // `device`, all of them counted as written (what they hold is not known
    // yet) and filled.
    void attachWindow(std::uint32_t begin, int chunks, std::uint32_t chunkBytes, MemoryWindow* device) {
        windowBegin_ = begin;
        chunkShift_ = static_cast<std::uint32_t>(std::countr_zero(chunkBytes));
        windowBytes_ = static_cast<std::uint32_t>(chunks) << chunkShift_;
        allChunks_ = chunks >= kMaxWindowChunks ? ~0u : (1u << chunks) - 1;
        written_ = allChunks_;
        unfilled_ = 0;
        device_ = device;
    }
    void detachWindow() { attachWindow(0, 0, 1, nullptr); }
    // The device's own copies, which fill nothing and note nothing.
    std::uint8_t* deviceAt(std::uint32_t linear) { return bytes_.data() + linear; }
    // Bit c: chunk c may have been written since it was last forgotten.
    std::uint32_t writtenChunks() const { return written_; }
    void forgetWrites(std::uint32_t chunks) { written_ &= ~chunks; }
    // Bit c: chunk c is not yet wholly what is mapped there.
    void markUnfilled(std::uint32_t chunks) { unfilled_ |= chunks; }
    void markFilled(std::uint32_t chunks) { unfilled_ &= ~chunks; }

private:
    // The window's chunks that bytes `first` to `last` (inclusive) reach.
    std::uint32_t chunksOf(std::uint32_t first, std::uint32_t last) const {
        if (windowBytes_ == 0 || last < windowBegin_ || first >= windowBegin_ + windowBytes_) {
            return 0;
        }
        const std::uint32_t low = first < windowBegin_ ? 0 : (first - windowBegin_) >> chunkShift_;
        const std::uint32_t high = std::min(last - windowBegin_, windowBytes_ - 1) >> chunkShift_;
        const std::uint32_t upTo = high + 1 >= kMaxWindowChunks ? ~0u : (1u << (high + 1)) - 1;
        return allChunks_ & (~0u << low) & upTo;
    }
    // Bytes [first, end) are about to be read.
    void prepareRead(std::uint32_t first, std::uint32_t end) const {
        if (unfilled_ == 0 || end <= first || (chunksOf(first, end - 1) & unfilled_) == 0) {
            return;
        }
        const std::uint32_t from = std::max(first, windowBegin_) - windowBegin_;
        const std::uint32_t to = std::min(end, windowBegin_ + windowBytes_) - windowBegin_;
        device_->fill(from, to);
    }
    // Bytes `first` to `last` (inclusive) are about to be written: their
    // chunks are filled whole and noted.
    void prepareWrite(std::uint32_t first, std::uint32_t last) {
        const std::uint32_t chunks = chunksOf(first, last);
        if (chunks == 0) {
            return;
        }
        if ((chunks & unfilled_) != 0) {
            const auto low = static_cast<std::uint32_t>(std::countr_zero(chunks));
            const auto end = static_cast<std::uint32_t>(std::bit_width(chunks));
            device_->fill(low << chunkShift_, end << chunkShift_);
        }
        written_ |= chunks;
    }

    ZeroedArray<std::uint8_t> bytes_;
    std::uint32_t windowBegin_ = 0;
    std::uint32_t windowBytes_ = 0;
    std::uint32_t chunkShift_ = 0;
    std::uint32_t allChunks_ = 0;
    std::uint32_t written_ = 0;
    std::uint32_t unfilled_ = 0;
    MemoryWindow* device_ = nullptr;
};

}  // namespace machine
