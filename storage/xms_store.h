// The pattern store in extended memory: every pattern in one 750 KB block,
// the one the replayer needs copied into a conventional page buffer when the
// sequencer announces or acquires it.
#pragma once

#include <array>
#include <cstdint>

#include "machine/xms.h"
#include "platform/dos.h"
#include "storage/pattern_store.h"

namespace storage {

constexpr std::uint16_t kXmsBlockKilobytes = 750;
constexpr std::uint32_t kXmsBlockBytes = kXmsBlockKilobytes * 1024u;
constexpr std::uint16_t kPageBufferBytes = 10240;
constexpr int kXmsSlots = 129;

// InstallXmsStore results.
constexpr std::uint16_t kXmsInstalled = 0;
constexpr std::uint16_t kXmsNoDriver = 1;
constexpr std::uint16_t kXmsTooLittleFree = 2;
constexpr std::uint16_t kXmsAllocateFailed = 3;

// The loadError a pattern gets that lies beyond the block.
constexpr std::uint16_t kXmsPatternBeyondBlock = 1;

struct XmsStore {
    XmsStore(machine::Xms& xmsDriver, platform::Dos& dosServices, std::uint16_t& playerLoadError)
        : driver(xmsDriver), dos(dosServices), loadError(playerLoadError) {}
    machine::Xms& driver;
    platform::Dos& dos;
    std::uint16_t& loadError;  // the player's, set when a pattern cannot be reserved

    bool xmsEntry = false;  // the driver's control function was found
    std::uint16_t xmsStatus = 0;
    std::uint8_t xmsError = 0;
    std::uint16_t xmsHandle = 0;
    std::uint32_t pageBuffer = 0;  // heap address
    std::uint32_t moveRecord = 0;  // heap address of the 16-byte move record
    std::int16_t cachedPattern = -1;
    std::array<std::int32_t, kXmsSlots> patternOffset{};
    bool xmsInUse = false;
    std::uint16_t patternCount = 0;
    std::uint16_t patternSize = 0;
    std::uint32_t moves = 0;  // moves made, so a test can count the copies
};

bool XmsDetect(XmsStore& s);
std::uint16_t XmsQueryFree(XmsStore& s);  // total free KB
std::uint16_t XmsAllocate(XmsStore& s, std::uint16_t kilobytes);
void XmsFree(XmsStore& s, std::uint16_t handle);
void XmsMove(XmsStore& s, std::uint32_t recordAddress);

// 0 installed (the nine operations now in `table`), 1 no driver, 2 too
// little free, 3 the block could not be allocated.
std::uint16_t InstallXmsStore(XmsStore& s, PatternStore& table);
void ReleaseXmsStore(XmsStore& s);

}  // namespace storage
