// The expanded-memory manager behind interrupt 67h: handles owning 16 KB
// logical pages, a 64 KB page frame at segment 0xE000 with four physical
// pages, mapping, one saved mapping context per handle, reallocation and
// the status byte of every call (0 on success).
//
// The frame is a window of machine memory (see memory.h) that the manager
// fills from the mapped pages as the program looks at it: mapping a page
// copies nothing, and reading a few bytes of it copies those bytes. A
// quarter the program wrote to is copied back to its page when another page
// takes its place, so whatever was written through the frame is kept with
// its page, exactly as if the frame were a window onto it. A page shows in
// one quarter at a time: mapping it into a second quarter takes it out of
// the first, so its bytes never exist twice.
//
// Every page, and every quarter, knows its extent, past which its bytes are
// zero, so copies stop there. What an unmapped quarter shows is whatever
// it last held.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/memory.h"
#include "machine/zeroed_array.h"

namespace machine {

struct EmsConfig {
    bool present = true;
    std::uint32_t kilobytes = 4096;  // rounded down to whole 16 KB pages
};

class Ems final : public MemoryWindow {
public:
    static constexpr std::uint16_t kFrameSegment = 0xE000;
    static constexpr std::uint32_t kPageBytes = 16384;
    static constexpr int kPhysicalPages = 4;
    static constexpr std::uint16_t kUnmapPage = 0xFFFF;
    static constexpr int kMaxHandles = 255;
    // Bytes after a handle's last page that a reader through direct() may load.
    static constexpr std::uint32_t kReadSlack = 32;

    // Status bytes, as the manager returns them in AH.
    static constexpr std::uint8_t kOk = 0x00;
    static constexpr std::uint8_t kInternalError = 0x80;
    static constexpr std::uint8_t kBadHandle = 0x83;
    static constexpr std::uint8_t kNoHandles = 0x85;
    static constexpr std::uint8_t kNotEnoughPagesTotal = 0x87;
    static constexpr std::uint8_t kNotEnoughPagesFree = 0x88;
    static constexpr std::uint8_t kLogicalPageOutOfRange = 0x8A;
    static constexpr std::uint8_t kPhysicalPageOutOfRange = 0x8B;
    static constexpr std::uint8_t kContextAlreadySaved = 0x8D;
    static constexpr std::uint8_t kNoSavedContext = 0x8E;

    struct Result {
        std::uint8_t status;
        std::uint16_t value;  // BX or DX, whichever the function returns
    };

    Ems(Memory& memory, EmsConfig config);
    ~Ems();
    Ems(const Ems&) = delete;
    Ems& operator=(const Ems&) = delete;

    bool present() const { return config_.present; }
    std::uint16_t totalPages() const { return totalPages_; }
    std::uint16_t freePages() const;

    Result pageFrame() const;                                                        // 41h
    Result allocate(std::uint16_t pages);                                            // 43h
    Result map(std::uint16_t handle, std::uint16_t logical, std::uint8_t physical);  // 44h
    Result free(std::uint16_t handle);                                               // 45h
    Result saveMap(std::uint16_t handle);                                            // 47h
    Result restoreMap(std::uint16_t handle);                                         // 48h
    Result reallocate(std::uint16_t handle, std::uint16_t pages);                    // 51h

    // Pages a handle holds, or -1 when it is not open (for tests and tools).
    int pagesOf(std::uint16_t handle) const;
    void reset();

    // The frame bytes [first, end) made to show their pages.
    void fill(std::uint32_t first, std::uint32_t end) override;
    // The bytes from a handle's own pages while the quarters they reach show
    // consecutive pages of one handle in order and none was written.
    const std::uint8_t* direct(std::uint32_t first, std::uint32_t end) const override;

private:
    struct Mapping {
        int handle = -1;
        std::uint16_t logical = 0;
        bool operator==(const Mapping&) const = default;
    };
    using Context = std::array<Mapping, kPhysicalPages>;
    struct Handle {
        bool open = false;
        std::uint16_t pages = 0;
        // Room for every page the manager has, at a fixed place, so that a
        // handle grows without copying and its pages follow one another;
        // pages nobody wrote cost nothing. kReadSlack zero bytes follow.
        ZeroedArray<std::uint8_t> bytes;
        std::vector<std::uint16_t> extents;  // per page held: the bytes past it are zero
        bool contextSaved = false;
        Context saved{};
    };

    bool validHandle(std::uint16_t handle) const;
    // The manager's own copies keep the extents true, so they note no write.
    std::uint8_t* frame(int physical) {
        return memory_.deviceAt(Linear(kFrameSegment, 0)) + static_cast<std::uint32_t>(physical) * kPageBytes;
    }
    // Which bytes of a quarter show its page: [first, end), empty at first.
    struct Shown {
        std::uint32_t first = 0;
        std::uint32_t end = 0;
    };

    void resize(Handle& h, std::uint16_t pages);
    // Brings a written quarter's extent up to date and forgets the write.
    void settleQuarter(int physical);
    void unmapQuarter(int physical);
    // The quarter shows nothing, without copying back.
    void forgetQuarter(int physical);
    void showQuarter(int physical, Mapping m);
    void fillQuarter(int physical, std::uint32_t first, std::uint32_t end);
    void copyIn(int physical, std::uint32_t first, std::uint32_t end);
    void setMapping(int physical, Mapping m);
    Result unavailable() const { return {kInternalError, 0}; }

    Memory& memory_;
    EmsConfig config_;
    std::uint16_t totalPages_ = 0;
    std::vector<Handle> handles_;
    Context mapping_{};
    std::array<std::uint32_t, kPhysicalPages> frameExtents_{};  // valid while not written
    std::array<Shown, kPhysicalPages> shown_{};
};

}  // namespace machine
