#include "gfx/random.h"

namespace gfx {

void Random::Seed(std::uint32_t seed) { state = seed != 0 ? seed : kUnseeded; }

std::uint16_t Random::Next(std::uint16_t n) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The high bits scaled onto the range, without the bias of a modulo.
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(state) * n) >> 32);
}

}  // namespace gfx
