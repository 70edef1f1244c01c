#include "storage/xms_store.h"

#include <cstring>

namespace storage {

namespace {

XmsStore& Of(void* self) { return *static_cast<XmsStore*>(self); }

std::uint32_t FarPointer(std::uint32_t linear) {
    return (static_cast<std::uint32_t>(linear >> 4) << 16) | (linear & 0x0F);
}

void Keep(XmsStore& s, machine::Xms::Result r) {
    s.xmsStatus = r.ax;
    s.xmsError = r.bl;
}

// Fills the move record and moves `length` bytes.
void MoveBytes(XmsStore& s, std::uint32_t length, std::uint16_t fromHandle, std::uint32_t fromOffset,
               std::uint16_t toHandle, std::uint32_t toOffset) {
    machine::Memory& mem = s.dos.machine().memory;
    mem.write32(s.moveRecord, length);
    mem.write16(s.moveRecord + 4, fromHandle);
    mem.write32(s.moveRecord + 6, fromOffset);
    mem.write16(s.moveRecord + 10, toHandle);
    mem.write32(s.moveRecord + 12, toOffset);
    XmsMove(s, s.moveRecord);
}

void FetchPattern(XmsStore& s, std::uint16_t p) {
    if (s.cachedPattern == static_cast<std::int16_t>(p) || p >= kXmsSlots) {
        return;
    }
    MoveBytes(s, s.patternSize, s.xmsHandle, static_cast<std::uint32_t>(s.patternOffset[p]), 0,
              FarPointer(s.pageBuffer));
    s.cachedPattern = static_cast<std::int16_t>(p);
}

void InitStore(void* self, std::uint16_t count, std::uint16_t size) {
    XmsStore& s = Of(self);
    s.patternOffset.fill(-1);
    s.patternCount = count;
    // The page buffer holds one pattern of at most 32 channels.
    s.patternSize = size <= kPageBufferBytes ? size : kPageBufferBytes;
    s.cachedPattern = -1;
}

void FreeAllPatterns(void* self) { Of(self).patternOffset.fill(-1); }

// A pattern beyond the block would be moved without success and played from
// whatever the page buffer held; refuse the module instead.
void AllocatePattern(void* self, std::uint16_t p) {
    XmsStore& s = Of(self);
    const std::uint32_t offset = static_cast<std::uint32_t>(p) * s.patternSize;
    if (p >= kXmsSlots || offset + s.patternSize > kXmsBlockBytes) {
        s.loadError = kXmsPatternBeyondBlock;
        return;
    }
    s.patternOffset[p] = static_cast<std::int32_t>(offset);
}

// Where `source` lies in conventional memory, as a linear address; 0 when
// it is a buffer outside the machine.
std::uint32_t LinearOf(const machine::Memory& mem, const std::uint8_t* source, std::uint32_t length) {
    const auto base = reinterpret_cast<std::uintptr_t>(mem.at(0));
    const auto at = reinterpret_cast<std::uintptr_t>(source);
    if (at < base || at - base + length > machine::Memory::kSize) {
        return 0;
    }
    return static_cast<std::uint32_t>(at - base);
}

void StorePattern(void* self, std::uint16_t p, const std::uint8_t* source) {
    XmsStore& s = Of(self);
    if (p >= kXmsSlots || s.patternOffset[p] < 0) {
        return;
    }
    std::uint32_t from = LinearOf(s.dos.machine().memory, source, s.patternSize);
    if (from == 0) {
        // A buffer outside the machine reaches extended memory through the
        // page buffer, which then no longer holds the cached pattern.
        std::memcpy(s.dos.machine().memory.at(s.pageBuffer), source, s.patternSize);
        from = s.pageBuffer;
        s.cachedPattern = -1;
    }
    MoveBytes(s, s.patternSize, 0, FarPointer(from), s.xmsHandle, static_cast<std::uint32_t>(s.patternOffset[p]));
}

void FreePattern(void* self, std::uint16_t p) {
    XmsStore& s = Of(self);
    if (p < kXmsSlots) {
        s.patternOffset[p] = -1;
    }
}

const std::uint8_t* GetPattern(void* self, std::uint16_t) {
    XmsStore& s = Of(self);
    return s.dos.machine().memory.at(s.pageBuffer);
}

void Fetch(void* self, std::uint16_t p) { FetchPattern(Of(self), p); }

void Nothing(void*, std::uint16_t) {}

}  // namespace

bool XmsDetect(XmsStore& s) {
    if (!s.driver.installed()) {
        return false;
    }
    s.xmsEntry = true;
    return true;
}

std::uint16_t XmsQueryFree(XmsStore& s) { return s.driver.queryFree().dx; }

std::uint16_t XmsAllocate(XmsStore& s, std::uint16_t kilobytes) {
    s.xmsStatus = 1;
    s.xmsError = 0;
    const machine::Xms::Result r = s.driver.allocate(kilobytes);
    Keep(s, r);
    return r.dx;
}

void XmsFree(XmsStore& s, std::uint16_t handle) {
    s.xmsStatus = 1;
    s.xmsError = 0;
    Keep(s, s.driver.free(handle));
}

void XmsMove(XmsStore& s, std::uint32_t recordAddress) {
    s.xmsStatus = 1;
    s.xmsError = 0;
    Keep(s, s.driver.move(recordAddress));
    ++s.moves;
}

std::uint16_t InstallXmsStore(XmsStore& s, PatternStore& table) {
    s.pageBuffer = 0;
    s.cachedPattern = 0;
    s.xmsHandle = 0;
    if (!XmsDetect(s)) {
        return kXmsNoDriver;
    }
    if (XmsQueryFree(s) < kXmsBlockKilobytes) {
        return kXmsTooLittleFree;
    }
    s.patternOffset.fill(-1);
    s.xmsHandle = XmsAllocate(s, kXmsBlockKilobytes);
    if (s.xmsStatus != 1) {
        return kXmsAllocateFailed;
    }
    s.pageBuffer = s.dos.heapAllocate(kPageBufferBytes);
    s.moveRecord = s.dos.heapAllocate(machine::Xms::kMoveRecordBytes);
    table = PatternStore{&s,          InitStore,  FreeAllPatterns, AllocatePattern, StorePattern,
                         FreePattern, GetPattern, Fetch,           Fetch,           Nothing};
    s.xmsInUse = true;
    return kXmsInstalled;
}

void ReleaseXmsStore(XmsStore& s) {
    if (!s.xmsInUse) {
        return;
    }
    s.dos.heapFree(s.pageBuffer, kPageBufferBytes);
    s.dos.heapFree(s.moveRecord, machine::Xms::kMoveRecordBytes);
    XmsFree(s, s.xmsHandle);
    s.xmsInUse = false;
}

}  // namespace storage
