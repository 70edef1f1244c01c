// The replaceable pattern store: nine operations through which the loader
// writes and the replayer reads unpacked patterns. The whole table is
// swapped at once (conventional memory from start-up, extended memory when
// it is there); neither side knows which store is in place.
#pragma once

#include <cstdint>

namespace storage {

struct PatternStore {
    void* self = nullptr;
    void (*InitStore)(void* self, std::uint16_t count, std::uint16_t size) = nullptr;
    void (*FreeAllPatterns)(void* self) = nullptr;
    void (*AllocatePattern)(void* self, std::uint16_t p) = nullptr;
    void (*StorePattern)(void* self, std::uint16_t p, const std::uint8_t* source) = nullptr;
    void (*FreePattern)(void* self, std::uint16_t p) = nullptr;
    const std::uint8_t* (*GetPattern)(void* self, std::uint16_t p) = nullptr;
    void (*PrefetchPattern)(void* self, std::uint16_t p) = nullptr;
    void (*AcquirePattern)(void* self, std::uint16_t p) = nullptr;
    void (*ReleasePattern)(void* self, std::uint16_t p) = nullptr;
};

}  // namespace storage
