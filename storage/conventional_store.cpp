#include "storage/conventional_store.h"

#include <cstring>

namespace storage {

namespace {

ConventionalStore& Of(void* self) { return *static_cast<ConventionalStore*>(self); }

// Pattern numbers come from the order list; one past the table would write
// outside it, so such a number names no slot.
std::uint32_t* Slot(ConventionalStore& s, std::uint16_t p) { return p < kConventionalSlots ? &s.slots[p] : nullptr; }

// Blocks still held are forgotten, not given back: the loader frees before
// it loads again.
void InitStore(void* self, std::uint16_t count, std::uint16_t size) {
    ConventionalStore& s = Of(self);
    s.slots.fill(0);
    s.patternCount = count;
    s.patternSize = size;
}

void FreeAllPatterns(void* self) {
    ConventionalStore& s = Of(self);
    for (std::uint32_t& slot : s.slots) {
        if (slot != 0) {
            s.dos.heapFree(slot, s.patternSize);
            slot = 0;
        }
    }
}

// Running out of heap ends the program as a run-time error inside heapAllocate.
void AllocatePattern(void* self, std::uint16_t p) {
    ConventionalStore& s = Of(self);
    if (std::uint32_t* slot = Slot(s, p)) {
        *slot = s.dos.heapAllocate(s.patternSize);
    }
}

void StorePattern(void* self, std::uint16_t p, const std::uint8_t* source) {
    ConventionalStore& s = Of(self);
    const std::uint32_t* slot = Slot(s, p);
    if (slot != nullptr && *slot != 0) {
        std::memcpy(s.dos.machine().memory.at(*slot), source, s.patternSize);
    }
}

void FreePattern(void* self, std::uint16_t p) {
    ConventionalStore& s = Of(self);
    std::uint32_t* slot = Slot(s, p);
    if (slot != nullptr && *slot != 0) {
        s.dos.heapFree(*slot, s.patternSize);
        *slot = 0;
    }
}

const std::uint8_t* GetPattern(void* self, std::uint16_t p) {
    ConventionalStore& s = Of(self);
    const std::uint32_t* slot = Slot(s, p);
    return slot != nullptr && *slot != 0 ? s.dos.machine().memory.at(*slot) : nullptr;
}

void Nothing(void*, std::uint16_t) {}

}  // namespace

void InstallConventionalStore(PatternStore& table, ConventionalStore& store) {
    table = PatternStore{&store,      InitStore,  FreeAllPatterns, AllocatePattern, StorePattern,
                         FreePattern, GetPattern, Nothing,         Nothing,         Nothing};
}

}  // namespace storage
