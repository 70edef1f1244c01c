// The module loader: MOD-family files of 4 to 32 channels in the 31-sample
// layout and the older 15-sample one. Patterns go to the pattern store
// unpacked to five-byte cells, samples to UltraSound memory or to expanded
// memory, whichever the output plays from.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "player_state/player.h"

namespace player {

// loadError values.
constexpr std::uint16_t kLoadOk = 0;
constexpr std::uint16_t kLoadBadChannels = 1;
constexpr std::uint16_t kLoadUnreadable = 2;

constexpr std::uint32_t kHeadBytes = 1084;
constexpr std::uint32_t kReadBufferBytes = 8192;
constexpr std::uint32_t kUnpackBufferBytes = 10240;
constexpr std::uint32_t kSampleBlockBytes = 4096;

// Software mixing plays a sample through four 16 KB pages, with the first
// 128 bytes of its loop (or silence) repeated after its end.
constexpr std::uint32_t kEmsPageBytes = 16384;
constexpr std::uint32_t kMixWindowPages = 4;
constexpr std::uint32_t kLoopTailBytes = 128;
constexpr std::uint32_t kMixWindowSampleBytes = kMixWindowPages * kEmsPageBytes - kLoopTailBytes;

struct ModuleLayout {
    int sampleCount;  // 31 or 15
    int channels;     // as the signature says; outside 1..32 the load fails
};

ModuleLayout LayoutOfSignature(const std::array<std::uint8_t, 4>& signature);

// The note byte nearest to a period (0 = no note gives 0xFF).
std::uint8_t PeriodToNote(std::uint16_t period);

// One pattern of 64 rows of `channels` four-byte cells into five-byte cells.
void UnpackPattern(const std::uint8_t* packed, int channels, std::uint8_t* unpacked);

// One 30-byte sample header into its record.
void ReadSampleHeader(const std::uint8_t* header, SampleInfo& sample);

void LoadModule(Player& player, std::string_view fileName);
void ReleaseModule(Player& player);

}  // namespace player
