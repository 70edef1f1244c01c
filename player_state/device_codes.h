// The codes the player keeps in SoundConfig: which device it drives and how
// its voices reach the speaker. The program prints the kind as a number
// ("Sound device: 1"), so the values are fixed.
#pragma once

#include <cstdint>

namespace player {

namespace device_kind {
inline constexpr std::int16_t kNone = -1;
inline constexpr std::int16_t kUltraSound = 1;
inline constexpr std::int16_t kBlaster = 2;           // 8-bit
inline constexpr std::int16_t kBlasterHighSpeed = 3;  // 8-bit high-speed
inline constexpr std::int16_t kBlasterKind4 = 4;      // 8-bit high-speed rates, no type gives it
inline constexpr std::int16_t kBlaster16 = 5;         // 16-bit
}  // namespace device_kind

// A Sound Blaster of any kind, which the mixer feeds.
constexpr bool IsBlaster(std::int16_t kind) { return kind >= device_kind::kBlaster && kind <= device_kind::kBlaster16; }

namespace output_mode {
inline constexpr std::int16_t kNone = -1;
inline constexpr std::int16_t kUltraSound = 1;  // the card's own voices
inline constexpr std::int16_t kMixing = 11;     // voices mixed in software, played by DMA
}  // namespace output_mode

}  // namespace player
