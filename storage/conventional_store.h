// The pattern store in conventional memory: one heap block per pattern,
// every stored pattern always directly readable. In place from start-up.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dos.h"
#include "storage/pattern_store.h"

namespace storage {

constexpr int kConventionalSlots = 128;

struct ConventionalStore {
    explicit ConventionalStore(platform::Dos& dosServices) : dos(dosServices) {}
    platform::Dos& dos;
    std::array<std::uint32_t, kConventionalSlots> slots{};  // heap addresses, 0 = empty
    std::uint16_t patternCount = 0;
    std::uint16_t patternSize = 0;
};

// Puts the nine conventional operations into `table`, all at once.
void InstallConventionalStore(PatternStore& table, ConventionalStore& store);

}  // namespace storage
