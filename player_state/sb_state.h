// What the Sound Blaster back end keeps between calls: the mixing tables and
// accumulators, the per-voice sample positions, the tick segments, and the
// DMA buffer's place in memory. Owned by the player context; nothing in it
// is allocated while the music plays.
#pragma once

#include <array>
#include <cstdint>

namespace sb {

constexpr int kBlockLength = 1024;
constexpr int kMixVoices = 32;
constexpr int kVolumeRows = 32;
constexpr int kClipEntries = 1024;

struct MixerState {
    // Row r, column b: (r + 1) times b read as a signed byte.
    std::array<std::int16_t, kVolumeRows * 256> volumeTable{};
    // One slot more than a block: the second sample of the last pair of an
    // odd segment that ends at the block's last slot lands there. Past it,
    // room for the fast mixing loop's last pass (see mix_kernels.h).
    std::array<std::uint16_t, kBlockLength + 1 + 15> mixBuffer{};
    std::array<std::uint8_t, kClipEntries> clipTable{};
    std::array<std::uint32_t, kMixVoices> voicePosition{};  // 16.16 byte positions

    // Each voice's 16.16 step with the rate and period it was worked out for.
    struct CachedStep {
        std::uint64_t key = ~std::uint64_t{0};
        std::uint32_t step = 0;
    };
    std::array<CachedStep, kMixVoices> steps{};
    // The order the voices are mixed in, sorted by sample (see MixSegment).
    std::array<std::uint8_t, kMixVoices> voiceOrder{};
    int orderedVoices = 0;
    bool backwards = false;
    // Voices left out of the mix (bit v for voice v), set by the host: a
    // muted voice moves on through its sample silently. 0 in the demo.
    std::uint32_t mutedVoices = 0;

    std::uint16_t halfOffset = 0;  // 0 or kBlockLength: the half being filled
    int segmentStart = 0;
    int segmentEnd = 0;  // inclusive

    // The heap blocks the tables occupy in the program's memory, and the
    // DMA buffer (linear address, bytes) with its 8237 page and address.
    std::uint32_t tableBlock = 0;
    std::uint32_t clipBlock = 0;
    std::uint32_t dmaBuffer = 0;
    std::uint32_t dmaBufferBytes = 0;
    std::uint8_t dmaPage = 0;
    std::uint16_t dmaAddress = 0;
    bool ready = false;  // set up and not yet released
};

}  // namespace sb
