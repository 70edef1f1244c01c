// The expanded-memory manager behind interrupt 67h: handles owning 16 KB
// logical pages, a 64 KB page frame at segment 0xE000 with four physical
// pages, mapping, one saved mapping context per handle, reallocation and
// the status byte of every call (0 on success).
//
// The frame is ordinary machine memory. Mapping a page writes the bytes the
// frame quarter shows back to the page that was mapped there and copies the
// new page in, so whatever the program wrote through the frame is kept with
// its page, exactly as if the frame were a window onto it. A page shows in
// one quarter at a time: mapping it into a second quarter takes it out of
// the first, so its bytes never exist twice.
//
// The copies move only what can differ. Memory tells which quarters were
// written since they were filled; one that was not is already its page and
// goes back as it is. Every page, and every quarter, knows its extent: the
// bytes past it are zero. A quarter that shows a page of extent a and is
// filled with one of extent b takes b bytes and clears the rest up to a.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/memory.h"

namespace machine {

struct EmsConfig {
    bool present = true;
    std::uint32_t kilobytes = 4096;  // rounded down to whole 16 KB pages
};

class Ems {
public:
    static constexpr std::uint16_t kFrameSegment = 0xE000;
    static constexpr std::uint32_t kPageBytes = 16384;
    static constexpr int kPhysicalPages = 4;
    static constexpr std::uint16_t kUnmapPage = 0xFFFF;
    static constexpr int kMaxHandles = 255;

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

    bool present() const { return config_.present; }
    std::uint16_t totalPages() const { return totalPages_; }
    std::uint16_t freePages() const;

    Result pageFrame() const;                                                       // 41h
    Result allocate(std::uint16_t pages);                                           // 43h
    Result map(std::uint16_t handle, std::uint16_t logical, std::uint8_t physical); // 44h
    Result free(std::uint16_t handle);                                              // 45h
    Result saveMap(std::uint16_t handle);                                           // 47h
    Result restoreMap(std::uint16_t handle);                                        // 48h
    Result reallocate(std::uint16_t handle, std::uint16_t pages);                   // 51h

    // Pages a handle holds, or -1 when it is not open (for tests and tools).
    int pagesOf(std::uint16_t handle) const;
    void reset();

private:
    struct Mapping {
        int handle = -1;
        std::uint16_t logical = 0;
        bool operator==(const Mapping&) const = default;
    };
    using Context = std::array<Mapping, kPhysicalPages>;
    struct Handle {
        bool open = false;
        std::vector<std::uint8_t> bytes;     // pages * kPageBytes
        std::vector<std::uint16_t> extents;  // per page: the bytes past it are zero
        bool contextSaved = false;
        Context saved{};
    };

    bool validHandle(std::uint16_t handle) const;
    // The manager's own copies keep the extents true, so they note no write.
    std::uint8_t* frame(int physical) { return memory_.unwatchedAt(Linear(kFrameSegment, 0)) + physical * kPageBytes; }
    void resize(Handle& h, std::uint16_t pages);
    // Brings a written quarter's extent up to date and forgets the write.
    void settleQuarter(int physical);
    void unmapQuarter(int physical);
    void showQuarter(int physical, Mapping m);
    void setMapping(int physical, Mapping m);
    Result unavailable() const { return {kInternalError, 0}; }

    Memory& memory_;
    EmsConfig config_;
    std::uint16_t totalPages_ = 0;
    std::vector<Handle> handles_;
    Context mapping_{};
    std::array<std::uint32_t, kPhysicalPages> frameExtents_{};  // valid while not written
};

}  // namespace machine
