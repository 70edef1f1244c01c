// The show's pseudo-random numbers: seeded once from the clock, then one
// sequence shared by the painter and the falling dots.
#pragma once

#include <cstdint>

namespace gfx {

struct Random {
    static constexpr std::uint32_t kUnseeded = 0x9E3779B9u;  // xorshift has no zero state
    std::uint32_t state = kUnseeded;

    void Seed(std::uint32_t seed);
    // An integer 0..n-1; n must be at least 1.
    std::uint16_t Next(std::uint16_t n);
};

}  // namespace gfx
